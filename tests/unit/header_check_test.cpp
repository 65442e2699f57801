#include "header/header_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "header/scrambler.h"

namespace {

struct Field {
  std::string name;
  char type;
  unsigned length;
  unsigned decimals;
};

// A dBASE III-layout header: 32 fixed bytes, one 32-byte descriptor per
// field (a character field over 255 kept as length + 256 x decimals), the
// terminator, and `after` bytes more.
std::vector<unsigned char> header_of(std::uint8_t version, std::uint8_t state,
                                     const std::vector<Field>& fields,
                                     std::size_t after = 0) {
  std::vector<unsigned char> header(32 + 32 * fields.size() + 1 + after);
  header[0] = version;
  header[8] = static_cast<unsigned char>(header.size() & 0xFF);
  header[9] = static_cast<unsigned char>(header.size() >> 8);
  header[12] = state;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    unsigned char* at = header.data() + 32 + 32 * i;
    for (std::size_t c = 0; c < fields[i].name.size(); ++c) {
      at[c] = static_cast<unsigned char>(fields[i].name[c]);
    }
    at[11] = static_cast<unsigned char>(fields[i].type);
    at[16] = static_cast<unsigned char>(fields[i].length & 0xFF);
    at[17] = static_cast<unsigned char>(
        fields[i].type == 'C' ? fields[i].length >> 8 : fields[i].decimals);
  }
  header[32 + 32 * fields.size()] = 0x0D;
  return header;
}

std::vector<unsigned char> sealed(std::vector<unsigned char> header) {
  std::vector<unsigned char> out = header;
  const auto n = static_cast<std::int32_t>(header.size()) - 17;
  seal_region(header.data() + 16, out.data() + 16, n);
  out[0] = static_cast<unsigned char>(header[0] + 1);
  out[12] = 1;
  return out;
}

const std::vector<Field> kFields = {{"NAME", 'C', 20, 0},
                                    {"PRICE", 'N', 10, 2}};
constexpr unsigned kRecordLength = 31;

TEST(ReadFieldList, ValidOnlyWhenEveryRuleHolds) {
  struct Case {
    const char* what;
    std::vector<unsigned char> header;
    unsigned record_length;
    bool valid;
  };
  std::vector<unsigned char> no_terminator = header_of(3, 0, kFields);
  no_terminator.back() = ' ';
  std::vector<Field> escape = kFields;
  escape[0].name = "A\x1b[2J";
  std::vector<Field> empty_name = kFields;
  empty_name[1].name = "";
  std::vector<Field> cyrillic = kFields;
  cyrillic[0].name = "\xc8\xcc\xdf";
  auto typed = [](char type) {
    std::vector<Field> fields = kFields;
    fields[0].type = type;
    return header_of(3, 0, fields);
  };
  // A name with one byte at the edges of the printable range.
  auto named = [](const char* name) {
    std::vector<Field> fields = kFields;
    fields[0].name = name;
    return header_of(3, 0, fields);
  };
  const Case cases[] = {
      {"plain", header_of(3, 0, kFields), kRecordLength, true},
      {"lengths off by one", header_of(3, 0, kFields), kRecordLength + 1,
       false},
      {"no terminator", no_terminator, kRecordLength, false},
      {"escape in a name", header_of(3, 0, escape), kRecordLength, false},
      {"empty name", header_of(3, 0, empty_name), kRecordLength, false},
      {"letters beyond ASCII", header_of(3, 0, cyrillic), kRecordLength, true},
      {"no fields", header_of(3, 0, {}), 1, true},
      {"type byte 0x00", typed('\x00'), kRecordLength, false},
      {"type byte 0x7F", typed('\x7F'), kRecordLength, false},
      {"type byte 0x80", typed('\x80'), kRecordLength, false},
      {"type byte a space", typed(' '), kRecordLength, false},
      {"name byte 0x1F", named("A\x1F"), kRecordLength, false},
      {"name byte 0x20", named("A B"), kRecordLength, true},
      {"name byte 0x7E", named("A~"), kRecordLength, true},
      {"name byte 0x7F", named("A\x7F"), kRecordLength, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_field_list(c.header, Layout::Dbase3, c.record_length).valid,
              c.valid)
        << c.what;
  }
}

