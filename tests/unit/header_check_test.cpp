#include "info/header_check.h"

#include <gtest/gtest.h>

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
  const Case cases[] = {
      {"plain", header_of(3, 0, kFields), kRecordLength, true},
      {"lengths off by one", header_of(3, 0, kFields), kRecordLength + 1,
       false},
      {"no terminator", no_terminator, kRecordLength, false},
      {"escape in a name", header_of(3, 0, escape), kRecordLength, false},
      {"empty name", header_of(3, 0, empty_name), kRecordLength, false},
      {"letters beyond ASCII", header_of(3, 0, cyrillic), kRecordLength, true},
      {"no fields", header_of(3, 0, {}), 1, true},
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

TEST(CheckHeader, TellsWhichReadingHolds) {
  struct Case {
    const char* what;
    std::vector<unsigned char> header;
    HeaderCheck check;
  };
  std::vector<unsigned char> junk_state = header_of(0x30, 1, kFields, 263);
  std::vector<unsigned char> half_unsealed = sealed(header_of(3, 0, kFields));
  half_unsealed[0] = 3;   // version and state written back,
  half_unsealed[12] = 0;  // region still scrambled
  const Case cases[] = {
      {"open", header_of(3, 0, kFields), HeaderCheck::Consistent},
      {"sealed", sealed(header_of(3, 0, kFields)), HeaderCheck::Consistent},
      {"sealed with a backlink", sealed(header_of(0x30, 0, kFields, 263)),
       HeaderCheck::Consistent},
      {"byte 12 set, never sealed", junk_state,
       HeaderCheck::MarkedSealedButPlain},
      {"unseal stopped after its state write", half_unsealed,
       HeaderCheck::MarkedOpenButSealed},
      {"state byte 2", header_of(3, 2, kFields), HeaderCheck::Unverified},
      {"dBASE II", header_of(2, 0, kFields), HeaderCheck::Unverified},
  };
  for (const Case& c : cases) {
    const HeaderReading reading = check_header(c.header, kRecordLength);
    EXPECT_EQ(reading.check, c.check) << c.what;
  }
}

}  // namespace
