#include "header/undo_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "header/crc32.h"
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
  // The fixed fields must be set after the pattern, which fills these positions too. The length is
  // stored low byte first: 5000 is 0x1388, so byte 8 holds 0x88 and byte 9 holds 0x13. Byte 12 at
  // 0 marks the header as open.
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
  // The region runs from byte 16 up to, but not including, the last byte, hence size - 17: 4983
  // bytes for a header of 5000. The terminator keeps the value copied from plain.
  seal_region(plain.data() + 16, out.data() + 16,
              static_cast<std::int32_t>(plain.size() - 17));
  return out;
}

// The bytes of the journal of `writes` on `before`, as write_undo_file
// writes them (through a file in the test's folder).
std::vector<unsigned char> written_journal(
    const UndoWrites& writes, const std::vector<unsigned char>& before,
    const FileIdentity* table) {
  // All journals of these tests share this path, so a file left by an aborted run is removed
  // before the write, and the new one once it has been read.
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
  // The writer is left at its default, which reads back as UndoWriter::Run, and region_after is
  // not set: for a run, the operation is enough for the reader to work out the new region from the
  // old one.
  UndoWrites writes;
  writes.operation = static_cast<std::uint8_t>(operation);
  writes.version = writes.state = writes.region = true;
  writes.version_after = operation == Operation::Seal
                             ? sealed_version(before[0])
                             : unsealed_version(before[0]);
  writes.state_after = operation == Operation::Seal ? 1 : 0;
  return written_journal(writes, before, table);
}

// `bytes` with its checksum made again over every byte before it, as a
// tool that writes journals by the README's table would make it.
std::vector<unsigned char> checksummed(std::vector<unsigned char> bytes) {
  const std::size_t body = bytes.size() - 4;
  const std::uint32_t crc = crc32_update(0, bytes.data(), body);
  for (int i = 0; i < 4; ++i) {
    bytes[body + i] = static_cast<unsigned char>(crc >> (8 * i));
  }
  return bytes;
}

// The journal `whole` with one byte of its head set to `value`, its
// checksum made again.
std::vector<unsigned char> with_head_byte(std::vector<unsigned char> whole,
                                          std::size_t at, unsigned char value) {
  whole[at] = value;
  return checksummed(whole);
}

// A journal with the head of `whole` that says its header is `length`
// bytes long, of the length that header gives it, checksum and all.
std::vector<unsigned char> with_header_length(
    const std::vector<unsigned char>& whole, std::size_t length) {
  const std::size_t before = length > 0 ? length - 1 : 0;
  std::vector<unsigned char> bytes(40 + before + 4);
  std::copy(whole.begin(), whole.begin() + 40 + before, bytes.begin());
  bytes[12] = static_cast<unsigned char>(length & 0xFF);
  bytes[13] = static_cast<unsigned char>(length >> 8);
  return checksummed(bytes);
}

// Changes in `header` every byte that programs which write the table change
// on their own: the date of the last update and the record count
// (1-7), the record length (10-11), and 13-15.
void change_by_others(std::vector<unsigned char>* header) {
  constexpr std::size_t kByOthers[] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 13, 14, 15};
  for (const std::size_t at : kByOthers) (*header)[at] ^= 0xA5;
}

TEST(Journal, ReadsBackWhatItsWriterWrote) {
  const std::vector<unsigned char> plain = header_of(5000);
  const std::vector<unsigned char> bytes =
      journal_bytes(plain, Operation::Seal, nullptr);
  // The 4999 saved bytes, which are the header without its terminator, start at offset 40, and 4
  // more bytes follow them.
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
  // The journal's own copies stop before the terminator, whereas the completed header is the full
  // 5000 bytes with the terminator in place.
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
      // Whole, with a checksum that holds, as another tool may write them,
      // but not by the table: never completed by the bits it knows, nor
      // applied with its identity unchecked, nor read past its end.
      {"an unknown field bit", with_head_byte(whole, 11, 0x08 | 0x07),
       UndoKind::Damaged},
      {"identity kind 3", with_head_byte(whole, 16, 3), UndoKind::Damaged},
      {"header length 0", with_header_length(whole, 0), UndoKind::Damaged},
      {"header length 1", with_header_length(whole, 1), UndoKind::Damaged},
      {"header length 12", with_header_length(whole, 12), UndoKind::Damaged},
      {"header length 17", with_header_length(whole, 17), UndoKind::Damaged},
      {"the checksum made again", checksummed(whole), UndoKind::Journal},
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
    for (std::size_t i = 16 + at; i < t.size(); ++i) t[i] = plain[i];
    return t;
  };
  std::vector<unsigned char> version_only = plain;
  version_only[0] = after[0];
  std::vector<unsigned char> by_others = torn(5000);
  change_by_others(&by_others);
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

TEST(Journal, KeepsAllEightBytesOfTheTableFilesIdentity) {
  // A file number that fills all 8 bytes (an NTFS file reference with a
  // high sequence number, an overlayfs inode with xino), and a volume that
  // does too.
  const std::vector<unsigned char> plain = header_of(5000);
  const FileIdentity own{0xF1E2D3C4B5A69788u, 0xFEDCBA9876543210u};
  const std::vector<unsigned char> bytes =
      journal_bytes(plain, Operation::Seal, &own);
  // Little-endian at offsets 24 and 32, as the README's table has it.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bytes[24 + i], static_cast<unsigned char>(own.volume >> 8 * i));
    EXPECT_EQ(bytes[32 + i], static_cast<unsigned char>(own.file >> 8 * i));
  }
  Journal journal;
  ASSERT_EQ(parse_undo_file(bytes, &journal), UndoKind::Journal);
  const struct {
    const char* what;
    FileIdentity table;
    UndoFit fit;
  } cases[] = {
      {"its own file", own, UndoFit::Before},
      {"a number that differs in its top byte",
       {own.volume, own.file ^ 0x0100000000000000u},
       UndoFit::OtherFile},
      {"a volume that differs in its top byte",
       {own.volume ^ 0x0100000000000000u, own.file},
       UndoFit::OtherFile},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journal_fit(journal, plain, &c.table), c.fit) << c.what;
  }
}

TEST(Journal, AMendsRegionIsTheOneItRecorded) {
  const std::vector<unsigned char> plain = header_of(5000);
  const std::vector<unsigned char> target = sealed(plain);
  UndoWrites writes;
  writes.writer = UndoWriter::Mend;
  writes.state = writes.region = true;
  writes.state_after = 1;
  // A bare pointer into target, so target must stay alive and unchanged until the journal is
  // written. Its length is not passed here; it is the region length given to write_undo_file.
  writes.region_after = target.data() + 16;
  Journal journal;
  ASSERT_EQ(parse_undo_file(written_journal(writes, plain, nullptr), &journal),
            UndoKind::Journal);
  EXPECT_EQ(journal.writer, UndoWriter::Mend);
  std::vector<unsigned char> wanted = target;
  wanted[0] = plain[0];  // the mend did not write the version byte
  EXPECT_EQ(completed_header(journal, plain), wanted);
  // Byte 0 is still 0x03 where a full seal would have made it 0x04, yet this counts as After,
  // because the fit looks for the writes the journal records and not for a complete seal.
  EXPECT_EQ(journal_fit(journal, wanted, nullptr), UndoFit::After);
}

}  // namespace