TEST(ReadFieldList, LongCharacterFieldsKeepTheirLengthInTwoBytes) {
  const std::vector<Field> fields = {{"CODE", 'C', 8, 0},
                                     {"NOTES", 'C', 1040, 0}};
  const FieldList list =
      read_field_list(header_of(0x30, 0, fields), Layout::Dbase3, 1049);
  ASSERT_TRUE(list.valid);
  EXPECT_EQ(list.fields[1].length, 1040u);
  EXPECT_EQ(list.fields[1].decimals, 0u);
}

// The fields of a run that applies, in the order it writes them.
enum class Write { Version, State, Region };

// `header` after `done` of the writes of a seal (or unseal) of it.
std::vector<unsigned char> cut(const std::vector<unsigned char>& header,
                               bool sealing, int done) {
  std::vector<unsigned char> out = header;
  const auto n = static_cast<std::int32_t>(header.size()) - 17;
  if (done > 0)
    out[0] = static_cast<unsigned char>(header[0] + (sealing ? 1 : -1));
  if (done > 1) out[12] = sealing ? 1 : 0;
  if (done > 2) {
    if (sealing) {
      seal_region(header.data() + 16, out.data() + 16, n);
    } else {
      unseal_region(header.data() + 16, out.data() + 16, n);
    }
  }
  return out;
}

std::vector<unsigned char> whole(const std::vector<unsigned char>& header,
                                 bool sealing) {
  return cut(header, sealing, 3);
}

TEST(CheckHeader, NamesEveryStateACutRunLeaves) {
  // dBASE IV with memo (0x8B): no table is written with 0x8A, 0x8D or
  // 0x8E, and 0x8C is dBASE 7's, whose descriptors lie elsewhere, so every
  // cut reads as that cut alone.
  const std::vector<unsigned char> plain = header_of(0x8B, 0, kFields);
  const std::vector<unsigned char> sealed_table = sealed(plain);
  struct Case {
    const char* what;
    std::vector<unsigned char> header;
    HeaderCheck check;
    std::vector<unsigned char> completed;
  };
  const Case cases[] = {
      {"open", plain, HeaderCheck::Consistent, plain},
      {"sealed", sealed_table, HeaderCheck::Consistent, sealed_table},
      {"seal cut after its version write", cut(plain, true, 1),
       HeaderCheck::VersionSealedButPlain, sealed_table},
      {"seal cut after its state write", cut(plain, true, 2),
       HeaderCheck::MarkedSealedButPlain, sealed_table},
      {"unseal cut after its version write", cut(sealed_table, false, 1),
       HeaderCheck::VersionPlainButSealed, plain},
      {"unseal cut after its state write", cut(sealed_table, false, 2),
       HeaderCheck::MarkedOpenButSealed, plain},
      {"seal cut after its version write, then sealed",
       whole(cut(plain, true, 1), true), HeaderCheck::VersionRaisedTwice,
       sealed_table},
      // Where a run went on after the cut, what it reported is made true.
      {"seal cut after its state write, then unsealed",
       whole(cut(plain, true, 2), false), HeaderCheck::RegionUnsealedFromPlain,
       plain},
      {"unseal cut after its version write, then unsealed",
       whole(cut(sealed_table, false, 1), false),
       HeaderCheck::VersionLoweredTwice, plain},
      {"unseal cut after its state write, then sealed",
       whole(cut(sealed_table, false, 2), true), HeaderCheck::RegionSealedTwice,
       sealed_table},
  };
  for (const Case& c : cases) {
    const HeaderReading reading = check_header(c.header, kRecordLength);
    EXPECT_EQ(reading.check, c.check) << c.what;
    ASSERT_EQ(reading.candidates.size(), 1u) << c.what;
    EXPECT_EQ(target_header(reading.candidates[0]), c.completed) << c.what;
    EXPECT_EQ(reading.fields.size(), kFields.size()) << c.what;
  }
}

