#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

// Some redirectors report volume serial 0 or file index 0 for every file:
// then every two paths would look like one file, and a run that meets a
// held flag file would be refused as its own table instead of waiting.
TEST(SameFile, OnlyKnownIdentitiesMatch) {
  struct Case {
    FileIdentity a, b;
    bool same;
  };
  const Case cases[] = {
      {{7, 42}, {7, 42}, true},  {{7, 42}, {7, 43}, false},
      {{7, 42}, {8, 42}, false}, {{0, 42}, {0, 42}, false},  // no volume serial
      {{7, 0}, {7, 0}, false},                               // no file index
      {{0, 0}, {0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_file(c.a, c.b), c.same)
        << c.a.volume << ":" << c.a.file << " " << c.b.volume << ":"
        << c.b.file;
  }
}

// Device names as Windows resolves them; elsewhere (where names do not
// always fold case) no name is a device.
TEST(NamesADevice, AsWindowsResolvesThem) {
  struct Case {
    const char* path;
    bool device;
  };
  const Case cases[] = {
      {"NUL", true},
      {"nul.dbf", true},
      {"D:\\BASE\\Con.DBF", true},
      {"Z:\\x\\aux.ccc", true},
      {"PRN", true},
      {"com1.DBF", true},
      {"LPT9.ccc", true},
      {"D:NUL.DBF", true},
      {"/srv/nul .dbf", true},
      {"COM0.DBF", false},
      {"COM10.DBF", false},
      {"NULL.DBF", false},
      {"CONS.DBF", false},
      {"NUL\\T.DBF", false},
      {"D:\\BASE\\T.DBF", false},
      {"xNUL.DBF", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_a_device(c.path), c.device && names_always_fold_case())
        << c.path;
  }
}

// A folder of a network file system, or of any FUSE file system, is never
// watched: its other clients' changes are never reported, and a run that
// waited on a watch would miss the deletion of the flag file. Linux's
// statfs type numbers; elsewhere no type is a network one.
TEST(IsNetworkFileSystem, ByTheTypeNumbersOfLinux) {
  if (names_always_fold_case()) GTEST_SKIP() << "no statfs types here";
  struct Case {
    const char* what;
    std::uint64_t type;
    bool network;
  };
  const Case cases[] = {
      {"FUSE", 0x65735546, true},     {"NFS", 0x6969, true},
      {"CIFS", 0xFF534D42, true},     {"SMB2", 0xFE534D42, true},
      {"SMB", 0x517B, true},          {"9P", 0x01021997, true},
      {"Ceph", 0x00C36400, true},     {"AFS", 0x5346414F, true},
      {"kAFS", 0x6B414653, true},     {"Coda", 0x73757245, true},
      {"ext4", 0xEF53, false},        {"tmpfs", 0x01021994, false},
      {"xfs", 0x58465342, false},     {"btrfs", 0x9123683E, false},
      {"overlay", 0x794C7630, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_network_file_system(c.type), c.network) << c.what;
  }
}

// Makes a one-byte file at `path`, and gives its identity.
FileIdentity make_file(const std::string& path) {
  const unsigned char byte = 1;
  const ByteSpan span{&byte, 1};
  bool created = false;
  FileIdentity made{0, 0};
  EXPECT_EQ(create_file_with(path.c_str(), &span, 1, &created, &made).result,
            Result::Ok);
  return made;
}

// The inspector reads a journal, or a flag file, at any moment: its reading
// never keeps the run or the mend that owns the file from deleting it (on
// Windows the reader shares the file for deletion too).
TEST(OpenExistingReadOnly, LetsTheOwnerDeleteTheFile) {
  const std::string path = ::testing::TempDir() + "platform_test_read.undo";
  for (const bool by_identity : {false, true}) {
    const FileIdentity made = make_file(path);
    FileHandle reader{};
    ASSERT_EQ(open_existing_read_only(path.c_str(), &reader).result,
              Result::Ok);
    EXPECT_TRUE(by_identity ? delete_file_of(path.c_str(), made)
                            : delete_file(path.c_str()))
        << "by identity: " << by_identity;
    close_file(reader);
    EXPECT_EQ(presence_at(path.c_str()), Presence::Absent);
  }
}

// A folder that lets files be made is never taken for one that refuses
// them (a run would then write its region without a journal), and asking
// leaves nothing in it.
TEST(FolderRefusesCreation, NotWhereFilesCanBeMade) {
  const std::string path = ::testing::TempDir() + "platform_test_ask.undo";
  EXPECT_FALSE(folder_refuses_creation(path.c_str()));
  const std::string own =
      path + "." + std::to_string(process_number()) + ".new";
  EXPECT_EQ(presence_at(own.c_str()), Presence::Absent);
  EXPECT_EQ(presence_at(path.c_str()), Presence::Absent);
}

// A flag file's record names its run by this identity: a record without
// the process's number, its start or the host could never be told apart
// from one of another run.
TEST(OwnProcessIdentity, NamesThisProcessAndHost) {
  ProcessIdentity me;
  ASSERT_TRUE(own_process_identity(&me));
  EXPECT_EQ(me.process, process_number());
  EXPECT_NE(me.started, 0u);
  EXPECT_NE(me.host[0], '\0');
  EXPECT_LT(std::strlen(me.host), sizeof me.host);
}

// A run that meets a flag file takes it over only where its holder is
// gone: never where that very process runs, always where the number is
// held by a process that started at another moment (the number used
// again) or by none (far above any number the systems give: Linux's
// pid_max is at most 2^22).
TEST(ProcessLife, AliveOnlyForThatVeryProcess) {
  ProcessIdentity me;
  ASSERT_TRUE(own_process_identity(&me));
  EXPECT_EQ(process_life(me.process, me.started), ProcessLife::Alive);
  EXPECT_EQ(process_life(me.process, me.started + 1), ProcessLife::Gone);
  constexpr std::uint32_t kNoProcess = 0x7FFFFFF0;
  EXPECT_EQ(process_life(kNoProcess, me.started), ProcessLife::Gone);
}

// The age of a flag file is told by this clock, which is the C library's.
TEST(WallClockSeconds, IsTheTimeOfTheCLibrary) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const auto clock = static_cast<std::int64_t>(wall_clock_seconds());
  EXPECT_LT(clock > now ? clock - now : now - clock, kDay);
}

