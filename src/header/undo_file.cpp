#include "header/undo_file.h"

#include <cstring>
#include <utility>

#include "header/crc32.h"
#include "header/scrambler.h"
#include "header/table_header.h"

namespace {

constexpr unsigned char kMark[8] = {'D', 'B', 'F', 'S', 'U', 'N', 'D', 'O'};
constexpr std::uint8_t kFormatVersion = 1;
constexpr std::size_t kJournalHead = 40;
constexpr std::size_t kChecksumBytes = 4;
constexpr std::uint8_t kWritesVersion = 1;
constexpr std::uint8_t kWritesState = 2;
constexpr std::uint8_t kWritesRegion = 4;

void put_le(unsigned char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t get_le(const unsigned char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// Whether the journal's writer writes the byte at `offset`.
bool written_by_writer(const Journal& journal, std::size_t offset) {
  if (offset == kVersionOffset) return journal.version;
  if (offset == kStateOffset) return journal.state;
  return journal.region && offset >= kRegionOffset;
}

// Writes the journal's writes to the open table: the version byte, the
// state byte and the region, in that order, each that it writes, in their
// after form; then makes them durable. False on the first failure (the
// writes before it stand).
bool complete_journal(FileHandle table, const Journal& journal) {
  const unsigned char* after = journal.after.data();
  const auto put = [&](std::uint32_t at, std::size_t count) {
    return write_at(table, at, after + at, count).result == Result::Ok;
  };
  return (!journal.version || put(kVersionOffset, 1)) &&
         (!journal.state || put(kStateOffset, 1)) &&
         (!journal.region ||
          put(kRegionOffset, journal.after.size() - kRegionOffset)) &&
         flush_file(table).result == Result::Ok;
}

// The record length a header gives (bytes 10 and 11), for the header
// check; 0 for a header too short to hold it.
unsigned record_length_of(const std::vector<unsigned char>& header) {
  return header.size() > 11 ? header[10] | header[11] << 8 : 0;
}

}  // namespace

char* undo_path_for(const char* table_path) {
  return undo_path_with(table_path, other_own_name(table_path));
}

char* undo_path_with(const char* table_path, const char* own) {
  constexpr char kUndoSuffix[] = ".undo";
  const char* name = own != nullptr ? own : table_path;
  const std::size_t length =
      own != nullptr ? std::strlen(own) : resolved_length(table_path);
  char* undo_path =
      static_cast<char*>(allocate_memory(length + sizeof kUndoSuffix));
  if (undo_path == nullptr) return nullptr;
  std::memcpy(undo_path, name, length);
  std::memcpy(undo_path + length, kUndoSuffix, sizeof kUndoSuffix);
  return undo_path;
}

void release_undo_path(char* undo_path) { release_memory(undo_path); }

UndoFile read_undo_file(const std::string& undo_path,
                        std::vector<unsigned char>* bytes) {
  // More than the longest journal (a mend's of a 65,535-byte header): a
  // longer file is no journal, and what is read of it shows that.
  constexpr std::uint64_t kMostRead = 131200;
  const Presence presence = presence_at(undo_path.c_str());
  if (presence == Presence::Absent || presence == Presence::CannotExist) {
    return UndoFile::Absent;
  }
  FileHandle file{};
  if (presence == Presence::Unknown ||
      open_existing_read_only(undo_path.c_str(), &file).result != Result::Ok) {
    return UndoFile::Unreadable;
  }
  bytes->resize(
      static_cast<std::size_t>(file.size < kMostRead ? file.size : kMostRead));
  const bool read =
      bytes->empty() ||
      read_at(file, 0, bytes->data(), bytes->size()).result == Result::Ok;
  close_file(file);
  return read ? UndoFile::Read : UndoFile::Unreadable;
}

UndoKind parse_undo_file(const std::vector<unsigned char>& bytes,
                         Journal* journal) {
  if (bytes.size() < sizeof kMark ||
      std::memcmp(bytes.data(), kMark, sizeof kMark) != 0) {
    return UndoKind::Earlier;
  }
  if (bytes.size() < kJournalHead + kChecksumBytes) return UndoKind::Damaged;
  const unsigned char* head = bytes.data();
  const std::size_t length = static_cast<std::size_t>(get_le(head + 12, 2));
  const std::uint8_t fields = head[11];
  const bool region = (fields & kWritesRegion) != 0;
  const bool mend = head[9] == static_cast<std::uint8_t>(UndoWriter::Mend);
  const std::size_t region_bytes =
      length > kRegionOffset + 1 ? length - kRegionOffset - 1 : 0;
  const std::size_t after_length = mend && region ? region_bytes : 0;
  const std::size_t whole = kJournalHead + (length > 0 ? length - 1 : 0) +
                            after_length + kChecksumBytes;
  const bool known_writer =
      mend ? head[10] == 0
           : head[9] == static_cast<std::uint8_t>(UndoWriter::Run) &&
                 (head[10] == static_cast<std::uint8_t>(Operation::Seal) ||
                  head[10] == static_cast<std::uint8_t>(Operation::Unseal));
  if (head[8] != kFormatVersion || !known_writer || region_bytes == 0 ||
      (fields & ~(kWritesVersion | kWritesState | kWritesRegion)) != 0 ||
      head[16] > 2 || bytes.size() != whole ||
      crc32_update(0, head, whole - kChecksumBytes) !=
          get_le(head + whole - kChecksumBytes, 4)) {
    return UndoKind::Damaged;
  }
  journal->writer = static_cast<UndoWriter>(head[9]);
  journal->operation = head[10];
  journal->version = (fields & kWritesVersion) != 0;
  journal->state = (fields & kWritesState) != 0;
  journal->region = region;
  journal->header_length = length;
  journal->identity_kind = head[16];
  journal->table = FileIdentity{get_le(head + 24, 8), get_le(head + 32, 8)};
  const unsigned char* before = head + kJournalHead;
  journal->before.assign(before, before + length - 1);
  journal->after = journal->before;
  if (journal->version) journal->after[kVersionOffset] = head[14];
  if (journal->state) journal->after[kStateOffset] = head[15];
  if (region) {
    unsigned char* out = journal->after.data() + kRegionOffset;
    const unsigned char* in = before + kRegionOffset;
    const auto count = static_cast<std::int32_t>(region_bytes);
    if (mend) {
      std::memcpy(out, before + length - 1, region_bytes);
    } else if (journal->operation ==
               static_cast<std::uint8_t>(Operation::Seal)) {
      seal_region(in, out, count);
    } else {
      unseal_region(in, out, count);
    }
  }
  return UndoKind::Journal;
}

namespace {

// How the bytes of `header` fit the journal, whatever file holds them.
UndoFit fit_by_bytes(const Journal& journal,
                     const std::vector<unsigned char>& header) {
  if (header.size() != journal.header_length) return UndoFit::NoFit;
  bool all_before = true;
  bool all_after = true;
  for (std::size_t i = 0; i < journal.before.size(); ++i) {
    if (written_by_others(i)) continue;
    const unsigned char byte = header[i];
    const bool before = byte == journal.before[i];
    const bool after = byte == journal.after[i];
    if (!written_by_writer(journal, i)) {
      if (!before) return UndoFit::NoFit;
      continue;
    }
    if (!before && !after) return UndoFit::NoFit;
    all_before = all_before && before;
    all_after = all_after && after;
  }
  // A writer whose writes change nothing leaves a table that is as after.
  if (all_after) return UndoFit::After;
  return all_before ? UndoFit::Before : UndoFit::Cut;
}

}  // namespace

UndoFit journal_fit(const Journal& journal,
                    const std::vector<unsigned char>& header,
                    const FileIdentity* table) {
  const UndoFit fit = fit_by_bytes(journal, header);
  const bool other_file = journal.identity_kind != 0 &&
                          journal.identity_kind == shared_identity_kind() &&
                          table != nullptr && !same_file(*table, journal.table);
  // A table cut by the journal's writer, copied with its journal (a
  // restore, a move to another disk), is still completed: no whole table
  // fits a journal as a cut of its run. A whole one is another file's.
  if (other_file && fit != UndoFit::Cut) return UndoFit::OtherFile;
  return fit;
}

bool table_identity(FileHandle table, FileIdentity* identity) {
  return shared_file_identity(table, identity);
}

std::vector<unsigned char> completed_header(
    const Journal& journal, const std::vector<unsigned char>& header) {
  std::vector<unsigned char> completed = header;
  for (std::size_t i = 0; i < journal.after.size() && i < header.size(); ++i) {
    if (written_by_writer(journal, i)) completed[i] = journal.after[i];
  }
  return completed;
}

UndoJudgement judge_undo(const std::vector<unsigned char>& header,
                         unsigned record_length,
                         const std::vector<unsigned char>& undo,
                         const FileIdentity* table) {
  UndoJudgement judged;
  judged.kind = parse_undo_file(undo, &judged.journal);
  if (judged.kind == UndoKind::Journal) {
    judged.fit = journal_fit(judged.journal, header, table);
    // The reading names the table as it is, with the header before as an
    // undo file of an earlier version would give it (a torn region is
    // named so); what completing the journal leaves is read apart.
    judged.reading =
        undo_fits(judged.fit)
            ? check_with_undo(header, record_length, judged.journal.before)
                  .reading
            : check_header(header, record_length);
    return judged;
  }
  if (judged.kind == UndoKind::Damaged) {
    judged.fit = UndoFit::Damaged;
    judged.reading = check_header(header, record_length);
    return judged;
  }
  // A bare former header, as 1.3.0 and 1.4.0 wrote: one of the full
  // length, or the start of the header as it is, may be one; anything
  // else is not.
  UndoReading earlier = check_with_undo(header, record_length, undo);
  judged.fit = earlier.fit;
  judged.reading = std::move(earlier.reading);
  const bool full_length = undo.size() + 1 == header.size();
  if (undo.empty() || (judged.fit == UndoFit::NoFit && !full_length)) {
    judged.fit = UndoFit::Foreign;
  }
  return judged;
}

bool undo_fits(UndoFit fit) {
  return fit == UndoFit::Before || fit == UndoFit::After || fit == UndoFit::Cut;
}

namespace {

// The bytes of a journal that are not the header's own: its head, and the
// checksum over the head and everything after it; and the spans that lay
// the whole out in order.
struct JournalBytes {
  unsigned char head[kJournalHead] = {};
  unsigned char checksum[kChecksumBytes] = {};
  ByteSpan spans[5] = {};
};

// Lays out the journal of `writes` on the header whose first 16 bytes are
// `fixed` and whose region is `length` bytes at `region`.
void build_journal(const UndoWrites& writes, const unsigned char* fixed,
                   const unsigned char* region, std::size_t length,
                   const FileIdentity* table, JournalBytes* out) {
  const bool mend_region = writes.writer == UndoWriter::Mend && writes.region;
  unsigned char* head = out->head;
  std::memcpy(head, kMark, sizeof kMark);
  head[8] = kFormatVersion;
  head[9] = static_cast<unsigned char>(writes.writer);
  head[10] = writes.operation;
  head[11] = static_cast<unsigned char>((writes.version ? kWritesVersion : 0) |
                                        (writes.state ? kWritesState : 0) |
                                        (writes.region ? kWritesRegion : 0));
  put_le(head + 12, kRegionOffset + length + 1, 2);
  head[14] = writes.version_after;
  head[15] = writes.state_after;
  if (table != nullptr) {
    head[16] = shared_identity_kind();
    put_le(head + 24, table->volume, 8);
    put_le(head + 32, table->file, 8);
  }
  std::uint32_t crc = crc32_update(0, head, kJournalHead);
  crc = crc32_update(crc, fixed, kRegionOffset);
  crc = crc32_update(crc, region, length);
  if (mend_region) crc = crc32_update(crc, writes.region_after, length);
  put_le(out->checksum, crc, 4);
  out->spans[0] = {head, kJournalHead};
  out->spans[1] = {fixed, kRegionOffset};
  out->spans[2] = {region, length};
  out->spans[3] = {writes.region_after, mend_region ? length : 0};
  out->spans[4] = {out->checksum, kChecksumBytes};
}

// What a failed publication of the journal at `undo_path` means for its
// writer, which has deleted whatever of it this writer made. A creation
// the system refused leaves nothing of this writer's: the writer goes on
// without an undo file only where the folder refuses new files by right;
// where something is there, or a look cannot tell (a share whose client
// does not yet see another's file refuses the creation too, or says it
// exists), it stops as for one found.
UndoWritten failure_of(const char* undo_path, const Status& written,
                       bool created) {
  if (created) return UndoWritten::Failed;
  const bool refused = written.result == Result::PermissionDenied ||
                       written.result == Result::Exists;
  if (!refused) return UndoWritten::Failed;
  const Presence presence = presence_at(undo_path);
  if (presence == Presence::Present || presence == Presence::Unknown ||
      written.result == Result::Exists) {
    return UndoWritten::Present;
  }
  if (presence == Presence::Absent && folder_refuses_creation(undo_path)) {
    return UndoWritten::NotHere;
  }
  return UndoWritten::Failed;
}

}  // namespace

UndoWritten write_undo_file(const char* undo_path, const UndoWrites& writes,
                            const unsigned char* fixed,
                            const unsigned char* region, std::size_t length,
                            const FileIdentity* table, FileIdentity* made,
                            int* os_code) {
  JournalBytes journal;
  build_journal(writes, fixed, region, length, table, &journal);
  bool created = false;
  *made = FileIdentity{0, 0};
  const Status written =
      publish_file_with(undo_path, journal.spans, 5, &created, made);
  *os_code = written.os_code;
  if (written.result == Result::Ok) return UndoWritten::Written;
  // What this writer made and could not finish is its own to delete; an
  // entry it did not make (another's, or one a share hides) never is.
  if (created) delete_undo(undo_path, made);
  return failure_of(undo_path, written, created);
}

bool found_own_journal(const UndoLook& look) {
  return look.found == UndoFile::Read &&
         look.judged.kind == UndoKind::Journal && undo_fits(look.judged.fit);
}

namespace {

// Judges what the look read at its path, `bytes`, against `header`.
void judge_look(FileHandle table, const std::vector<unsigned char>& header,
                const std::vector<unsigned char>& bytes, UndoLook* look) {
  look->judged.fit = UndoFit::NoFit;
  if (header.empty()) return;
  if (look->found == UndoFile::Absent) {
    look->judged.reading = check_header(header, record_length_of(header));
    return;
  }
  FileIdentity identity{};
  const bool identified = table_identity(table, &identity);
  look->judged = judge_undo(header, record_length_of(header), bytes,
                            identified ? &identity : nullptr);
  // A file that could not be read is judged as holding nothing, and fits
  // nothing.
  if (look->found == UndoFile::Unreadable) look->judged.fit = UndoFit::NoFit;
}

}  // namespace

UndoLook look_at_undo(const char* undo_path, FileHandle table,
                      const std::vector<unsigned char>& header) {
  UndoLook look;
  look.path = undo_path;
  std::vector<unsigned char> bytes;
  look.found = read_undo_file(look.path, &bytes);
  judge_look(table, header, bytes, &look);
  return look;
}

UndoLook read_undo_of(const char* undo_path, FileHandle table,
                      std::size_t header_length) {
  UndoLook look;
  look.path = undo_path;
  std::vector<unsigned char> bytes;
  look.found = read_undo_file(look.path, &bytes);
  look.judged.fit = UndoFit::NoFit;
  if (look.found != UndoFile::Read) return look;
  std::vector<unsigned char> header(header_length);
  if (read_at(table, 0, header.data(), header.size()).result != Result::Ok) {
    return look;
  }
  judge_look(table, header, bytes, &look);
  return look;
}

UndoLook look_at_carried(const char* carrier_path,
                         const std::vector<unsigned char>& bytes,
                         FileHandle table, std::size_t header_length) {
  UndoLook look;
  look.path = carrier_path;
  look.found = UndoFile::Read;
  look.judged.fit = UndoFit::NoFit;
  std::vector<unsigned char> header(header_length);
  if (read_at(table, 0, header.data(), header.size()).result != Result::Ok) {
    return look;
  }
  judge_look(table, header, bytes, &look);
  return look;
}

namespace {

// Writes `count` bytes into the carrier (see write_carried_journal) in one
// transfer.
Carried write_into_carrier(const char* carrier_path,
                           const FileIdentity& carrier,
                           const FileHandle* carrier_file, std::uint32_t offset,
                           const unsigned char* bytes, std::size_t count,
                           int* os_code) {
  if (carrier_file != nullptr) {
    // The descriptor keeps its file, so no other file can have its
    // identity while the path is looked at.
    if (!entry_is_file(carrier_path, carrier)) return Carried::NotOwn;
    const Status written = write_at(*carrier_file, offset, bytes, count);
    *os_code = written.os_code;
    return written.result == Result::Ok ? Carried::Written : Carried::Failed;
  }
  FileHandle file{};
  Status written = open_existing_shared(carrier_path, &file);
  *os_code = written.os_code;
  if (written.result != Result::Ok) {
    return presence_at(carrier_path) == Presence::Absent ? Carried::NotOwn
                                                         : Carried::Failed;
  }
  FileIdentity opened{};
  if (shared_file_identity(file, &opened) && !same_file(opened, carrier)) {
    close_file(file);
    return Carried::NotOwn;
  }
  written = write_at(file, offset, bytes, count);
  const Status closed = close_file(file);
  if (written.result == Result::Ok) written = closed;
  *os_code = written.os_code;
  return written.result == Result::Ok ? Carried::Written : Carried::Failed;
}

// The words of a run that makes its undo file at its path: a mark, the
// header length, the checksum of the bytes the journal holds before (the
// first 16 and the region), and the checksum of these 16 bytes.
constexpr unsigned char kMakingMark[8] = {'D', 'B', 'F', 'S',
                                          'M', 'A', 'K', 'E'};
constexpr std::size_t kMakingBytes = 20;

std::uint32_t before_checksum(const unsigned char* fixed,
                              const unsigned char* region, std::size_t length) {
  return crc32_update(crc32_update(0, fixed, kRegionOffset), region, length);
}

}  // namespace

Carried write_carried_journal(const char* carrier_path,
                              const FileIdentity& carrier,
                              const FileHandle* carrier_file,
                              std::uint32_t offset, const UndoWrites& writes,
                              const unsigned char* fixed,
                              const unsigned char* region, std::size_t length,
                              const FileIdentity* table, int* os_code) {
  JournalBytes journal;
  build_journal(writes, fixed, region, length, table, &journal);
  // One buffer, one transfer: a run killed in it leaves a journal whose
  // checksum fails, and the table unwritten. A carried journal is that of
  // a region within the first page (one that cannot tear), so the buffer
  // is on the stack.
  unsigned char
      bytes[kJournalHead + kRegionOffset + 2 * kPageBytes + kChecksumBytes];
  std::size_t count = 0;
  for (const ByteSpan& span : journal.spans) {
    if (span.count > sizeof bytes - count) {
      *os_code = 0;
      return Carried::Failed;
    }
    if (span.count > 0) std::memcpy(bytes + count, span.bytes, span.count);
    count += span.count;
  }
  return write_into_carrier(carrier_path, carrier, carrier_file, offset, bytes,
                            count, os_code);
}

Carried write_making_undo(const char* carrier_path, const FileIdentity& carrier,
                          const FileHandle* carrier_file, std::uint32_t offset,
                          std::uint32_t header_length,
                          const unsigned char* fixed,
                          const unsigned char* region, std::size_t length,
                          int* os_code) {
  unsigned char bytes[kMakingBytes];
  std::memcpy(bytes, kMakingMark, sizeof kMakingMark);
  put_le(bytes + 8, header_length, 4);
  put_le(bytes + 12, before_checksum(fixed, region, length), 4);
  put_le(bytes + 16, crc32_update(0, bytes, 16), 4);
  return write_into_carrier(carrier_path, carrier, carrier_file, offset, bytes,
                            sizeof bytes, os_code);
}

bool says_making_undo(const std::vector<unsigned char>& carried) {
  return carried.size() >= kMakingBytes &&
         std::memcmp(carried.data(), kMakingMark, sizeof kMakingMark) == 0 &&
         get_le(carried.data() + 16, 4) == crc32_update(0, carried.data(), 16);
}

bool undo_cut_in_making(const char* undo_path,
                        const std::vector<unsigned char>& carried,
                        FileHandle table, std::uint32_t header_length) {
  if (!says_making_undo(carried) ||
      get_le(carried.data() + 8, 4) != header_length ||
      !region_may_tear(header_length)) {
    return false;
  }
  std::vector<unsigned char> bytes;
  Journal journal;
  if (read_undo_file(undo_path, &bytes) != UndoFile::Read ||
      parse_undo_file(bytes, &journal) == UndoKind::Journal) {
    return false;
  }
  std::vector<unsigned char> header(header_length);
  if (read_at(table, 0, header.data(), header.size()).result != Result::Ok) {
    return false;
  }
  const std::size_t length = header_length - kRegionOffset - 1;
  return get_le(carried.data() + 12, 4) ==
         before_checksum(header.data(), header.data() + kRegionOffset, length);
}

bool look_for_undo(const char* table_path, FileHandle table,
                   const std::vector<unsigned char>& header, UndoLook* look) {
  if (!region_may_tear(static_cast<std::uint32_t>(header.size()))) {
    *look = UndoLook{};
    look->judged.fit = UndoFit::NoFit;
    look->judged.reading = check_header(header, record_length_of(header));
    return true;
  }
  // Versions before 1.7.0 named the undo file after the name given: one
  // that such a run left under a link's name is looked at first, as the
  // run meets it.
  const char* own = other_own_name(table_path);
  if (own != nullptr) {
    char* given = undo_path_with(table_path, nullptr);
    if (given == nullptr) return false;
    const Presence there = presence_at(given);
    if (there == Presence::Present || there == Presence::Unknown) {
      *look = look_at_undo(given, table, header);
      release_undo_path(given);
      return true;
    }
    release_undo_path(given);
  }
  char* undo_path = undo_path_with(table_path, own);
  if (undo_path == nullptr) return false;
  *look = look_at_undo(undo_path, table, header);
  release_undo_path(undo_path);
  return true;
}

Journal undoing(const Journal& journal) {
  Journal undone = journal;
  std::swap(undone.before, undone.after);
  return undone;
}

Completion complete_undo(const char* undo_path, const Journal& journal,
                         UndoFit fit, const char* table_path, FileHandle* table,
                         Result* reopened, Status* why) {
  // A journal whose writes are all made needs none.
  const bool written =
      fit == UndoFit::After || complete_journal(*table, journal);
  const bool closed = close_file(*table).result == Result::Ok;
  if (!written || !closed) return Completion::WriteFailed;
  *reopened = open_table(table_path, table);
  if (*reopened != Result::Ok) return Completion::NotReopened;
  // A journal carried in a flag file goes with its flag file.
  if (undo_path == nullptr) return Completion::Completed;
  return delete_undo(undo_path, nullptr, why) ? Completion::Completed
                                              : Completion::NotDeleted;
}

bool delete_undo(const char* undo_path, const FileIdentity* made, Status* why) {
  return made != nullptr ? delete_file_of(undo_path, *made, why)
                         : delete_file(undo_path, why);
}

OwnUndo delete_own_undo(const char* undo_path, const FileIdentity& made,
                        Status* why) {
  if (delete_undo(undo_path, &made, why)) return OwnUndo::Deleted;
  // Where the system gives no identity, only a path with nothing at it
  // shows that the file is no longer this writer's.
  const bool known = made.volume != 0 && made.file != 0;
  if (presence_at(undo_path) == Presence::Absent ||
      (known && !entry_is_file(undo_path, made))) {
    return OwnUndo::NoLongerOwn;
  }
  return OwnUndo::Stays;
}