TEST(CheckHeader, VersionNeighboursAreToldApartByLayoutAndFields) {
  // 0x8B + 1 is dBASE 7's, with its own layout, 0xF5 + 1 no version tables
  // are written with. 0x03 + 1 is Perl XBase's version 4, with dBASE III
  // descriptors. Visual FoxPro 0x30, 0x31 and 0x32 share a layout: bytes that
  // read as a whole table of one of them are that table, whatever its fields
  // call for (writers do not always raise the version for them), so a cut
  // that leaves such bytes cannot be told from it.
  std::vector<unsigned char> autoincrement = header_of(0x31, 0, kFields, 263);
  autoincrement[32 + 18] = 0x0C;
  std::vector<unsigned char> autoincrement30 = autoincrement;
  autoincrement30[0] = 0x30;
  const std::vector<unsigned char> foxpro = header_of(0x30, 0, kFields, 263);
  const std::vector<Field> varying = {{"NAME", 'V', 20, 0},
                                      {"PRICE", 'N', 10, 2}};
  const std::vector<unsigned char> varchar30 = header_of(0x30, 0, varying, 263);
  const std::vector<unsigned char> varchar31 = header_of(0x31, 0, varying, 263);
  // Without the backlink area no Visual FoxPro table was cut.
  const std::vector<unsigned char> short_foxpro = header_of(0x30, 0, kFields);
  struct Case {
    const char* what;
    std::vector<unsigned char> header;
    HeaderCheck check;
    std::size_t candidates;
  };
  const Case cases[] = {
      {"0x8B raised", cut(header_of(0x8B, 0, kFields), true, 1),
       HeaderCheck::VersionSealedButPlain, 1},
      {"0x03 raised reads as a whole 0x04",
       cut(header_of(3, 0, kFields), true, 1), HeaderCheck::Consistent, 1},
      {"0x83 raised reads as a whole 0x84",
       cut(header_of(0x83, 0, kFields), true, 1), HeaderCheck::Consistent, 1},
      {"0x03 cut after its state write, or a stray state byte in a 0x04",
       cut(header_of(3, 0, kFields), true, 2), HeaderCheck::Undecided, 2},
      {"0xF5 raised", cut(header_of(0xF5, 0, kFields), true, 1),
       HeaderCheck::VersionSealedButPlain, 1},
      {"0xF5 open", header_of(0xF5, 0, kFields), HeaderCheck::Consistent, 1},
      {"0x30 open", foxpro, HeaderCheck::Consistent, 1},
      {"0x30 sealed", sealed(foxpro), HeaderCheck::Consistent, 1},
      {"0x30 raised reads as a whole 0x31", cut(foxpro, true, 1),
       HeaderCheck::Consistent, 1},
      {"0x31 with autoincrement", autoincrement, HeaderCheck::Consistent, 1},
      {"0x31 with autoincrement, sealed", sealed(autoincrement),
       HeaderCheck::Consistent, 1},
      {"0x31 lowered reads as a whole sealed 0x30",
       cut(sealed(autoincrement), false, 1), HeaderCheck::Consistent, 1},
      {"0x30 with autoincrement", autoincrement30, HeaderCheck::Consistent, 1},
      {"0x30 with a varchar field", varchar30, HeaderCheck::Consistent, 1},
      {"0x30 with a varchar field, sealed", sealed(varchar30),
       HeaderCheck::Consistent, 1},
      {"0x31 with a varchar field", varchar31, HeaderCheck::Consistent, 1},
      {"0x31 with a varchar field, sealed", sealed(varchar31),
       HeaderCheck::Consistent, 1},
      {"0x30 without a backlink area, open", short_foxpro,
       HeaderCheck::Consistent, 1},
      // Laid out otherwise than its writers do, a cut still stands for a
      // table of a version tables are written with: it ranks below a cut
      // laid out as written, but it is never turned away.
      {"0x30 without a backlink area, cut after its state write",
       cut(short_foxpro, true, 2), HeaderCheck::Undecided, 2},
      {"0x9C + 1 is no cut: no table is written with 0x9C",
       header_of(0x9D, 0, kFields), HeaderCheck::Consistent, 1},
      {"an unknown version left whole", header_of(0x66, 0, kFields),
       HeaderCheck::Consistent, 1},
  };
  for (const Case& c : cases) {
    const HeaderReading reading = check_header(c.header, kRecordLength);
    EXPECT_EQ(reading.check, c.check) << c.what;
    EXPECT_EQ(reading.candidates.size(), c.candidates) << c.what;
  }
}

