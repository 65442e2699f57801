#include "run/flag_lock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The pace of a wait on a folder that cannot be watched (a network share,
// where every look is a round trip to the server).
TEST(PollingCap, QuickWhileTheLockChangesHandsSlowBehindAStayingFlag) {
  struct Case {
    const char* what;
    std::uint64_t waited;  // ms since the run began to wait
    std::uint64_t stayed;  // ms since the last hand-over
    unsigned cap;          // ms
  };
  const Case cases[] = {
      {"a new waiter", 0, 0, 8},
      {"not yet a long waiter", 249, 10, 8},
      {"waited 250 ms, the lock changing hands", 250, 10, 4},
      {"waited 500 ms", 500, 10, 2},
      {"waited 750 ms", 760, 100, 1},
      // Never 0: a long waiter that spins makes round trips without end.
      {"waited a second", 1000, 100, 1},
      {"waited an hour, the lock changing hands", 3600000, 5, 1},
      // One flag file that stays: the quick pace of a hand-over ends.
      {"one flag file stayed 250 ms", 3600000, 250, 8},
      {"one flag file stayed 999 ms", 2000, 999, 8},
      {"one flag file stayed a second", 2000, 1000, 200},
      {"behind a left-behind flag file for an hour", 3600000, 3600000, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(polling_cap(c.waited, c.stayed), c.cap) << c.what;
  }
}

TEST(LookTellsOfHandOver, ANewStampOrNoFlagFile) {
  const EntryStamp one{7, 100, 100};
  const EntryStamp same_number{7, 100, 200};  // another file, same number
  const EntryStamp other{8, 300, 300};
  struct Case {
    const char* what;
    bool stamped;
    EntryStamp last;
    PathEntry entry;
    EntryStamp now;
    bool hand_over;
  };
  const Case cases[] = {
      {"the same flag file again", true, one, PathEntry::Counts, one, false},
      {"another flag file", true, one, PathEntry::Counts, other, true},
      {"another file at the same number", true, one, PathEntry::Counts,
       same_number, true},
      {"no flag file", true, one, PathEntry::Nothing, {}, true},
      {"a directory now", true, one, PathEntry::Ignored, one, true},
      {"the first flag file seen", false, {}, PathEntry::Counts, one, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(look_tells_of_hand_over(c.stamped, c.last, c.entry, c.now),
              c.hand_over)
        << c.what;
  }
}

// The moment a record was made, as the tools show it: the calendar's leap
// days and the turns of centuries.
TEST(UtcTime, CivilDateAndTimeOfDay) {
  struct Case {
    std::uint64_t seconds;
    long long year;
    unsigned month, day, hour, minute, second;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {86399, 1970, 1, 1, 23, 59, 59},
      {951782400, 2000, 2, 29, 0, 0, 0},  // 2000 is a leap year
      {951868800, 2000, 3, 1, 0, 0, 0},
      {1709164800, 2024, 2, 29, 0, 0, 0},
      {1798761599, 2026, 12, 31, 23, 59, 59},
      {4107542400, 2100, 3, 1, 0, 0, 0},  // 2100 is not
      {4107456000, 2100, 2, 28, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const UtcTime time = utc_time(c.seconds);
    EXPECT_EQ((std::vector<long long>{time.year, time.month, time.day,
                                      time.hour, time.minute, time.second}),
              (std::vector<long long>{c.year, c.month, c.day, c.hour, c.minute,
                                      c.second}))
        << c.seconds;
  }
}

// A record's host name reaches the waiting line and the tools' reports as
// text: a forged one cannot send a terminal its controls, and one made of
// nothing else still leaves the whole line.
TEST(DescribeHolder, ControlBytesOfTheHostNameAreShownAsEscapes) {
  struct Case {
    const char* host;
    const char* shown;
  };
  const std::string controls(63, '\x1b');
  std::string all_shown;
  for (int i = 0; i < 63; ++i) all_shown += "\\x1B";
  const Case cases[] = {
      {"ws-07", "ws-07"},
      {"", "(no name)"},
      {"a\x1b]0;owned\x07"
       "b",
       "a\\x1B]0;owned\\x07b"},
      {"tab\there\x7f", "tab\\x09here\\x7F"},
      {"\xcf\xc5-1251", "\xcf\xc5-1251"},  // bytes of a code page stay
      {controls.c_str(), all_shown.c_str()},
  };
  for (const Case& c : cases) {
    FlagRecord record;
    record.operation = 120;
    record.process.process = 7;
    std::strncpy(record.process.host, c.host, sizeof record.process.host - 1);
    char text[kHolderTextBytes];
    describe_holder(record, text, sizeof text);
    EXPECT_EQ(std::string(text),
              std::string("process 7 of dbfseal 120 on host ") + c.shown +
                  ", since 1970-01-01 00:00:00 UTC")
        << c.host;
  }
}

}  // namespace
