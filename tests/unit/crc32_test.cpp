#include "header/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "byte_pattern.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The CRC-32 one bit at a time, straight from its definition: the
// reference every method must match.
std::uint32_t bitwise_crc(const unsigned char* bytes, std::size_t count) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    reg ^= bytes[i];
    for (int k = 0; k < 8; ++k)
      reg = reg & 1 ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return ~reg;
}

Bytes pattern(std::size_t length, unsigned seed) {
  return byte_pattern(length, seed);
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes counting(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<unsigned char>(i);
  }
  return bytes;
}

constexpr std::size_t kLongest = 65535;

const char* name_of(CrcMethod method) {
  return method == CrcMethod::Table ? "Table" : "CarrylessMultiply";
}

}  // namespace

// How GoogleTest names a method in its messages.
void PrintTo(CrcMethod method, std::ostream* out) { *out << name_of(method); }

namespace {

class Crc32 : public testing::TestWithParam<CrcMethod> {
 protected:
  void SetUp() override {
    if (GetParam() == CrcMethod::CarrylessMultiply &&
        crc32_best_method() != CrcMethod::CarrylessMultiply) {
      GTEST_SKIP() << "no carry-less multiply on this processor or build";
    }
  }

  std::uint32_t crc(const Bytes& bytes, std::uint32_t start = 0) const {
    return crc32_update_with(GetParam(), start, bytes.data(), bytes.size());
  }
};

// Values zlib's crc32 gives (Python's zlib.crc32).
TEST_P(Crc32, GivesZlibsValues) {
  const struct Case {
    Bytes bytes;
    std::uint32_t expected;
  } cases[] = {
      {text(""), 0x00000000u},
      {text("a"), 0xE8B7BE43u},
      {text("abc"), 0x352441C2u},
      {text("123456789"), 0xCBF43926u},
      {text("message digest"), 0x20159D7Fu},
      {text("abcdefghijklmnopqrstuvwxyz"), 0x4C2750BDu},
      {text("The quick brown fox jumps over the lazy dog"), 0x414FA339u},
      {Bytes(32, 0x00), 0x190A55ADu},
      {Bytes(32, 0xFF), 0xFF6CAB0Bu},
      {counting(256), 0x29058C73u},
      {counting(kLongest), 0x1965F5E2u},
      {Bytes(kLongest, 0x00), 0x953675C7u},
      {pattern(kLongest, 7), 0x1CA21900u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc(c.bytes), c.expected) << c.bytes.size() << " bytes";
  }
}

// Every length on either side of the methods' blocks (8 bytes for the
// table, 16 and 64 for the carry-less multiply), from an aligned start and
// from odd ones.
TEST_P(Crc32, MatchesTheBitwiseCrcAroundEachBlockSize) {
  const std::size_t lengths[] = {
      0,   1,   2,   3,   7,   8,   9,    15,   16,   17,   31,
      32,  33,  63,  64,  65,  79,  80,   81,   127,  128,  129,
      191, 192, 193, 255, 256, 257, 1023, 1024, 1025, 4097, kLongest};
  const Bytes buffer = pattern(kLongest + 8, 3);
  for (const std::size_t length : lengths) {
    for (const std::size_t offset : {0, 1, 3, 7}) {
      const unsigned char* at = buffer.data() + offset;
      EXPECT_EQ(crc32_update_with(GetParam(), 0, at, length),
                bitwise_crc(at, length))
          << length << " bytes at offset " << offset;
    }
  }
}

TEST_P(Crc32, NoBytesLeaveTheCrcAsItWas) {
  EXPECT_EQ(crc32_update_with(GetParam(), 0, nullptr, 0), 0u);
  EXPECT_EQ(crc32_update_with(GetParam(), 0xCBF43926u, nullptr, 0),
            0xCBF43926u);
}

// Pieces carried in turn give the CRC of the whole, whatever the cuts and
// whichever method carries each piece.
TEST_P(Crc32, PiecesCarriedInTurnGiveTheWhole) {
  const Bytes whole = pattern(kLongest, 11);
  const std::uint32_t expected = bitwise_crc(whole.data(), whole.size());
  const struct Case {
    std::vector<std::size_t> cuts;
  } cases[] = {
      {{1}},
      {{40, 57}},
      {{63}},
      {{64}},
      {{65}},
      {{17, 34, 99, 160, 4000, 40000}},
      {{kLongest - 1}},
  };
  for (const Case& c : cases) {
    for (const CrcMethod other : {CrcMethod::Table, GetParam()}) {
      std::uint32_t crc = 0;
      std::size_t from = 0;
      bool mine = true;
      std::vector<std::size_t> cuts = c.cuts;
      cuts.push_back(whole.size());
      for (const std::size_t to : cuts) {
        crc = crc32_update_with(mine ? GetParam() : other, crc,
                                whole.data() + from, to - from);
        from = to;
        mine = !mine;
      }
      EXPECT_EQ(crc, expected)
          << c.cuts.size() << " cuts, the first at " << c.cuts[0]
          << ", every other piece by " << name_of(other);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, Crc32,
                         testing::Values(CrcMethod::Table,
                                         CrcMethod::CarrylessMultiply),
                         [](const testing::TestParamInfo<CrcMethod>& info) {
                           return std::string(name_of(info.param));
                         });

// A processor without the carry-less multiply gets the table, and the
// chosen method is what crc32_update computes with.
TEST(Crc32Dispatch, FallsBackToTheTable) {
  EXPECT_EQ(crc32_method_for(false), CrcMethod::Table);
  const Bytes bytes = pattern(kLongest, 7);
  EXPECT_EQ(
      crc32_update_with(crc32_method_for(false), 0, bytes.data(), bytes.size()),
      0x1CA21900u);
  const CrcMethod best = crc32_best_method();
  EXPECT_TRUE(best == CrcMethod::Table || best == crc32_method_for(true));
  EXPECT_EQ(crc32_update(0, bytes.data(), bytes.size()),
            crc32_update_with(best, 0, bytes.data(), bytes.size()));
}

TEST(Crc32Dispatch, AnUnavailableMethodIsReplacedByTheTable) {
  // Where the carry-less multiply is missing, asking for it still gives
  // the right value.
  const Bytes bytes = counting(kLongest);
  EXPECT_EQ(crc32_update_with(CrcMethod::CarrylessMultiply, 0, bytes.data(),
                              bytes.size()),
            0x1965F5E2u);
}

}  // namespace
