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
    {HeaderCheck::VersionRaisedTwice, 2, RegionForm::Unsealed, 2,
     SealState::Sealed, SealState::Sealed},
    {HeaderCheck::RegionUnsealedFromPlain, 0, RegionForm::Sealed, 2,
     SealState::Open, SealState::Open},
    {HeaderCheck::VersionLoweredTwice, -1, RegionForm::AsStored, 2,
     SealState::Open, SealState::Open},
    {HeaderCheck::RegionSealedTwice, 1, RegionForm::UnsealedTwice, 2,
     SealState::Sealed, SealState::Sealed},
};

// Version bytes that tables are written with, 0x02 aside.
bool is_known_version(std::uint8_t version) {
  constexpr std::uint8_t kKnown[] = {0x03, 0x04, 0x07, 0x30, 0x31, 0x32, 0x43,
                                     0x63, 0x7B, 0x83, 0x87, 0x8B, 0x8C, 0x8E,
                                     0xB3, 0xCB, 0xE5, 0xF5, 0xFB};
  return std::any_of(
      std::begin(kKnown), std::end(kKnown),
      [version](std::uint8_t known) { return known == version; });
}

// The database container a Visual FoxPro table names, after its
// terminator.
constexpr std::size_t kBacklinkLength = 263;

constexpr std::uint8_t kVisualFoxPro = 0x30;
constexpr std::uint8_t kVisualFoxProVarchar = 0x32;

bool is_visual_foxpro(std::uint8_t version) {
  return version >= kVisualFoxPro && version <= kVisualFoxProVarchar;
}

// At most this many bytes more than its version keeps after the
// terminator: some writers pad the header.
constexpr std::size_t kPaddingBytes = 16;

