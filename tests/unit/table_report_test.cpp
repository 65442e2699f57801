#include "info/table_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "info/report_format.h"
#include "platform/folders.h"

namespace {

TEST(EscapedForTerminal, KeepsPrintableTextAndEscapesTheRest) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"ASCII and a Windows path", "D:\\BASE\\T.DBF", "D:\\BASE\\T.DBF"},
      {"printable UTF-8", "caf\xC3\xA9 \xD0\x96", "caf\xC3\xA9 \xD0\x96"},
      {"escape and bell", "a\x1B[2Jb\x07", "a\\x1B[2Jb\\x07"},
      {"C1 control in UTF-8", "a\xC2\x85z", "a\\xC2\\x85z"},
      {"a lone byte of another code page", "\xC8\xCC", "\\xC8\\xCC"},
      {"a truncated sequence", "x\xE2\x82", "x\\xE2\\x82"},
      {"delete", "\x7F", "\\x7F"},
      {"a 3-byte character: the euro sign", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
      {"a 3-byte character: CJK", "\xE8\xA1\xA8.dbf", "\xE8\xA1\xA8.dbf"},
      {"a 3-byte character led by 0xE0: Thai", "\xE0\xB8\x81.dbf",
       "\xE0\xB8\x81.dbf"},
      {"Devanagari and Tamil", "\xE0\xA4\x95\xE0\xAE\x95",
       "\xE0\xA4\x95\xE0\xAE\x95"},
      {"a 4-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"byte order mark",
       "a\xEF\xBB\xBF"
       "b",
       "a\\xEF\\xBB\\xBF"
       "b"},
      {"interlinear annotations U+FFF9 to U+FFFB",
       "\xEF\xBF\xB9\xEF\xBF\xBA\xEF\xBF\xBB",
       "\\xEF\\xBF\\xB9\\xEF\\xBF\\xBA\\xEF\\xBF\\xBB"},
      {"U+FFFC stays", "\xEF\xBF\xBC", "\xEF\xBF\xBC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped_for_terminal(c.text), c.shown) << c.what;
  }
}

TEST(FormatText, FlagAgeInMinutesHoursAndDays) {
  struct Case {
    std::int64_t seconds;
    const char* shown;
  };
  const Case cases[] = {
      {42, "present for 42 s: "},
      {5 * 60 + 10, "present for 5 min: "},
      {3 * 3600 + 12 * 60 + 5, "present for 3 h 12 min: "},
      {47 * 3600 + 59 * 60, "present for 47 h 59 min: "},
      {3 * 86400 + 2 * 3600, "present for 3 days 2 h: "},
  };
  for (const Case& c : cases) {
    TableReport report{};
    report.path = "T.DBF";
    report.problem = Problem::Missing;
    report.flag_path = "T.ccc";
    report.flag_present = true;
    report.flag_age_seconds = c.seconds;
    EXPECT_NE(format_text(report).find(c.shown), std::string::npos)
        << c.seconds << "\n"
        << format_text(report);
  }
}

TEST(FormatText, EveryDayOfTheCalendarIsADateAndNoOther) {
  // Month 1 is January, 12 December; 0 and 13 are not months; a year
  // divisible by 4 is a leap year, but for a century not divisible by 400.
  struct Case {
    int year, month, day;
    bool date;
  };
  const Case cases[] = {
      {2026, 1, 15, true},
      {2026, 12, 31, true},
      {2026, 2, 28, true},
      {2026, 0, 10, false},
      {2026, 13, 1, false},
      {2026, 2, 29, false},
      {2024, 2, 29, true},
      {2000, 2, 29, true},
      {1900, 2, 29, false},
      {2023, 2, 29, false},
      {2026, 1, 31, true},
      {2026, 1, 32, false},
      {2026, 4, 30, true},
      {2026, 4, 31, false},
      {2026, 12, 32, false},
      {2026, 6, 0, false},
      // The last day of every month.
      {2026, 1, 31, true},
      {2026, 2, 28, true},
      {2026, 3, 31, true},
      {2026, 4, 30, true},
      {2026, 5, 31, true},
      {2026, 6, 30, true},
      {2026, 7, 31, true},
      {2026, 8, 31, true},
      {2026, 9, 30, true},
      {2026, 10, 31, true},
      {2026, 11, 30, true},
      {2026, 12, 31, true},
      {2024, 2, 29, true},
      // The day after the last of every month.
      {2026, 1, 32, false},
      {2026, 2, 29, false},
      {2026, 3, 32, false},
      {2026, 4, 31, false},
      {2026, 5, 32, false},
      {2026, 6, 31, false},
      {2026, 7, 32, false},
      {2026, 8, 32, false},
      {2026, 9, 31, false},
      {2026, 10, 32, false},
      {2026, 11, 31, false},
      {2026, 12, 32, false},
      {2024, 2, 30, false},
      {2026, 6, 30, true},
      {2026, 9, 30, true},
      {2026, 11, 30, true},
  };
  for (const Case& c : cases) {
    TableReport report;
    report.path = "T.DBF";
    report.header_length = 33;
    report.record_length = 1;
    report.update_year = c.year;
    report.update_month = c.month;
    report.update_day = c.day;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%04d-%02d-%02d", c.year, c.month,
                  c.day);
    const std::string text = format_text(report);
    const std::string wanted = c.date
                                   ? std::string("last update    ") + shown
                                   : std::string("last update    not a date");
    EXPECT_NE(text.find(wanted), std::string::npos) << shown << "\n" << text;
    const std::string json = format_json({report});
    EXPECT_EQ(json.find(std::string("\"last_update\": \"") + shown) !=
                  std::string::npos,
              c.date)
        << json;
  }
}

