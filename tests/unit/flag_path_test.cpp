#include "run/flag_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string flag_of(const std::string& table_path) {
  char* flag_path = flag_path_for(table_path.c_str());
  EXPECT_NE(flag_path, nullptr);
  std::string copy = flag_path;
  release_flag_path(flag_path);
  return copy;
}

bool names_table(const std::string& table_path) {
  return names_match_ignoring_case(flag_of(table_path).c_str(),
                                   table_path.c_str());
}

struct FlagCase {
  std::string table_path;
  std::string flag_path;
};

TEST(FlagPathFor, DerivesTheFlagBesideTheTable) {
  const FlagCase cases[] = {
      {"D:\\BASE\\CLIENTS.DBF", "D:\\BASE\\CLIENTS.ccc"},
      {"d:\\base\\clients.dbf", "d:\\base\\clients.ccc"},
      {"D:\\BASE\\T.DBFX", "D:\\BASE\\T.cccX"},
      {"D:\\V1.DIR\\TABLE", "D:\\V1.ccc\\TABLE"},
      {"D:\\A.B\\TABLE", "D:\\A.cccABLE"},
      // Only the part from the character before the last colon is used.
      {"\\\\?\\D:\\T.DBF", "D:\\T.ccc"},
      {"X:Y:\\T.DBF", "Y:\\T.ccc"},
      // Tables that share the first three characters of their extension
      // share one flag file.
      {"D:\\BASE\\T.DBT", "D:\\BASE\\T.ccc"},
      // No colon: the copy starts at the beginning of the path.
      {"/srv/data/clients.dbf", "/srv/data/clients.ccc"},
      {"clients.dbf", "clients.ccc"},
      {":T.DBF", ":T.ccc"},
      // No point: ".ccc" is appended.
      {"D:\\BASE\\TABLE", "D:\\BASE\\TABLE.ccc"},
      {"/srv/table", "/srv/table.ccc"},
      // Fewer than three characters after the point: filled up with c.
      {"D:\\T.DB", "D:\\T.ccc"},
      {"D:\\T.", "D:\\T.ccc"},
      {"t.d", "t.ccc"},
      {"", ".ccc"},
      // A character is a code point of the UTF-8 text, of one to four
      // bytes: what follows the three stays, and the path stays valid
      // text.
      {"D:\\T.\xD0\x94\xD0\x91\xD0\xA4", "D:\\T.ccc"},
      {"D:\\T.\xD0\x94\xD0\x91\xD0\xA4X", "D:\\T.cccX"},
      {"D:\\T.\xF0\x9F\x98\x80"
       "BF",
       "D:\\T.ccc"},
      {"D:\\T.D\xF0\x9F\x98\x80"
       "F\xD0\xAF",
       "D:\\T.ccc\xD0\xAF"},
      {"D:\\T.\xD0\x94", "D:\\T.ccc"},
      {"/srv/\xD0\xA2.\xE2\x82\xAC\xE2\x82\xAC", "/srv/\xD0\xA2.ccc"},
      // A byte that continues no character stands for one.
      {"/srv/t.\x80\x80\x80\x80", "/srv/t.ccc\x80"},
      // The whole character before the last colon starts the copy.
      {"\xD0\x94:\\T.DBF", "\xD0\x94:\\T.ccc"},
  };
  for (const FlagCase& c : cases) {
    EXPECT_EQ(flag_of(c.table_path), c.flag_path) << c.table_path;
  }
}

TEST(NamesMatchIgnoringCase, CatchesATableWhoseExtensionReadsCcc) {
  const FlagCase same[] = {
      {"D:\\T.ccc", "D:\\T.ccc"},
      {"D:\\T.CCC", "D:\\T.ccc"},
      {"t.cCcX", "t.cccX"},
  };
  for (const FlagCase& c : same) {
    EXPECT_TRUE(names_table(c.table_path)) << c.table_path;
    EXPECT_EQ(flag_of(c.table_path), c.flag_path);
  }
  for (const char* path : {"D:\\T.DBF", "D:\\T.cc", "D:\\T", "X:D:\\T.ccc"}) {
    EXPECT_FALSE(names_table(path)) << path;
  }
}

TEST(FlagFolderFor, IsWhereTheFlagFileIsLookedFor) {
  const FlagCase cases[] = {
      {"D:\\BASE\\T.ccc", "D:\\BASE"},
      {"D:\\T.ccc", "D:\\"},
      {"D:T.ccc", "D:"},
      {"/srv/data/t.ccc", "/srv/data"},
      {"/t.ccc", "/"},
      {"t.ccc", "."},
      {"a/b/", "a/b"},
  };
  for (const FlagCase& c : cases) {
    char* folder = flag_folder_for(c.table_path.c_str());
    ASSERT_NE(folder, nullptr);
    EXPECT_STREQ(folder, c.flag_path.c_str()) << c.table_path;
    release_flag_path(folder);
  }
}

// The third spelling tells a case-folding folder: it must differ from both
// names, in the component where they differ, only in letter case.
TEST(ThirdSpelling, DiffersFromBothInTheSameComponent) {
  struct Case {
    const char* table_path;
    const char* spelling;
  };
  const Case cases[] = {
      {"D:/T.CCC", "D:/T.Ccc"},  // three differences: change the first
      {"D:/T.cCC", "D:/T.cCc"},  // two
      {"D:/T.ccC", "D:/T.cCc"},  // one: another letter of the name
      {"/x/1.ccC", "/x/1.cCc"},
      {"/x/V1.Ccc/T", "/x/V1.cCc/T"},  // the point in a folder name
  };
  for (const Case& c : cases) {
    const std::string flag = flag_of(c.table_path);
    char* spelling = third_spelling(flag.c_str(), c.table_path);
    ASSERT_NE(spelling, nullptr) << c.table_path;
    EXPECT_STREQ(spelling, c.spelling) << c.table_path;
    release_flag_path(spelling);
  }
  EXPECT_EQ(third_spelling("a/x", "a/X"), nullptr);  // no other letter
}

}  // namespace
