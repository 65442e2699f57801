#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool no_lead_bytes(unsigned char) { return false; }

// 0x81 to 0x9F stand for lead bytes, as in a double-byte code page.
bool test_lead_bytes(unsigned char byte) {
  return byte >= 0x81 && byte <= 0x9F;
}

using Arguments = std::vector<std::string>;

Arguments split(const std::string& text, LeadBytePredicate is_lead_byte) {
  ArgumentList list{};
  EXPECT_TRUE(split_command_line(text.c_str(), is_lead_byte, &list));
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
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split(c.command_line, no_lead_bytes), c.expected) << c.name;
  }
}

// A lead byte as the last byte of the command line takes no byte after it
// along: the text is read to its terminating NUL and not a byte further.
// Each text lies in a block of exactly its size, so that the address
// sanitizer catches a read past it.
TEST(SplitCommandLine, LeadByteAtTheVeryEndIsReadNoFurther) {
  struct Case {
    const char* text;
    Arguments expected;
  };
  const Case cases[] = {
      {"p a\x81", {"a\x81"}},
      {"p \"a\x81", {"a\x81"}},
      {"p a \x81", {"a", "\x81"}},
      {"p\x81", {}},
  };
  for (const Case& c : cases) {
    const std::size_t size = std::strlen(c.text) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), c.text, size);
    ArgumentList list{};
    ASSERT_TRUE(split_command_line(exact.get(), test_lead_bytes, &list));
    EXPECT_EQ(Arguments(list.values, list.values + list.count), c.expected)
        << c.text;
    release_argument_list(&list);
  }
}

TEST(SplitCommandLine, LeadByteHidesTheByteAfterIt) {
  // 0x81 is a lead byte: the quote, blank and backslash after it are the
  // second halves of double-byte characters, not quoting or separators.
  EXPECT_EQ(split("p a\x81\"b c", test_lead_bytes),
            (Arguments{"a\x81\"b", "c"}));
  EXPECT_EQ(split("p a\x81 b", test_lead_bytes), (Arguments{"a\x81 b"}));
  EXPECT_EQ(split("p a\x81\\\"b\"", test_lead_bytes), (Arguments{"a\x81\\b"}));
  // A lead byte at the very end stands alone, also in an open quoted
  // stretch, and a quote after it is its second half even at the end.
  EXPECT_EQ(split("p a\x81", test_lead_bytes), (Arguments{"a\x81"}));
  EXPECT_EQ(split("p \"a b\x81", test_lead_bytes), (Arguments{"a b\x81"}));
  EXPECT_EQ(split("p a\x81\"", test_lead_bytes), (Arguments{"a\x81\""}));
  // Without the lead-byte rule the same quote opens a stretch.
  EXPECT_EQ(split("p a\x81\"b c", no_lead_bytes), (Arguments{"a\x81"
                                                             "b c"}));
}

TEST(SplitCommandLine, DenseArgumentsFitTheList) {
  // The densest lines: one-byte arguments, and empty quoted ones.
  std::string single = "p";
  std::string empty = "p";
  for (int i = 0; i < 500; ++i) {
    single += " x";
    empty += " \"\"";
  }
  EXPECT_EQ(split(single, no_lead_bytes), Arguments(500, "x"));
  EXPECT_EQ(split(empty, no_lead_bytes), Arguments(500, ""));
  EXPECT_EQ(split("p x\"", no_lead_bytes), Arguments{"x"});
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

}  // namespace