TEST(CheckHeader, ReservedBytesDecideForATableWithoutFields) {
  // With no descriptors every region reads as a valid empty field list:
  // only the zeros that writers leave in bytes 16-27 show the plain one.
  const std::vector<unsigned char> plain = header_of(0x8B, 0, {});
  const std::vector<unsigned char> sealed_table = sealed(plain);
  std::vector<unsigned char> stray = plain;
  stray[12] = 1;
  // A whole table that another program left bytes in: still whole.
  std::vector<unsigned char> filled = plain;
  for (std::size_t at = 16; at < 32; ++at) {
    filled[at] = static_cast<unsigned char>(at * 7);
  }
  struct Case {
    const char* what;
    std::vector<unsigned char> header;
    HeaderCheck check;
  };
  const Case cases[] = {
      {"open", plain, HeaderCheck::Consistent},
      {"sealed", sealed_table, HeaderCheck::Consistent},
      {"open, reserved bytes filled", filled, HeaderCheck::Consistent},
      {"sealed, reserved bytes filled", sealed(filled),
       HeaderCheck::Consistent},
      {"state byte set, never sealed", stray, HeaderCheck::StrayStateByte},
      {"seal cut after its state write", cut(plain, true, 2),
       HeaderCheck::MarkedSealedButPlain},
      {"unseal cut after its version write", cut(sealed_table, false, 1),
       HeaderCheck::VersionPlainButSealed},
      {"unseal cut after its state write", cut(sealed_table, false, 2),
       HeaderCheck::MarkedOpenButSealed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_header(c.header, 1).check, c.check) << c.what;
  }
}

TEST(CheckHeader, WhatNoCutExplains) {
  // A dBASE II header: version 0x02, record length at bytes 6-7, 16-byte
  // descriptors from byte 8 ended by 0x0D.
  std::vector<unsigned char> dbase2(8 + 16 * 2 + 1);
  dbase2[0] = 0x02;
  dbase2[6] = 31;
  const char* names[] = {"NAME", "PRICE"};
  const unsigned char lengths[] = {20, 10};
  for (int i = 0; i < 2; ++i) {
    unsigned char* at = dbase2.data() + 8 + 16 * i;
    for (std::size_t c = 0; names[i][c] != '\0'; ++c) {
      at[c] = static_cast<unsigned char>(names[i][c]);
    }
    at[11] = i == 0 ? 'C' : 'N';
    at[12] = lengths[i];
  }
  dbase2.back() = 0x0D;
  struct Case {
    const char* what;
    std::vector<unsigned char> header;
    HeaderCheck check;
  };
  // No 0x0D ends the descriptors: the header ends in the middle of a
  // field list, however well its descriptors read.
  std::vector<unsigned char> unterminated = header_of(3, 0, kFields);
  unterminated.back() = 0;
  // A valid field list that no state of a run explains is unexplained;
  // unverified is for a header that no reading gives a field list of.
  const Case cases[] = {
      {"state byte 2", header_of(3, 2, kFields), HeaderCheck::Unexplained},
      {"no terminator", unterminated, HeaderCheck::Unverified},
      {"no terminator, sealed", sealed(unterminated), HeaderCheck::Unverified},
      {"dBASE II", dbase2, HeaderCheck::Unexplained},
      {"field list of nothing", header_of(3, 0, kFields),
       HeaderCheck::Unverified},
  };
  const unsigned record_lengths[] = {kRecordLength, kRecordLength,
                                     kRecordLength, 0, kRecordLength + 5};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const HeaderReading reading =
        check_header(cases[i].header, record_lengths[i]);
    EXPECT_EQ(reading.check, cases[i].check) << cases[i].what;
    EXPECT_TRUE(reading.candidates.empty()) << cases[i].what;
  }
  EXPECT_EQ(check_header(dbase2, 0).layout, Layout::Dbase2);
  EXPECT_TRUE(check_header(dbase2, 0).fields_known);
}

