#include "header/undo_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "header/scrambler.h"
#include "header/table_header.h"

namespace {

// A header of `length` bytes whose region holds a pattern: the fit of a
// journal is judged on bytes alone, so no field list is needed.
std::vector<unsigned char> header_of(std::size_t length) {
  std::vector<unsigned char> header(length);
  for (std::size_t i = 0; i < length; ++i) {
    header[i] = static_cast<unsigned char>(i * 7 + 3);
  }
  header[0] = 0x03;
  header[8] = static_cast<unsigned char>(length & 0xFF);
  header[9] = static_cast<unsigned char>(length >> 8);
  header[12] = 0;
  header[length - 1] = 0x0D;
  return header;
}

std::vector<unsigned char> sealed(const std::vector<unsigned char>& plain) {
  std::vector<unsigned char> out = plain;
  out[0] = sealed_version(plain[0]);
  out[12] = 1;
  seal_region(plain.data() + 16, out.data() + 16,
              static_cast<std::int32_t>(plain.size() - 17));
  return out;
}

// The bytes of the journal of `writes` on `before`, as write_undo_file
// writes them (through a file in the test's folder).
std::vector<unsigned char> written_journal(
    const UndoWrites& writes, const std::vector<unsigned char>& before,
    const FileIdentity* table) {
  const std::string path = ::testing::TempDir() + "journal_test.undo";
  std::remove(path.c_str());
  FileIdentity made{};
  int os_code = 0;
  EXPECT_EQ(
      write_undo_file(path.c_str(), writes, before.data(), before.data() + 16,
                      before.size() - 17, table, &made, &os_code),
      UndoWritten::Written);
  std::vector<unsigned char> bytes;
  EXPECT_EQ(read_undo_file(path, &bytes), UndoFile::Read);
  std::remove(path.c_str());
  return bytes;
}

// The bytes of the journal a run of `operation` on `before` writes.
std::vector<unsigned char> journal_bytes(
    const std::vector<unsigned char>& before, Operation operation,
    const FileIdentity* table) {
  UndoWrites writes;
  writes.operation = static_cast<std::uint8_t>(operation);
  writes.version = writes.state = writes.region = true;
  writes.version_after = operation == Operation::Seal
                             ? sealed_version(before[0])
                             : unsealed_version(before[0]);
  writes.state_after = operation == Operation::Seal ? 1 : 0;
  return written_journal(writes, before, table);
}

TEST(Journal, ReadsBackWhatItsWriterWrote) {
  const std::vector<unsigned char> plain = header_of(5000);
  const std::vector<unsigned char> bytes =
      journal_bytes(plain, Operation::Seal, nullptr);
  ASSERT_EQ(bytes.size(), 40 + 4999 + 4u);
  Journal journal;
  ASSERT_EQ(parse_undo_file(bytes, &journal), UndoKind::Journal);
  EXPECT_EQ(journal.writer, UndoWriter::Run);
  EXPECT_EQ(journal.operation, 120);
  EXPECT_EQ(journal.header_length, 5000u);
  EXPECT_EQ(journal.before,
            std::vector<unsigned char>(plain.begin(), plain.end() - 1));
  const std::vector<unsigned char> after = sealed(plain);
  EXPECT_EQ(journal.after,
            std::vector<unsigned char>(after.begin(), after.end() - 1));
  EXPECT_EQ(completed_header(journal, plain), after);
}

TEST(Journal, AnythingButAWholeJournalIsNoJournal) {
  const std::vector<unsigned char> plain = header_of(5000);
  const std::vector<unsigned char> whole =
      journal_bytes(plain, Operation::Seal, nullptr);
  std::vector<unsigned char> one_byte = whole;
  one_byte[40 + 100] ^= 1;
  std::vector<unsigned char> length = whole;
  length[12] ^= 1;
  std::vector<unsigned char> writer = whole;
  writer[10] = 121;
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    UndoKind kind;
  } cases[] = {
      {"empty", {}, UndoKind::Earlier},
      {"a bare header", plain, UndoKind::Earlier},
      {"the mark alone", {whole.begin(), whole.begin() + 8}, UndoKind::Damaged},
      {"cut short", {whole.begin(), whole.end() - 1}, UndoKind::Damaged},
      {"one byte longer",
       [&] {
         std::vector<unsigned char> b = whole;
         b.push_back(0);
         return b;
       }(),
       UndoKind::Damaged},
      {"one byte changed", one_byte, UndoKind::Damaged},
      {"another header length", length, UndoKind::Damaged},
      {"an unknown operation", writer, UndoKind::Damaged},
  };
  for (const auto& c : cases) {
    Journal journal;
    EXPECT_EQ(parse_undo_file(c.bytes, &journal), c.kind) << c.what;
  }
}

