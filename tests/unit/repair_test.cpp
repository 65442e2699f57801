#include "mend/repair.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "header/scrambler.h"

namespace {

// A dBASE III header with one character field of 30 bytes, version
// `version`, and `after` bytes after the terminator.
std::vector<unsigned char> plain_header(std::uint8_t version,
                                        std::size_t after = 0) {
  std::vector<unsigned char> header(32 + 32 + 1 + after);
  header[0] = version;
  header[8] = static_cast<unsigned char>(header.size());
  header[10] = 31;
  header[32] = 'N';
  header[33] = 'A';
  header[43] = 'C';
  header[48] = 30;
  header[64] = 0x0D;
  return header;
}

std::vector<unsigned char> sealed(const std::vector<unsigned char>& plain) {
  std::vector<unsigned char> out = plain;
  seal_region(plain.data() + 16, out.data() + 16,
              static_cast<std::int32_t>(plain.size()) - 17);
  out[0] = static_cast<unsigned char>(plain[0] + 1);
  out[12] = 1;
  return out;
}

constexpr Choice kToOpen = {Choice::By::Target, SealState::Open,
                            HeaderCheck::Consistent};
constexpr Choice kToSealed = {Choice::By::Target, SealState::Sealed,
                              HeaderCheck::Consistent};

Repair decide(const std::vector<unsigned char>& stored, Choice choice) {
  static HeaderReading reading;  // outlives the Repair that points into it
  reading = check_header(stored, 31);
  return decide_repair(stored, reading, choice);
}

TEST(DecideRepair, CompletesWhatTheBytesDecide) {
  // dBASE IV with memo: 0x8C is dBASE 7's, whose descriptors lie elsewhere,
  // so a cut of it is nothing but a cut.
  const std::vector<unsigned char> plain = plain_header(0x8B);
  const std::vector<unsigned char> whole = sealed(plain);
  std::vector<unsigned char> raised = plain;  // a seal cut after byte 0
  raised[0] = 0x8C;
  std::vector<unsigned char> marked = raised;  // and after byte 12
  marked[12] = 1;
  std::vector<unsigned char> stray = plain;
  stray[12] = 1;
  struct Case {
    const char* what;
    std::vector<unsigned char> stored;
    Choice choice;
    Decision decision;
    bool version, state, region;
  };
  const Case cases[] = {
      {"open", plain, kNoChoice, Decision::NothingToDo, false, false, false},
      {"sealed", whole, kNoChoice, Decision::NothingToDo, false, false, false},
      {"sealed, choosing sealed", whole, kToSealed, Decision::NothingToDo,
       false, false, false},
      {"sealed, choosing open", whole, kToOpen, Decision::NothingToDo, false,
       false, false},
      {"version raised", raised, kNoChoice, Decision::Mend, false, true, true},
      {"version and state raised", marked, kNoChoice, Decision::Mend, false,
       false, true},
      {"stray state byte", stray, kNoChoice, Decision::Undecided, false, false,
       false},
      {"stray state byte, choosing open", stray, kToOpen, Decision::Mend, false,
       true, false},
      {"no valid reading", std::vector<unsigned char>(65, 0x41), kNoChoice,
       Decision::Refused, false, false, false},
  };
  for (const Case& c : cases) {
    const Repair repair = decide(c.stored, c.choice);
    EXPECT_EQ(repair.decision, c.decision) << c.what;
    if (repair.decision != Decision::Mend) continue;
    EXPECT_EQ(repair.writes.version, c.version) << c.what;
    EXPECT_EQ(repair.writes.state, c.state) << c.what;
    EXPECT_EQ(repair.writes.region, c.region) << c.what;
  }
}

TEST(DecideRepair, ChoiceOnAWholeTableWritesNothing) {
  // A Visual FoxPro 0x30 table whose seal stopped after its version write
  // reads as a whole open 0x31 table, and a 0x03 or 0x83 one as a whole
  // table of Perl XBase's version 4 (0x04, 0x84: dBASE III descriptors); a
  // whole table is never written, whatever --to asks.
  for (const auto& [version, after] :
       {std::pair<std::uint8_t, std::size_t>{0x30, 263},
        {0x03, 0},
        {0x83, 5}}) {
    std::vector<unsigned char> raised = plain_header(version, after);
    raised[0] = static_cast<unsigned char>(version + 1);
    for (const Choice choice : {kNoChoice, kToOpen, kToSealed}) {
      EXPECT_EQ(decide(raised, choice).decision, Decision::NothingToDo)
          << int{version};
    }
  }
}

TEST(DecideRepair, AVerdictThatNamesTwoCutsOfAWholeTableWritesNothing) {
  // --to VERDICT on a whole table whose also-fits hold two cuts of that
  // verdict (of two plain versions) completes neither: its :0xNN tells.
  std::vector<unsigned char> stored = plain_header(0x31, 263);
  HeaderReading reading = check_header(stored, 31);
  ASSERT_EQ(reading.check, HeaderCheck::Consistent);
  ASSERT_FALSE(reading.also_fits.empty());
  Explanation other = reading.also_fits.front();
  other.plain_version = static_cast<std::uint8_t>(other.plain_version + 2);
  other.plain[0] = other.plain_version;
  reading.also_fits.push_back(other);
  const Choice by_verdict{Choice::By::Check, SealState::Open,
                          reading.also_fits.front().check};
  EXPECT_EQ(decide_repair(stored, reading, by_verdict).decision,
            Decision::Undecided);
  Choice by_version = by_verdict;
  by_version.plain_version = reading.also_fits.front().plain_version;
  EXPECT_EQ(decide_repair(stored, reading, by_version).decision,
            Decision::Mend);
}

TEST(DecideRepair, WritesOnlyTheSealedFields) {
  // Whatever the repair, the target differs from the stored header only in
  // byte 0, byte 12 and the region.
  const std::vector<unsigned char> plain = plain_header(0x8B, 12);
  std::vector<unsigned char> raised = sealed(plain);
  raised[0] = 0x8D;  // sealed, then its version raised once more
  const Repair repair = decide(raised, kNoChoice);
  ASSERT_EQ(repair.decision, Decision::Mend);
  EXPECT_TRUE(repair.writes.version);
  EXPECT_FALSE(repair.writes.state);
  EXPECT_FALSE(repair.writes.region);
  for (std::size_t at = 0; at < raised.size(); ++at) {
    if (at == 0 || at == 12 || (at >= 16 && at + 1 < raised.size())) continue;
    EXPECT_EQ(repair.writes.target[at], raised[at]) << at;
  }
  EXPECT_EQ(repair.writes.target, sealed(plain));
}

}  // namespace
