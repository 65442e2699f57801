#include "header/header_check.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "header/scrambler.h"
#include "header/table_header.h"

namespace {

constexpr unsigned char kTerminator = 0x0D;
constexpr std::uint8_t kVersionLevelMask = 0x07;
constexpr std::uint8_t kDbase7Level = 4;
constexpr std::uint8_t kDbase2Version = 0x02;
constexpr unsigned kDeletionFlagBytes = 1;

struct DescriptorLayout {
  std::size_t first;  // offset of the first descriptor
  std::size_t size;   // bytes per descriptor
  std::size_t name;   // bytes of the name field
  std::size_t type;   // offsets within a descriptor
  std::size_t length;
  std::size_t decimals;
};

constexpr DescriptorLayout kDbase3Layout = {32, 32, 11, 11, 16, 17};
// dBASE 7: a 32-byte language driver name and 4 reserved bytes follow the
// fixed header.
constexpr DescriptorLayout kDbase7Layout = {68, 48, 32, 32, 33, 34};
// dBASE II: name, type, length, a 2-byte data address, decimals.
constexpr DescriptorLayout kDbase2Layout = {8, 16, 11, 11, 12, 15};

const DescriptorLayout& descriptor_layout(Layout layout) {
  switch (layout) {
    case Layout::Dbase7:
      return kDbase7Layout;
    case Layout::Dbase2:
      return kDbase2Layout;
    case Layout::Dbase3:
      break;
  }
  return kDbase3Layout;
}

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool is_printable_ascii(unsigned char byte) {
  return byte > 0x20 && byte < 0x7F;
}

// Reads the descriptors up to the terminator; false when the header ends
// first or a name or type breaks the rules.
bool read_descriptors(const std::vector<unsigned char>& header,
                      const DescriptorLayout& layout, FieldList* list) {
  std::size_t at = layout.first;
  for (; at < header.size() && header[at] != kTerminator; at += layout.size) {
    if (at + layout.size > header.size()) return false;
    FieldDescriptor field;
    for (std::size_t i = 0; i < layout.name && header[at + i] != 0; ++i) {
      if (is_control(header[at + i])) return false;
      field.name.push_back(static_cast<char>(header[at + i]));
    }
    if (field.name.empty() || !is_printable_ascii(header[at + layout.type])) {
      return false;
    }
    field.type = static_cast<char>(header[at + layout.type]);
    field.length = header[at + layout.length];
    field.decimals = header[at + layout.decimals];
    list->fields.push_back(field);
  }
  if (at >= header.size()) return false;
  list->terminator = at;
  return true;
}

unsigned record_bytes(const std::vector<FieldDescriptor>& fields,
                      bool long_characters) {
  unsigned total = kDeletionFlagBytes;
  for (const FieldDescriptor& field : fields) {
    total += field.length;
    if (long_characters && field.type == 'C') total += 256 * field.decimals;
  }
  return total;
}

// The region of `header` put through one transform, or two.
enum class RegionForm { AsStored, Unsealed, Sealed, UnsealedTwice };

std::vector<unsigned char> with_region(const std::vector<unsigned char>& header,
                                       RegionForm form) {
  std::vector<unsigned char> out = header;
  const auto region = static_cast<std::int32_t>(header.size()) - 17;
  if (region <= 0 || form == RegionForm::AsStored) return out;
  std::vector<unsigned char> once = header;
  unsigned char* to =
      form == RegionForm::UnsealedTwice ? once.data() : out.data();
  if (form == RegionForm::Sealed) {
    seal_region(header.data() + kRegionOffset, to + kRegionOffset, region);
  } else {
    unseal_region(header.data() + kRegionOffset, to + kRegionOffset, region);
  }
  if (form == RegionForm::UnsealedTwice) {
    unseal_region(once.data() + kRegionOffset, out.data() + kRegionOffset,
                  region);
  }
  return out;
}

// One way a header may have come to be: the verdict, how far its version
// byte is from the plain one, what turns its region into the plain one,
// how many cuts (and runs after them) it takes, the state byte it needs,
// and what completing it gives: the state a cut run was making, or, where
// a run went on after the cut, the state that later run reported (its
// caller was told the table is in it), which takes one write.
struct Cause {
  HeaderCheck check;
  int version_steps;  // stored version = plain version + version_steps
  RegionForm plain_region;
  int cuts;  // 0: left whole; 1: cut (or a stray state byte); 2: cut,
             // then run on again
  SealState state;
  SealState target;
};

constexpr Cause kCauses[] = {
    {HeaderCheck::Consistent, 0, RegionForm::AsStored, 0, SealState::Open,
     SealState::Open},
    {HeaderCheck::Consistent, 1, RegionForm::Unsealed, 0, SealState::Sealed,
     SealState::Sealed},
    {HeaderCheck::VersionSealedButPlain, 1, RegionForm::AsStored, 1,
     SealState::Open, SealState::Sealed},
    {HeaderCheck::MarkedSealedButPlain, 1, RegionForm::AsStored, 1,
     SealState::Sealed, SealState::Sealed},
    {HeaderCheck::VersionPlainButSealed, 0, RegionForm::Unsealed, 1,
     SealState::Sealed, SealState::Open},
    {HeaderCheck::MarkedOpenButSealed, 0, RegionForm::Unsealed, 1,
     SealState::Open, SealState::Open},
    // Not a cut: another program left 1 in the reserved byte.
    {HeaderCheck::StrayStateByte, 0, RegionForm::AsStored, 1, SealState::Sealed,
     SealState::Open},
    // A stray state byte, then dbfseal 119, which took it for a seal: the
    // unseal reported the table open, and open it is made.
    {HeaderCheck::StrayStateByteUnsealed, -1, RegionForm::Sealed, 2,
     SealState::Open, SealState::Open},
    {HeaderCheck::VersionRaisedTwice, 2, RegionForm::Unsealed, 2,
     SealState::Sealed, SealState::Sealed},
    {HeaderCheck::RegionUnsealedFromPlain, 0, RegionForm::Sealed, 2,
     SealState::Open, SealState::Open},
    {HeaderCheck::VersionLoweredTwice, -1, RegionForm::AsStored, 2,
     SealState::Open, SealState::Open},
    {HeaderCheck::RegionSealedTwice, 1, RegionForm::UnsealedTwice, 2,
     SealState::Sealed, SealState::Sealed},
};

// The database container a Visual FoxPro table names, after its
// terminator.
constexpr std::size_t kBacklinkLength = 263;

// At most this many bytes of anything after the terminator are padding:
// some writers pad the header.
constexpr std::size_t kPaddingBytes = 16;

// What the writers of a version keep after the terminator.
enum class AfterTerminator {
  Padding,            // nothing, at most kPaddingBytes of padding, or zeros
                      // of any length (a header reserved for fields to come)
  PaddingOrBacklink,  // as Padding, or an area of kBacklinkLength bytes as
                      // Visual FoxPro's (and a little padding)
  Backlink,           // the area of kBacklinkLength bytes, naming the
                      // database container (and a little padding)
  Properties,         // anything: dBASE 7 keeps its field properties there
};

// The version bytes that tables are written with (0x02, dBASE II, aside:
// dbfseal reads its header wrongly), each with every layout its writers
// give it: where its field descriptors are, and what they keep after the
// terminator. A version that writers lay out in two ways has a row for
// each, and a whole table in either way is whole. A reading of a header
// ranks by this table: a whole table of one of these versions first; then
// a cut of one laid out as its writers lay it out; then a cut of one laid
// out otherwise; a whole table of a version that is not here last.
struct WrittenVersion {
  std::uint8_t version;
  Layout layout;
  AfterTerminator after;
};
constexpr WrittenVersion kWrittenVersions[] = {
    // dBASE III and later, no memo
    {0x03, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE 7; and dBASE III descriptors, as Perl XBase's version 4
    // writes them
    {0x04, Layout::Dbase7, AfterTerminator::Properties},
    {0x04, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE III family, no memo
    {0x07, Layout::Dbase3, AfterTerminator::Padding},
    // Visual FoxPro; with autoincrement; with varchar
    {0x30, Layout::Dbase3, AfterTerminator::Backlink},
    {0x31, Layout::Dbase3, AfterTerminator::Backlink},
    {0x32, Layout::Dbase3, AfterTerminator::Backlink},
    // dBASE IV SQL table, SQL system file, with memo
    {0x43, Layout::Dbase3, AfterTerminator::Padding},
    {0x63, Layout::Dbase3, AfterTerminator::Padding},
    {0x7B, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE III with memo
    {0x83, Layout::Dbase3, AfterTerminator::Padding},
    // Perl XBase's version 4 with a memo file
    {0x84, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE III family with memo
    {0x87, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE IV with memo
    {0x8B, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE 7 with memo
    {0x8C, Layout::Dbase7, AfterTerminator::Properties},
    // dBASE IV with SQL table
    {0x8E, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE III family with memo
    {0xB3, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE IV SQL table with memo
    {0xCB, Layout::Dbase3, AfterTerminator::Padding},
    // dBASE III family with memo
    {0xE5, Layout::Dbase3, AfterTerminator::Padding},
    // FoxPro 2 with memo
    {0xF5, Layout::Dbase3, AfterTerminator::PaddingOrBacklink},
    // FoxBASE
    {0xFB, Layout::Dbase3, AfterTerminator::Padding},
};

// The ways a plain version is read: the rows of kWrittenVersions for it,
// or, for a version no table is written with (`unwritten`), one row of the
// layout its version byte names.
std::vector<WrittenVersion> readings_of_version(std::uint8_t version,
                                                bool* unwritten) {
  std::vector<WrittenVersion> rows;
  std::copy_if(std::begin(kWrittenVersions), std::end(kWrittenVersions),
               std::back_inserter(rows), [version](const WrittenVersion& row) {
                 return row.version == version;
               });
  *unwritten = rows.empty();
  if (rows.empty()) {
    rows.push_back(
        WrittenVersion{version, layout_for(version), AfterTerminator::Padding});
  }
  return rows;
}

bool padded(const std::vector<unsigned char>& plain, const FieldList& list) {
  const std::size_t after = plain.size() - list.terminator - 1;
  return after <= kPaddingBytes ||
         std::all_of(
             plain.begin() + static_cast<std::ptrdiff_t>(list.terminator + 1),
             plain.end(), [](unsigned char b) { return b == 0; });
}

bool backlinked(const std::vector<unsigned char>& plain,
                const FieldList& list) {
  const std::size_t after = plain.size() - list.terminator - 1;
  return after >= kBacklinkLength && after <= kBacklinkLength + kPaddingBytes;
}

// Whether a plain header with this field list is laid out after its
// terminator as the writers of its version lay it out.
bool laid_out_as_written(const WrittenVersion& written,
                         const std::vector<unsigned char>& plain,
                         const FieldList& list) {
  switch (written.after) {
    case AfterTerminator::Properties:
      return true;
    case AfterTerminator::Backlink:
      return backlinked(plain, list);
    case AfterTerminator::PaddingOrBacklink:
      return padded(plain, list) || backlinked(plain, list);
    case AfterTerminator::Padding:
      break;
  }
  return padded(plain, list);
}

constexpr std::size_t kReservedFirst = 16;
constexpr std::size_t kReservedEnd = 28;

bool reserved_bytes_clear(const std::vector<unsigned char>& plain) {
  for (std::size_t at = kReservedFirst; at < kReservedEnd && at < plain.size();
       ++at) {
    if (plain[at] != 0) return false;
  }
  return true;
}

// How well a reading stands for a table that a writer made; the lowest
// rank that any reading has wins.
enum class Rank {
  Whole,         // a whole table of a version that tables are written with
  WritersCut,    // a cut of such a version, laid out as its writers do
  OtherCut,      // a cut of such a version, laid out otherwise
  UnknownWhole,  // a whole table of a version no table is written with
};

// An explanation that fits, and how well.
struct Fit {
  Explanation explanation;
  int cuts = 0;
  Rank rank = Rank::UnknownWhole;
  bool reserved_clear = false;
};

bool explain(const std::vector<unsigned char>& header, unsigned record_length,
             const Cause& cause, Fit* fit) {
  if (header[kStateOffset] != static_cast<std::uint8_t>(cause.state)) {
    return false;
  }
  const auto plain_version =
      static_cast<std::uint8_t>(header[kVersionOffset] - cause.version_steps);
  // dbfseal reads a dBASE II header wrongly: such a table is never sealed.
  if (layout_for(plain_version) == Layout::Dbase2) return false;
  bool unwritten = false;
  const std::vector<WrittenVersion> rows =
      readings_of_version(plain_version, &unwritten);
  // A cut stands for a table that some writer made.
  if (cause.cuts > 0 && unwritten) return false;
  std::vector<unsigned char> plain = with_region(header, cause.plain_region);
  plain[kVersionOffset] = plain_version;
  plain[kStateOffset] = static_cast<std::uint8_t>(SealState::Open);
  // The first layout of the version whose field list is valid gives the
  // reading: two that both are stand for the same plain bytes.
  for (const WrittenVersion& written : rows) {
    FieldList list = read_field_list(plain, written.layout, record_length);
    if (!list.valid) continue;
    if (cause.cuts == 0) {
      fit->rank = unwritten ? Rank::UnknownWhole : Rank::Whole;
    } else {
      fit->rank = laid_out_as_written(written, plain, list) ? Rank::WritersCut
                                                            : Rank::OtherCut;
    }
    fit->reserved_clear = reserved_bytes_clear(plain);
    fit->explanation =
        Explanation{cause.check,    cause.target,     plain_version,
                    written.layout, std::move(plain), std::move(list)};
    fit->cuts = cause.cuts;
    return true;
  }
  return false;
}

std::vector<Fit> every_fit(const std::vector<unsigned char>& header,
                           unsigned record_length) {
  std::vector<Fit> fits;
  for (const Cause& cause : kCauses) {
    Fit fit;
    if (explain(header, record_length, cause, &fit)) {
      fits.push_back(std::move(fit));
    }
  }
  return fits;
}

// The exceptions to the ranks: where some fit is `beats`, every fit that
// is `loses` is dropped before the ranks are compared.
struct RankException {
  bool (*beats)(const Fit&);
  bool (*loses)(const Fit&);
};
constexpr RankException kRankExceptions[] = {
    // A cut whose plain header has the zeros that writers leave in bytes
    // 16-27 beats a whole reading that has bytes there: the stored bytes
    // are exactly what a cut of that table leaves, and with no field list
    // to tell (a table with no fields), this is how its cut shows.
    {[](const Fit& f) { return f.cuts > 0 && f.reserved_clear; },
     [](const Fit& f) { return f.cuts == 0 && !f.reserved_clear; }},
};

// The tie-breaks, in order: of the fits left, those with the least key
// stand.
struct TieBreak {
  int (*key)(const Fit&);
};
constexpr TieBreak kTieBreaks[] = {
    // The best rank, so that nothing is written to a whole table.
    {[](const Fit& f) { return static_cast<int>(f.rank); }},
    // The zeros that writers leave in the reserved bytes 16-27, where the
    // field lists cannot tell two regions apart (a table with no fields).
    {[](const Fit& f) { return f.reserved_clear ? 0 : 1; }},
    // The fewest cuts: a table left whole, then one cut, then one cut and
    // run on again.
    {[](const Fit& f) { return f.cuts; }},
};

template <typename Drop>
void drop_fits(std::vector<Fit>* fits, Drop drop) {
  fits->erase(std::remove_if(fits->begin(), fits->end(), drop), fits->end());
}

// The fits that stand: the exceptions to the ranks applied, then each
// tie-break in turn.
std::vector<Fit> best_fits(std::vector<Fit> fits) {
  for (const RankException& exception : kRankExceptions) {
    if (std::any_of(fits.begin(), fits.end(), exception.beats)) {
      drop_fits(&fits, exception.loses);
    }
  }
  for (const TieBreak& tie_break : kTieBreaks) {
    if (fits.empty()) break;
    int least = tie_break.key(fits.front());
    for (const Fit& fit : fits) least = std::min(least, tie_break.key(fit));
    drop_fits(&fits,
              [&](const Fit& fit) { return tie_break.key(fit) != least; });
  }
  return fits;
}

// The cuts that the bytes of a whole table are exactly too: a cut (or a
// cut and a run after it) of a neighbouring version, with the zeros in
// 16-27 wherever the whole table has them (a Visual FoxPro 0x30 table whose
// seal stopped after its version write is byte for byte a whole 0x31 table).
std::vector<Explanation> cuts_that_fit_too(const std::vector<Fit>& fits,
                                           const Fit& whole) {
  std::vector<Explanation> also;
  for (const Fit& fit : fits) {
    if (fit.cuts > 0 && fit.rank != Rank::UnknownWhole &&
        fit.explanation.check != HeaderCheck::StrayStateByte &&
        (fit.reserved_clear || !whole.reserved_clear)) {
      also.push_back(fit.explanation);
    }
  }
  return also;
}

std::string backlink_after(const std::vector<unsigned char>& header,
                           const FieldList& list) {
  std::string path;
  if (!list.valid) return path;
  for (std::size_t at = list.terminator + 1;
       at < header.size() && at <= list.terminator + kBacklinkLength &&
       header[at] != 0;
       ++at) {
    path.push_back(static_cast<char>(header[at]));
  }
  return path;
}

bool same_fields(const std::vector<FieldDescriptor>& a,
                 const std::vector<FieldDescriptor>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const FieldDescriptor& x, const FieldDescriptor& y) {
                      return x.name == y.name && x.type == y.type &&
                             x.length == y.length && x.decimals == y.decimals;
                    });
}

// A verdict with no explanation: the field list as stored, if valid, and
// unexplained where it is (a reading gives a valid field list, but no
// state of a run explains the bytes), unverified where it is not.
HeaderReading unexplained(const std::vector<unsigned char>& header,
                          Layout layout, unsigned record_length) {
  const FieldList stored = read_field_list(header, layout, record_length);
  HeaderReading reading;
  reading.check =
      stored.valid ? HeaderCheck::Unexplained : HeaderCheck::Unverified;
  reading.layout = layout;
  reading.fields_known = stored.valid;
  if (stored.valid) reading.fields = stored.fields;
  reading.terminator = stored.terminator;
  reading.backlink = backlink_after(header, stored);
  return reading;
}

HeaderReading reading_of(const std::vector<Explanation>& explanations) {
  const Explanation& first = explanations.front();
  HeaderReading reading;
  reading.check =
      explanations.size() == 1 ? first.check : HeaderCheck::Undecided;
  reading.layout = first.layout;
  reading.fields_known = true;
  reading.fields = first.list.fields;
  reading.terminator = first.list.terminator;
  reading.backlink = backlink_after(first.plain, first.list);
  reading.candidates = explanations;
  for (const Explanation& other : explanations) {
    if (!same_fields(other.list.fields, first.list.fields)) {
      reading.fields_known = false;
      reading.fields.clear();
    }
  }
  return reading;
}

}  // namespace

const char* check_word(HeaderCheck check) {
  switch (check) {
    case HeaderCheck::Consistent:
      return "consistent";
    case HeaderCheck::VersionSealedButPlain:
      return "version-sealed-but-plain";
    case HeaderCheck::MarkedSealedButPlain:
      return "marked-sealed-but-plain";
    case HeaderCheck::VersionPlainButSealed:
      return "version-plain-but-sealed";
    case HeaderCheck::MarkedOpenButSealed:
      return "marked-open-but-sealed";
    case HeaderCheck::VersionRaisedTwice:
      return "version-raised-twice";
    case HeaderCheck::RegionUnsealedFromPlain:
      return "region-unsealed-from-plain";
    case HeaderCheck::VersionLoweredTwice:
      return "version-lowered-twice";
    case HeaderCheck::RegionSealedTwice:
      return "region-sealed-twice";
    case HeaderCheck::StrayStateByte:
      return "stray-state-byte";
    case HeaderCheck::StrayStateByteUnsealed:
      return "stray-state-byte-unsealed";
    case HeaderCheck::RegionTorn:
      return "region-torn";
    case HeaderCheck::Undecided:
      return "undecided";
    case HeaderCheck::Unexplained:
      return "unexplained";
    case HeaderCheck::Unverified:
      break;
  }
  return "unverified";
}

FieldList read_field_list(const std::vector<unsigned char>& header,
                          Layout layout, unsigned record_length) {
  FieldList list{false, {}, 0};
  if (!read_descriptors(header, descriptor_layout(layout), &list)) {
    return FieldList{false, list.fields, 0};
  }
  if (record_bytes(list.fields, false) == record_length) {
    list.valid = true;
  } else if (record_bytes(list.fields, true) == record_length) {
    for (FieldDescriptor& field : list.fields) {
      if (field.type != 'C') continue;
      field.length += 256 * field.decimals;
      field.decimals = 0;
    }
    list.valid = true;
  }
  return list;
}

Layout layout_for(std::uint8_t plain_version) {
  if (plain_version == kDbase2Version) return Layout::Dbase2;
  if ((plain_version & kVersionLevelMask) == kDbase7Level) {
    return Layout::Dbase7;
  }
  return Layout::Dbase3;
}

HeaderReading check_header(const std::vector<unsigned char>& header,
                           unsigned record_length) {
  if (header.size() <= kRegionOffset) return HeaderReading{};
  const Layout stored_layout = layout_for(header[kVersionOffset]);
  // A dBASE II table keeps its record length in bytes 6 and 7. Version byte
  // 0x02 may also be a dBASE III table whose version an unseal lowered
  // twice; only its own field list makes it a dBASE II table.
  const unsigned dbase2_record_length = header[6] | header[7] << 8;
  if (stored_layout == Layout::Dbase2 &&
      read_field_list(header, Layout::Dbase2, dbase2_record_length).valid) {
    return unexplained(header, Layout::Dbase2, dbase2_record_length);
  }
  const std::vector<Fit> every = every_fit(header, record_length);
  const std::vector<Fit> fits = best_fits(every);
  if (fits.empty()) {
    return unexplained(
        header, stored_layout,
        stored_layout == Layout::Dbase2 ? dbase2_record_length : record_length);
  }
  std::vector<Explanation> explanations(fits.size());
  std::transform(fits.begin(), fits.end(), explanations.begin(),
                 [](const Fit& fit) { return fit.explanation; });
  HeaderReading reading = reading_of(explanations);
  if (reading.check == HeaderCheck::Consistent) {
    reading.also_fits = cuts_that_fit_too(every, fits.front());
  }
  return reading;
}

std::vector<unsigned char> header_in_state(const Explanation& explanation,
                                           SealState state) {
  if (state == SealState::Open) return explanation.plain;
  std::vector<unsigned char> sealed = explanation.plain;
  const auto region = static_cast<std::int32_t>(sealed.size()) - 17;
  if (region > 0) {
    seal_region(explanation.plain.data() + kRegionOffset,
                sealed.data() + kRegionOffset, region);
  }
  sealed[kVersionOffset] = sealed_version(explanation.plain_version);
  sealed[kStateOffset] = static_cast<std::uint8_t>(SealState::Sealed);
  return sealed;
}

std::vector<unsigned char> target_header(const Explanation& explanation) {
  return header_in_state(explanation, explanation.target);
}

namespace {

// The bytes a run writes: 0, 12 and the region (the rest of the fixed
// header is either the run's to leave alone or others' to change, as
// written_by_others says).
bool written_by_runs(std::size_t at) {
  return at == kVersionOffset || at == kStateOffset || at >= kRegionOffset;
}

// True when the first `count` bytes of `a` and `b` are the same but for
// the bytes that writers of the table change.
bool same_but_for_writers(const std::vector<unsigned char>& a,
                          const std::vector<unsigned char>& b,
                          std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    if (!written_by_others(at) && a[at] != b[at]) return false;
  }
  return true;
}

// True when every byte of `header` before its last is as in `before` or,
// where a run writes, as in `after`, but for the bytes writers change.
bool in_either_form(const std::vector<unsigned char>& header,
                    const std::vector<unsigned char>& before,
                    const std::vector<unsigned char>& after) {
  for (std::size_t at = 0; at + 1 < header.size(); ++at) {
    if (written_by_others(at) || header[at] == before[at]) continue;
    if (!written_by_runs(at) || header[at] != after[at]) return false;
  }
  return true;
}

// The verdict of a header that is a cut of completing `way`: the cause
// whose plain table, read from the header, is the plain table of `way`
// (as check_header would name the bytes), or region-torn where none is (the
// region holds bytes of both forms).
HeaderCheck cut_verdict(const std::vector<unsigned char>& header,
                        const Explanation& way) {
  const std::vector<unsigned char>& plain = way.plain;
  for (const Cause& cause : kCauses) {
    if (cause.cuts == 0) continue;
    const auto version =
        static_cast<std::uint8_t>(header[kVersionOffset] - cause.version_steps);
    if (version != way.plain_version ||
        header[kStateOffset] != static_cast<std::uint8_t>(cause.state)) {
      continue;
    }
    const std::vector<unsigned char> region =
        with_region(header, cause.plain_region);
    if (std::equal(region.begin() + kRegionOffset, region.end() - 1,
                   plain.begin() + kRegionOffset)) {
      return cause.check;
    }
  }
  return HeaderCheck::RegionTorn;
}

}  // namespace

const char* undo_fit_word(UndoFit fit) {
  switch (fit) {
    case UndoFit::Partial:
      return "partial";
    case UndoFit::Before:
      return "before";
    case UndoFit::After:
      return "after";
    case UndoFit::Cut:
      return "cut";
    case UndoFit::OtherFile:
      return "other-file";
    case UndoFit::Damaged:
      return "damaged";
    case UndoFit::Foreign:
      return "not-undo";
    case UndoFit::NoFit:
      break;
  }
  return "no-fit";
}

UndoReading check_with_undo(const std::vector<unsigned char>& header,
                            unsigned record_length,
                            const std::vector<unsigned char>& undo) {
  UndoReading out{UndoFit::NoFit, check_header(header, record_length)};
  if (header.size() <= kRegionOffset + 1 || undo.size() + 1 > header.size()) {
    return out;
  }
  if (undo.size() + 1 < header.size()) {
    // Its writer stopped while writing it: what it holds is the start of
    // the header as the writer found it, which it had not yet written.
    if (same_but_for_writers(header, undo, undo.size())) {
      out.fit = UndoFit::Partial;
    }
    return out;
  }
  std::vector<unsigned char> before = undo;
  before.push_back(header.back());
  const HeaderReading former =
      check_header(before, before[10] | before[11] << 8);
  if (former.candidates.empty() || former.layout == Layout::Dbase2) {
    return out;
  }
  if (same_but_for_writers(header, before, undo.size())) {
    out.fit = UndoFit::Before;
    return out;
  }
  // Each way the writer may have been going: each explanation of the
  // former header, brought open or sealed, where that changes it.
  std::vector<Explanation> cuts;
  for (const Explanation& way : former.candidates) {
    for (const SealState state : {SealState::Open, SealState::Sealed}) {
      const std::vector<unsigned char> after = header_in_state(way, state);
      if (same_but_for_writers(after, before, undo.size())) continue;
      if (same_but_for_writers(header, after, undo.size())) {
        out.fit = UndoFit::After;
        return out;
      }
      if (!in_either_form(header, before, after)) continue;
      Explanation cut = way;
      cut.check = cut_verdict(header, way);
      cut.target = state;
      cuts.push_back(std::move(cut));
    }
  }
  if (cuts.empty()) return out;
  out.fit = UndoFit::Cut;
  out.reading = reading_of(cuts);
  out.reading.undo_decides = true;
  return out;
}

bool undo_file_done(UndoFit fit, const HeaderReading& reading) {
  switch (fit) {
    case UndoFit::After:
      return true;
    case UndoFit::Before:
      return reading.check == HeaderCheck::Consistent;
    default:
      break;
  }
  return false;
}