// Without a flush the file is still whole before it is named, and an entry
// already at the path is still never replaced; nothing is left beside it.
TEST(PublishFileWith, WithoutFlushWholeAndNeverOverAnEntry) {
  const std::string path = ::testing::TempDir() + "platform_test_quick.undo";
  const unsigned char first[] = {1, 2, 3};
  const unsigned char second[] = {4, 5};
  const ByteSpan spans[] = {{first, sizeof first}, {second, sizeof second}};
  bool created = false;
  FileIdentity made{0, 0};
  ASSERT_EQ(
      publish_file_with(path.c_str(), spans, 2, &created, &made, false).result,
      Result::Ok);
  EXPECT_TRUE(created);
  const unsigned char other = 9;
  const ByteSpan again{&other, 1};
  FileIdentity ignored{0, 0};
  EXPECT_EQ(
      publish_file_with(path.c_str(), &again, 1, &created, &ignored, false)
          .result,
      Result::Exists);
  EXPECT_FALSE(created);
  FileHandle file{};
  ASSERT_EQ(open_existing_read_only(path.c_str(), &file).result, Result::Ok);
  unsigned char bytes[6] = {};
  std::size_t got = 0;
  EXPECT_EQ(read_prefix(file, 0, bytes, sizeof bytes, &got).result,
            Result::Short);
  close_file(file);
  const unsigned char whole[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(got, sizeof whole);
  EXPECT_EQ(std::memcmp(bytes, whole, sizeof whole), 0);
  const std::string own =
      path + "." + std::to_string(process_number()) + ".new";
  EXPECT_EQ(presence_at(own.c_str()), Presence::Absent);
  EXPECT_TRUE(delete_file(path.c_str()));
}

// A lock file made durable is whole and exclusive as any publication, and
// leaves nothing beside its path.
TEST(PublishLockFileDurably, WholeAndNeverOverAnEntry) {
  const std::string path = ::testing::TempDir() + "platform_test_lock.ccc";
  const unsigned char record[] = {7, 8, 9};
  const ByteSpan span{record, sizeof record};
  bool created = false;
  FileIdentity made{0, 0};
  ASSERT_EQ(
      publish_lock_file_durably(path.c_str(), &span, 1, &created, &made).result,
      Result::Ok);
  EXPECT_TRUE(created);
  EXPECT_EQ(
      publish_lock_file_durably(path.c_str(), &span, 1, &created, &made).result,
      Result::Exists);
  EXPECT_FALSE(created);
  unsigned char bytes[3] = {};
  EXPECT_TRUE(peek_at_file(path.c_str(), 0, bytes, sizeof bytes));
  EXPECT_EQ(std::memcmp(bytes, record, sizeof record), 0);
  const std::string own =
      path + "." + std::to_string(process_number()) + ".new";
  EXPECT_EQ(presence_at(own.c_str()), Presence::Absent);
  EXPECT_TRUE(delete_file(path.c_str()));
}

// A run decides before its lock whether its header may tear from these
// two looks: a file's size, and a few bytes of it; neither tells anything
// of an entry that is not a regular file, or of bytes past the end.
TEST(FileSizeAtAndPeekAtFile, OnlyWhatARegularFileHolds) {
  const std::string path = ::testing::TempDir() + "platform_test_peek.dbf";
  const unsigned char data[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
  const ByteSpan span{data, sizeof data};
  bool created = false;
  FileIdentity made{0, 0};
  ASSERT_EQ(create_file_with(path.c_str(), &span, 1, &created, &made).result,
            Result::Ok);
  EXPECT_EQ(file_size_at(path.c_str()), sizeof data);
  struct Case {
    std::uint32_t offset;
    std::size_t count;
    bool read;
  };
  const Case cases[] = {
      {0, 2, true}, {8, 2, true}, {9, 2, false}, {10, 1, false}};
  for (const Case& c : cases) {
    unsigned char bytes[2] = {};
    EXPECT_EQ(peek_at_file(path.c_str(), c.offset, bytes, c.count), c.read)
        << "offset " << c.offset;
    if (c.read) {
      EXPECT_EQ(std::memcmp(bytes, data + c.offset, c.count), 0);
    }
  }
  EXPECT_TRUE(delete_file(path.c_str()));
  unsigned char byte = 0;
  EXPECT_EQ(file_size_at(path.c_str()), 0u);
  EXPECT_FALSE(peek_at_file(path.c_str(), 0, &byte, 1));
  const std::string folder = ::testing::TempDir() + ".";
  EXPECT_EQ(file_size_at(folder.c_str()), 0u);
  EXPECT_FALSE(peek_at_file(folder.c_str(), 0, &byte, 1));
}

}  // namespace