TEST(CheckHeader, StrayStateByteIsNotACut) {
  const HeaderReading reading =
      check_header(header_of(0x30, 1, kFields, 263), kRecordLength);
  EXPECT_EQ(reading.check, HeaderCheck::StrayStateByte);
}

}  // namespace

namespace {

// A header whose region reaches past the first page: 130 one-byte fields.
std::vector<unsigned char> wide_header() {
  std::vector<Field> fields;
  for (int i = 0; i < 130; ++i) {
    fields.push_back({"F" + std::to_string(1000 + i), 'C', 1, 0});
  }
  std::vector<unsigned char> header = header_of(3, 0, fields);
  header[10] = 131;
  return header;
}

unsigned record_length_of(const std::vector<unsigned char>& header) {
  return header[10] | header[11] << 8;
}

// The undo file of a header: its bytes 0 to header length - 2.
std::vector<unsigned char> undo_of(const std::vector<unsigned char>& header) {
  return {header.begin(), header.end() - 1};
}

// `base` with the first `count` bytes of the region, and byte 0 and 12
// where `version` and `state` say, taken from `after`: a run from `base`
// to `after` cut at that point.
std::vector<unsigned char> part_way(const std::vector<unsigned char>& base,
                                    const std::vector<unsigned char>& after,
                                    bool version, bool state,
                                    std::size_t count) {
  std::vector<unsigned char> out = base;
  if (version) out[0] = after[0];
  if (state) out[12] = after[12];
  std::copy(after.begin() + 16, after.begin() + 16 + count, out.begin() + 16);
  return out;
}

std::vector<unsigned char> changed(std::vector<unsigned char> header,
                                   std::size_t at, unsigned char value) {
  header[at] = value;
  return header;
}

// What the programs that write a table change on their own: the date,
// the record count, 13-15.
std::vector<unsigned char> written_by_others(
    std::vector<unsigned char> header) {
  header[1] = 125;
  header[4] = 9;
  header[7] = 1;
  header[14] = 0x55;
  return header;
}

}  // namespace