TEST(Journal, FitsByTheBytesItsWriterWrites) {
  const std::vector<unsigned char> plain = header_of(9000);
  const std::vector<unsigned char> after = sealed(plain);
  Journal journal;
  ASSERT_EQ(
      parse_undo_file(journal_bytes(plain, Operation::Seal, nullptr), &journal),
      UndoKind::Journal);
  auto torn = [&](std::size_t at) {
    std::vector<unsigned char> t = after;
    std::copy(plain.begin() + 16 + at, plain.end(), t.begin() + 16 + at);
    return t;
  };
  std::vector<unsigned char> version_only = plain;
  version_only[0] = after[0];
  std::vector<unsigned char> by_others = torn(5000);
  by_others[1] = 0x7F;    // the date of the last update
  by_others[4] ^= 0xFF;   // the record count
  by_others[10] ^= 0x01;  // the record length
  std::vector<unsigned char> region_byte = torn(5000);
  region_byte[7000] ^= 0x55;  // neither form
  std::vector<unsigned char> length_byte = plain;
  length_byte[8] ^= 1;
  std::vector<unsigned char> shorter(plain.begin(), plain.end() - 1);
  const struct {
    const char* what;
    std::vector<unsigned char> header;
    UndoFit fit;
  } cases[] = {
      {"before", plain, UndoFit::Before},
      {"after", after, UndoFit::After},
      {"after the version write", version_only, UndoFit::Cut},
      {"torn at 4080", torn(4080), UndoFit::Cut},
      {"torn at 1", torn(1), UndoFit::Cut},
      {"torn, written by others", by_others, UndoFit::Cut},
      {"a region byte of neither form", region_byte, UndoFit::NoFit},
      {"another header length", length_byte, UndoFit::NoFit},
      {"a shorter header", shorter, UndoFit::NoFit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journal_fit(journal, c.header, nullptr), c.fit) << c.what;
  }
}

TEST(Journal, BelongsOnlyToTheTableFileItWasMadeFor) {
  const std::vector<unsigned char> plain = header_of(5000);
  const FileIdentity own{5, 77};
  Journal journal;
  ASSERT_EQ(
      parse_undo_file(journal_bytes(plain, Operation::Seal, &own), &journal),
      UndoKind::Journal);
  const FileIdentity other{5, 78};
  EXPECT_EQ(journal_fit(journal, plain, &own), UndoFit::Before);
  EXPECT_EQ(journal_fit(journal, plain, &other), UndoFit::OtherFile);
  // Where the reader's system gives no identity, the bytes decide.
  EXPECT_EQ(journal_fit(journal, plain, nullptr), UndoFit::Before);
  // A table cut by the journal's run, copied with its journal to another
  // file, is completed there; as after, it is another file's.
  std::vector<unsigned char> cut = plain;
  cut[0] = sealed_version(plain[0]);
  EXPECT_EQ(journal_fit(journal, cut, &other), UndoFit::Cut);
  EXPECT_EQ(journal_fit(journal, sealed(plain), &other), UndoFit::OtherFile);
}

TEST(Journal, AMendsRegionIsTheOneItRecorded) {
  const std::vector<unsigned char> plain = header_of(5000);
  const std::vector<unsigned char> target = sealed(plain);
  UndoWrites writes;
  writes.writer = UndoWriter::Mend;
  writes.state = writes.region = true;
  writes.state_after = 1;
  writes.region_after = target.data() + 16;
  Journal journal;
  ASSERT_EQ(parse_undo_file(written_journal(writes, plain, nullptr), &journal),
            UndoKind::Journal);
  EXPECT_EQ(journal.writer, UndoWriter::Mend);
  std::vector<unsigned char> wanted = target;
  wanted[0] = plain[0];  // the mend did not write the version byte
  EXPECT_EQ(completed_header(journal, plain), wanted);
  EXPECT_EQ(journal_fit(journal, wanted, nullptr), UndoFit::After);
}

}  // namespace