// Whether a header of `size` bytes with this field list is laid out as a
// writer of the version lays it out: Visual FoxPro keeps the 263-byte
// backlink area after the terminator, dBASE III and IV nothing but
// padding; dBASE 7 may keep field properties there, of any length.
bool layout_holds(bool foxpro, Layout layout, std::size_t size,
                  const FieldList& list) {
  if (layout == Layout::Dbase7) return true;
  const std::size_t after = size - list.terminator - 1;
  const std::size_t kept = foxpro ? kBacklinkLength : 0;
  return after >= kept && after <= kept + kPaddingBytes;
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

// An explanation that fits, and how well.
struct Fit {
  Explanation explanation;
  int cuts;
  bool known_version;
  bool reserved_clear;
};

bool explain(const std::vector<unsigned char>& header, unsigned record_length,
             const Cause& cause, Fit* fit) {
  if (header[kStateOffset] != static_cast<std::uint8_t>(cause.state)) {
    return false;
  }
  const auto plain_version =
      static_cast<std::uint8_t>(header[kVersionOffset] - cause.version_steps);
  const Layout layout = layout_for(plain_version);
  // dbfseal reads a dBASE II header wrongly: such a table is never sealed.
  if (layout == Layout::Dbase2) return false;
  std::vector<unsigned char> plain = with_region(header, cause.plain_region);
  plain[kVersionOffset] = plain_version;
  plain[kStateOffset] = static_cast<std::uint8_t>(SealState::Open);
  FieldList list = read_field_list(plain, layout, record_length);
  if (!list.valid) return false;
  const bool foxpro = is_visual_foxpro(plain_version);
  // A cut stands for a table that some writer made, so it must be of a
  // version that tables are written with, laid out as that version lays
  // out its header.
  if (cause.cuts > 0 && (!is_known_version(plain_version) ||
                         !layout_holds(foxpro, layout, plain.size(), list))) {
    return false;
  }
  const bool clear = reserved_bytes_clear(plain);
  fit->explanation =
      Explanation{cause.check, cause.target,     plain_version,
                  layout,      std::move(plain), std::move(list)};
  fit->cuts = cause.cuts;
  fit->known_version = is_known_version(plain_version);
  fit->reserved_clear = clear;
  return true;
}

// Drops the fits that lack what some other fit has.
template <typename Has>
void keep_those_with(std::vector<Fit>* fits, Has has) {
  if (std::none_of(fits->begin(), fits->end(), has)) return;
  fits->erase(std::remove_if(fits->begin(), fits->end(),
                             [&has](const Fit& fit) { return !has(fit); }),
              fits->end());
}

std::vector<Fit> fitting_explanations(const std::vector<unsigned char>& header,
                                      unsigned record_length) {
  std::vector<Fit> fits;
  for (const Cause& cause : kCauses) {
    Fit fit{};
    if (explain(header, record_length, cause, &fit)) {
      fits.push_back(std::move(fit));
    }
  }
  // Bytes that read as a whole table of a version that tables are written
  // with are that table: a cut is not preferred to it, so that nothing is
  // written to a whole table. One exception: where the whole reading has
  // bytes in 16-27 and a cut one has the zeros that writers leave there,
  // the stored bytes are exactly what a cut of that table leaves (with no
  // field list to tell, this is how a table with no fields shows its cut).
  const auto whole = std::find_if(fits.begin(), fits.end(), [](const Fit& fit) {
    return fit.cuts == 0 && fit.known_version;
  });
  const bool clear_cut =
      std::any_of(fits.begin(), fits.end(), [](const Fit& fit) {
        return fit.cuts > 0 && fit.known_version && fit.reserved_clear;
      });
  if (whole != fits.end() && (whole->reserved_clear || !clear_cut)) {
    return {*whole};
  }
  keep_those_with(&fits, [](const Fit& fit) { return fit.known_version; });
  // Where the field lists cannot tell two regions apart (a table with no
  // fields), the plain one has the reserved bytes that writers fill with 0.
  keep_those_with(&fits, [](const Fit& fit) { return fit.reserved_clear; });
  // Last, fewer cuts: a table left whole, then one cut, then one cut and
  // run on again.
  if (fits.empty()) return fits;
  const int fewest = std::min_element(fits.begin(), fits.end(),
                                      [](const Fit& a, const Fit& b) {
                                        return a.cuts < b.cuts;
                                      })
                         ->cuts;
  fits.erase(
      std::remove_if(fits.begin(), fits.end(),
                     [fewest](const Fit& fit) { return fit.cuts > fewest; }),
      fits.end());
  return fits;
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

// A verdict with no explanation: the field list as stored, if valid.
HeaderReading unexplained(const std::vector<unsigned char>& header,
                          Layout layout, unsigned record_length) {
  const FieldList stored = read_field_list(header, layout, record_length);
  return HeaderReading{
      HeaderCheck::Unverified,
      layout,
      stored.valid,
      stored.valid ? stored.fields : std::vector<FieldDescriptor>{},
      stored.terminator,
      backlink_after(header, stored),
      {},
      false};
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
    case HeaderCheck::RegionTorn:
      return "region-torn";
    case HeaderCheck::Undecided:
      return "undecided";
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
  if (header.size() <= kRegionOffset) {
    return HeaderReading{HeaderCheck::Unverified,
                         Layout::Dbase3,
                         false,
                         {},
                         0,
                         std::string(),
                         {},
                         false};
  }
  const Layout stored_layout = layout_for(header[kVersionOffset]);
  // A dBASE II table keeps its record length in bytes 6 and 7. Version byte
  // 0x02 may also be a dBASE III table whose version an unseal lowered
  // twice; only its own field list makes it a dBASE II table.
  const unsigned dbase2_record_length = header[6] | header[7] << 8;
  if (stored_layout == Layout::Dbase2 &&
      read_field_list(header, Layout::Dbase2, dbase2_record_length).valid) {
    return unexplained(header, Layout::Dbase2, dbase2_record_length);
  }
  std::vector<Fit> fits = fitting_explanations(header, record_length);
  if (fits.empty()) {
    return unexplained(
        header, stored_layout,
        stored_layout == Layout::Dbase2 ? dbase2_record_length : record_length);
  }

  const Explanation& first = fits.front().explanation;
  HeaderReading reading{fits.size() == 1 ? first.check : HeaderCheck::Undecided,
                        first.layout,
                        true,
                        first.list.fields,
                        first.list.terminator,
                        backlink_after(first.plain, first.list),
                        {},
                        false};
  for (const Fit& fit : fits) {
    if (!same_fields(fit.explanation.list.fields, first.list.fields)) {
      reading.fields_known = false;
      reading.fields.clear();
    }
    reading.candidates.push_back(fit.explanation);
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

// The bytes of a header that the programs which write the table change on
// their own: the date of the last update and the record count (1-7), the
// record length (10-11), and 13-15. A run writes 0, 12 and the region.
bool changed_by_writers(std::size_t at) {
  return (at >= 1 && at <= 7) || at == 10 || at == 11 ||
         (at >= 13 && at < kRegionOffset);
}

bool written_by_runs(std::size_t at) {
  return at == kVersionOffset || at == kStateOffset || at >= kRegionOffset;
}

// True when the first `count` bytes of `a` and `b` are the same but for
// the bytes that writers of the table change.
bool same_but_for_writers(const std::vector<unsigned char>& a,
                          const std::vector<unsigned char>& b,
                          std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    if (!changed_by_writers(at) && a[at] != b[at]) return false;
  }
  return true;
}

// True when every byte of `header` before its last is as in `before` or,
// where a run writes, as in `after`, but for the bytes writers change.
bool in_either_form(const std::vector<unsigned char>& header,
                    const std::vector<unsigned char>& before,
                    const std::vector<unsigned char>& after) {
  for (std::size_t at = 0; at + 1 < header.size(); ++at) {
    if (changed_by_writers(at) || header[at] == before[at]) continue;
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

HeaderReading reading_of_cuts(const std::vector<Explanation>& cuts) {
  const Explanation& first = cuts.front();
  HeaderReading reading{cuts.size() == 1 ? first.check : HeaderCheck::Undecided,
                        first.layout,
                        true,
                        first.list.fields,
                        first.list.terminator,
                        backlink_after(first.plain, first.list),
                        cuts,
                        true};
  for (const Explanation& cut : cuts) {
    if (!same_fields(cut.list.fields, first.list.fields)) {
      reading.fields_known = false;
      reading.fields.clear();
    }
  }
  return reading;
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
  out.reading = reading_of_cuts(cuts);
  return out;
}

bool undo_file_done(UndoFit fit, const HeaderReading& reading) {
  switch (fit) {
    case UndoFit::After:
    case UndoFit::Partial:
      return true;
    case UndoFit::Before:
      return reading.check == HeaderCheck::Consistent;
    case UndoFit::Cut:
    case UndoFit::NoFit:
      break;
  }
  return false;
}
