#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

Arguments split(const std::string& text) {
  ArgumentList list{};
  EXPECT_TRUE(split_command_line(text.c_str(), &list));
  Arguments arguments(list.values, list.values + list.count);
  release_argument_list(&list);
  return arguments;
}

struct SplitCase {
  const char* name;
  std::string command_line;
  Arguments expected;
};

TEST(SplitCommandLine, FollowsTheQuotingRules) {
  const SplitCase cases[] = {
      {"empty", "", {}},
      {"program only", "dbfseal.exe", {}},
      {"blanks and tabs", " \t dbfseal  a\t\tb  ", {"a", "b"}},
      {"quoted program name keeps blanks",
       "\"C:\\My Tools\\dbfseal.exe\" x",
       {"x"}},
      {"program name ignores backslash-quote", "C:\\a\\\"b c", {"c"}},
      {"unterminated quoted program name", "\"C:\\a b", {}},
      {"quoted path with blanks",
       "p \"D:\\MY DATA\\T.DBF\" 120",
       {"D:\\MY DATA\\T.DBF", "120"}},
      {"quoted stretch inside an argument", "p ab\"c d\"e", {"abc de"}},
      {"empty quoted argument", "p \"\" 120", {"", "120"}},
      {"empty quoted argument at the end", "p x \"\"", {"x", ""}},
      {"quote runs to the end", "p \"a b", {"a b"}},
      {"backslash-quote outside quotes", "p a\\\"b", {"a\"b"}},
      {"backslash-quote inside quotes", "p \"a\\\" b\" c", {"a\" b", "c"}},
      {"two backslashes then quote", "p a\\\\\"b", {"a\\\"b"}},
      {"plain backslashes", "p D:\\BASE\\ x", {"D:\\BASE\\", "x"}},
      {"trailing backslash swallows the closing quote",
       "p \"D:\\A B\\\" 120",
       {"D:\\A B\" 120"}},
      {"no wildcard expansion", "p *.DBF ?", {"*.DBF", "?"}},
      {"further arguments kept", "p a b c d", {"a", "b", "c", "d"}},
      // D:\Мои да\Tąble.DBF: no byte of a UTF-8 character is a blank, a
      // quote or a backslash.
      {"UTF-8 names whole",
       "p \"D:\\\xD0\x9C\xD0\xBE\xD0\xB8 \xD0\xB4\xD0\xB0\\T\xC4\x85"
       "ble.DBF\" 120",
       {"D:\\\xD0\x9C\xD0\xBE\xD0\xB8 \xD0\xB4\xD0\xB0\\T\xC4\x85"
        "ble.DBF",
        "120"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split(c.command_line), c.expected) << c.name;
  }
}

// A character cut off at the very end of the command line (the first byte
// of a UTF-8 sequence and nothing after it) is read to the terminating NUL
// and not a byte further. Each text lies in a block of exactly its size, so
// that the address sanitizer catches a read past it.
TEST(SplitCommandLine, TextIsReadNoFurtherThanItsEnd) {
  struct Case {
    const char* text;
    Arguments expected;
  };
  const Case cases[] = {
      {"p a\xC4", {"a\xC4"}},
      {"p \"a\xC4", {"a\xC4"}},
      {"p a \xC4", {"a", "\xC4"}},
      {"p a\\", {"a\\"}},
      {"p\xC4", {}},
  };
  for (const Case& c : cases) {
    const std::size_t size = std::strlen(c.text) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), c.text, size);
    ArgumentList list{};
    ASSERT_TRUE(split_command_line(exact.get(), &list));
    EXPECT_EQ(Arguments(list.values, list.values + list.count), c.expected)
        << c.text;
    release_argument_list(&list);
  }
}

TEST(SplitCommandLine, DenseArgumentsFitTheList) {
  // The densest lines: one-byte arguments, and empty quoted ones.
  std::string single = "p";
  std::string empty = "p";
  for (int i = 0; i < 500; ++i) {
    single += " x";
    empty += " \"\"";
  }
  EXPECT_EQ(split(single), Arguments(500, "x"));
  EXPECT_EQ(split(empty), Arguments(500, ""));
  EXPECT_EQ(split("p x\""), Arguments{"x"});
}

struct ParseCase {
  std::string text;
  std::int32_t expected;
};

TEST(ParseOperationCode, ReadsSignDigitsAndWraps) {
  const ParseCase cases[] = {
      {"120", 120},
      {"+120", 120},
      {"0120", 120},
      {"120abc", 120},
      {" 120", 120},
      {"\t\n\v\f\r 119", 119},
      {"-120", -120},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"+ 120", 0},
      {"--120", 0},
      {"1 20", 1},
      {"\xA0"
       "120",
       0},                  // no byte of 0x80 or above is white space
      {"4294967416", 120},  // 2^32 + 120
      {"4294967415", 119},  // 2^32 + 119
      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},
      {"-4294967176", 120},  // -(2^32 - 120)
      {"99999999999999999999", static_cast<std::int32_t>(1661992959u)},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_operation_code(c.text.c_str()), c.expected)
        << '"' << c.text << '"';
  }
}

TEST(HoldsDigit, AnyAsciiDigitAnywhere) {
  const struct {
    const char* text;
    bool digit;
  } cases[] = {
      {"120", true},    {"12O", true},       {"abc120", true},
      {"B.DBF", false}, {"seal", false},     {"", false},
      {" +-", false},   {"\xD9\xA0", false},  // ARABIC-INDIC DIGIT ZERO
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds_digit(c.text), c.digit) << '"' << c.text << '"';
  }
}

}  // namespace