// Beside one undo file, every header a run of it may leave, and each of
// those changed where a foreign hand would change it: the fit, the
// verdict, and whether the undo file has done its work. A header that is
// no state of that run never fits it.
TEST(CheckWithUndo, OnlyACutOfThatRunFits) {
  for (const bool sealing : {true, false}) {
    const std::vector<unsigned char> plain = wide_header();
    const std::vector<unsigned char> before = sealing ? plain : sealed(plain);
    const std::vector<unsigned char> after = sealing ? sealed(plain) : plain;
    const std::vector<unsigned char> undo = undo_of(before);
    const std::size_t region = before.size() - 17;
    const HeaderCheck after_version = sealing
                                          ? HeaderCheck::VersionSealedButPlain
                                          : HeaderCheck::VersionPlainButSealed;
    const HeaderCheck after_state = sealing ? HeaderCheck::MarkedSealedButPlain
                                            : HeaderCheck::MarkedOpenButSealed;
    struct Case {
      const char* what;
      std::vector<unsigned char> header;
      UndoFit fit;
      HeaderCheck check;
      bool done;  // the mend may delete the undo file as it stands
    };
    const std::vector<unsigned char> version_cut =
        part_way(before, after, true, false, 0);
    const std::vector<unsigned char> state_cut =
        part_way(before, after, true, true, 0);
    const std::vector<unsigned char> torn =
        part_way(before, after, true, true, 4080);
    const Case cases[] = {
        {"before", before, UndoFit::Before, HeaderCheck::Consistent, true},
        {"after", after, UndoFit::After, HeaderCheck::Consistent, true},
        {"cut after the version write", version_cut, UndoFit::Cut,
         after_version, false},
        {"cut after the state write", state_cut, UndoFit::Cut, after_state,
         false},
        {"torn at 4080", torn, UndoFit::Cut, HeaderCheck::RegionTorn, false},
        {"torn at 1", part_way(before, after, true, true, 1), UndoFit::Cut,
         HeaderCheck::RegionTorn, false},
        {"torn near its end", part_way(before, after, true, true, region - 99),
         UndoFit::Cut, HeaderCheck::RegionTorn, false},
        // Bytes that applications change do not decide the fit.
        {"before, written by others", written_by_others(before),
         UndoFit::Before, HeaderCheck::Consistent, true},
        {"after, written by others", written_by_others(after), UndoFit::After,
         HeaderCheck::Consistent, true},
        {"torn, written by others", written_by_others(torn), UndoFit::Cut,
         HeaderCheck::RegionTorn, false},
        // A foreign byte where a run writes or that the undo file holds.
        {"before, a byte of the region", changed(before, 40, 'Q'),
         UndoFit::NoFit, HeaderCheck::Unverified, false},
        {"torn, a byte of the region", changed(torn, 3000, 0x77),
         UndoFit::NoFit, HeaderCheck::Unverified, false},
        {"torn, a byte after the tear", changed(torn, 4100, 0x77),
         UndoFit::NoFit, HeaderCheck::Unverified, false},
        {"cut, the version two off", changed(version_cut, 0, before[0] + 2),
         UndoFit::NoFit, HeaderCheck::Unverified, false},
        {"cut, state byte 2", changed(state_cut, 12, 2), UndoFit::NoFit,
         HeaderCheck::Unverified, false},
        {"after, the header length", changed(after, 8, after[8] ^ 1),
         UndoFit::NoFit, HeaderCheck::Unverified, false},
        {"after, the record length", changed(after, 10, 0), UndoFit::After,
         HeaderCheck::Unverified, true},
    };
    for (const Case& c : cases) {
      const std::string what =
          std::string(sealing ? "seal, " : "unseal, ") + c.what;
      const UndoReading read =
          check_with_undo(c.header, record_length_of(c.header), undo);
      EXPECT_EQ(read.fit, c.fit) << what;
      if (c.fit != UndoFit::NoFit && c.check != HeaderCheck::Unverified) {
        EXPECT_EQ(read.reading.check, c.check) << what;
      }
      EXPECT_EQ(undo_file_done(read.fit, read.reading), c.done) << what;
      if (read.fit == UndoFit::Cut) {
        // Completed to where the run was going: bytes 0, 12 and the
        // region as the run leaves them.
        ASSERT_EQ(read.reading.candidates.size(), 1u) << what;
        const std::vector<unsigned char> target =
            target_header(read.reading.candidates.front());
        EXPECT_EQ(target[0], after[0]) << what;
        EXPECT_EQ(target[12], after[12]) << what;
        EXPECT_TRUE(
            std::equal(target.begin() + 16, target.end(), after.begin() + 16))
            << what;
        EXPECT_TRUE(read.reading.undo_decides) << what;
      }
    }
  }
}

// An undo file its run was cut off while writing holds the start of the
// header as the run found it; one longer than the header, or of another
// header, fits nothing.
TEST(CheckWithUndo, PartialAndForeignFiles) {
  const std::vector<unsigned char> plain = wide_header();
  const std::vector<unsigned char> undo = undo_of(plain);
  const std::vector<unsigned char> start(undo.begin(), undo.begin() + 3000);
  std::vector<unsigned char> longer = undo;
  longer.push_back(0);
  std::vector<unsigned char> mine = {'n', 'o', 't', 'e', 's'};
  struct Case {
    const char* what;
    std::vector<unsigned char> undo;
    UndoFit fit;
  };
  const Case cases[] = {
      {"empty", {}, UndoFit::Partial},
      {"its first 3000 bytes", start, UndoFit::Partial},
      {"its first 3000 bytes, the header since written by others", start,
       UndoFit::Partial},
      {"a byte longer", longer, UndoFit::NoFit},
      {"a file of someone's own", mine, UndoFit::NoFit},
      {"another header's", undo_of(header_of(3, 0, kFields, 5000)),
       UndoFit::NoFit},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> header =
        std::string(c.what).find("others") != std::string::npos
            ? written_by_others(plain)
            : plain;
    EXPECT_EQ(check_with_undo(header, record_length_of(header), c.undo).fit,
              c.fit)
        << c.what;
  }
}