// What the report says of the flag file is what the look found.
TEST(FormatText, FlagFileAbsentOrPresent) {
  TableReport report;
  report.path = "T.DBF";
  report.problem = Problem::Missing;
  report.flag_path = "T.ccc";
  EXPECT_NE(format_text(report).find("flag file      absent: T.ccc\n"),
            std::string::npos)
      << format_text(report);
  report.flag_present = true;
  EXPECT_NE(format_text(report).find("flag file      present: T.ccc\n"),
            std::string::npos)
      << format_text(report);
}

// Every byte below 0x20, and 0x7F, is escaped in a JSON string; what is
// printable stays.
TEST(JsonString, EscapesEveryControlByte) {
  for (int byte = 0; byte <= 0x7F; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const std::string json = json_string(text);
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\"\\u%04x\"", byte);
    if (byte < 0x20 || byte == 0x7F) {
      EXPECT_EQ(json, escaped) << byte;
    } else if (byte == '"' || byte == '\\') {
      EXPECT_EQ(json, std::string("\"\\") + text + "\"") << byte;
    } else {
      EXPECT_EQ(json, "\"" + text + "\"") << byte;
    }
  }
}

std::size_t open_descriptors() {
  std::vector<FolderEntry> entries;
  if (!list_folder("/proc/self/fd", &entries)) return 0;
  return entries.size();
}

// Every way a report ends closes the table: after many tables that stop at
// each early end, no descriptor is left open.
TEST(InspectTable, LeavesNoDescriptorOpen) {
  // Windows (and wine, which shows Linux's /proc through its own
  // descriptors) has no count of the process's own files to read.
  if (path_separator() == '\\' || open_descriptors() == 0) {
    GTEST_SKIP() << "no /proc/self/fd here";
  }
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  std::vector<unsigned char> low(32, 0);
  low[0] = 0x03;
  low[8] = 16;  // header length below 17
  std::vector<unsigned char> cut(100, 0);
  cut[0] = 0x03;
  cut[8] = 0x41;  // header length 321, past the end of the file
  cut[9] = 0x01;
  // A header whose region may tear, with its undo file beside it: the
  // undo file is read, and closed, too.
  std::vector<unsigned char> wide(5000, 0);
  wide[0] = 0x03;
  wide[8] = 5000 & 0xFF;
  wide[9] = 5000 >> 8;
  wide[10] = 1;     // a table with no fields: the deletion flag alone
  wide[32] = 0x0D;  // and a header reserved for fields to come
  wide.back() = 0x0D;
  const std::vector<unsigned char> kept(wide.begin(), wide.end() - 1);
  const Case cases[] = {{"short.dbf", {0x03, 0x00}},
                        {"low.dbf", low},
                        {"cut.dbf", cut},
                        {"wide.dbf", wide},
                        {"wide.dbf.undo", kept}};
  for (const Case& c : cases) {
    std::FILE* file = std::fopen(c.name, "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
    std::fclose(file);
  }
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    for (const Case& c : cases) {
      if (std::string(c.name) == "wide.dbf.undo") continue;
      const TableReport report = inspect_table(c.name);
      if (std::string(c.name) == "wide.dbf") {
        EXPECT_TRUE(report.undo_present);
        EXPECT_EQ(report.undo_fit, UndoFit::Before);
      } else {
        EXPECT_NE(report.problem, Problem::None) << c.name;
      }
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  for (const Case& c : cases) std::remove(c.name);
}

}  // namespace
