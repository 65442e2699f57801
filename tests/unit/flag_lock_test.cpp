#include "run/flag_lock.h"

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
  return flag_path_is_table(flag_of(table_path).c_str(), table_path.c_str());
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
  };
  for (const FlagCase& c : cases) {
    EXPECT_EQ(flag_of(c.table_path), c.flag_path) << c.table_path;
  }
}

TEST(FlagPathIsTable, CatchesATableWhoseExtensionReadsCcc) {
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

}  // namespace
