/*
 * Turns a run's identity into the fixed-layout bytes at the head of a flag file, and back, and
 * judges from them whether the holder still lives. build_flag_record lays out the bytes; on the
 * way back, read_flag_file fetches them, parse_flag_record checks and splits them, and
 * holder_state weighs the result against the asking process. Doubt leads to an answer other than
 * Gone, since that answer lets another run take the lock over. The record's checksum also names
 * the takeover file, so runs that read the same record arrive at the same path.
 */
#include "run/flag_record.h"

#include <cstdio>
#include <cstring>

#include "header/crc32.h"
#include "platform/platform.h"

namespace {

constexpr unsigned char kMark[8] = {'D', 'B', 'F', 'S', 'F', 'L', 'A', 'G'};
constexpr unsigned char kFormatVersion = 1;
constexpr std::size_t kTookOverOffset = 144;
// The checksum covers the bytes before it, 0 to 155, and so not the journal behind the record: a
// change to the journal leaves the checksum, and the takeover path made from it, as they were.
constexpr std::size_t kChecksumOffset = 156;
// Past the longest journal a flag file carries (a 4,097-byte header's):
// what is read beyond it is no journal of a flag file.
constexpr std::uint64_t kMostRead = 8192;
// Where two boots' beginnings differ by less than this, they are taken for
// one (the beginning is worked out from two clocks, and Windows gives no
// identity of a boot).
constexpr std::uint64_t kBootSlackSeconds = 120;

// Lowest byte first, whatever the machine's own order: 0x0102 in 2 bytes is stored as 02 01.
void put_le(unsigned char* at, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    at[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::uint64_t get_le(const unsigned char* at, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = bytes; i-- > 0;) value = value << 8 | at[i];
  return value;
}

bool all_zeros(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// An all-zero machine identity matches nothing, not even itself: with the host name alone to go
// by, two machines of one name would pass for one.
bool same_host(const ProcessIdentity& a, const ProcessIdentity& b) {
  return std::strcmp(a.host, b.host) == 0 &&
         std::memcmp(a.machine, b.machine, sizeof a.machine) == 0 &&
         !all_zeros(a.machine, sizeof a.machine);
}

// The smaller is taken from the larger, as an unsigned difference below zero would wrap to a huge
// number.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

std::vector<unsigned char> build_flag_record(FlagHolder holder,
                                             std::uint8_t operation,
                                             const ProcessIdentity& process,
                                             std::uint64_t made,
                                             std::uint32_t took_over) {
  // The 8 bytes past the record stay zero; parse_flag_record hands them back as the start of the
  // journal.
  std::vector<unsigned char> bytes(kFlagRecordBytes + 8, 0);
  unsigned char* at = bytes.data();
  std::memcpy(at, kMark, sizeof kMark);
  at[8] = kFormatVersion;
  at[9] = static_cast<unsigned char>(holder);
  at[10] = operation;
  put_le(at + 12, process.process, 4);
  put_le(at + 16, process.started, 8);
  put_le(at + 24, process.process_space, 8);
  std::memcpy(at + 32, process.boot, 16);
  std::memcpy(at + 48, process.machine, 16);
  put_le(at + 64, process.boot_started, 8);
  put_le(at + 72, made, 8);
  // The last byte of the host field is left zero, which parse_flag_record insists on.
  std::memcpy(at + 80, process.host, sizeof process.host - 1);
  put_le(at + kTookOverOffset, took_over, 4);
  // Must come after the other fields are in place, since it sums them.
  put_le(at + kChecksumOffset, crc32_update(0, at, kChecksumOffset), 4);
  return bytes;
}

FlagKind parse_flag_record(const std::vector<unsigned char>& bytes,
                           FlagRecord* record) {
  *record = FlagRecord{};
  // The size is tested first, so that the fixed offsets read below lie inside the buffer.
  if (bytes.size() < kFlagRecordBytes ||
      std::memcmp(bytes.data(), kMark, sizeof kMark) != 0) {
    return FlagKind::NoRecord;
  }
  const unsigned char* at = bytes.data();
  const auto checksum =
      static_cast<std::uint32_t>(get_le(at + kChecksumOffset, 4));
  // The holder must be 1 to 3 before it is cast to FlagHolder, and the host's last byte zero, so
  // that strcmp in same_host stops inside the field.
  if (checksum != crc32_update(0, at, kChecksumOffset) ||
      at[8] != kFormatVersion || at[9] < 1 || at[9] > 3 || at[80 + 63] != 0) {
    return FlagKind::NoRecord;
  }
  record->holder = static_cast<FlagHolder>(at[9]);
  record->operation = at[10];
  record->process.process = static_cast<std::uint32_t>(get_le(at + 12, 4));
  record->process.started = get_le(at + 16, 8);
  record->process.process_space = get_le(at + 24, 8);
  std::memcpy(record->process.boot, at + 32, 16);
  std::memcpy(record->process.machine, at + 48, 16);
  record->process.boot_started = get_le(at + 64, 8);
  record->made = get_le(at + 72, 8);
  std::memcpy(record->process.host, at + 80, 64);
  record->took_over =
      static_cast<std::uint32_t>(get_le(at + kTookOverOffset, 4));
  record->checksum = checksum;
  record->journal.assign(bytes.begin() + kFlagRecordBytes, bytes.end());
  return FlagKind::Record;
}

// An empty file reads as true with no bytes, which then parses as NoRecord; false means that it
// could not be opened or read, and `bytes` is then not to be used.
bool read_flag_file(const char* path, std::vector<unsigned char>* bytes) {
  FileHandle file{};
  if (open_existing_read_only(path, &file).result != Result::Ok) return false;
  bytes->resize(
      static_cast<std::size_t>(file.size < kMostRead ? file.size : kMostRead));
  const bool read =
      bytes->empty() ||
      read_at(file, 0, bytes->data(), bytes->size()).result == Result::Ok;
  close_file(file);
  return read;
}

HolderState holder_state(const FlagRecord& record, const ProcessIdentity& me) {
  const ProcessIdentity& holder = record.process;
  if (!same_host(holder, me)) return HolderState::OtherHost;
  // Another boot of this host, where the holder's record was made before
  // this boot began: a machine cloned from this one, which shares its
  // names and may share its folders, made its record while it ran, after
  // this boot began.
  const bool boots_known = !all_zeros(holder.boot, sizeof holder.boot) &&
                           !all_zeros(me.boot, sizeof me.boot);
  const bool other_boot =
      boots_known
          ? std::memcmp(holder.boot, me.boot, sizeof me.boot) != 0
          : distance(holder.boot_started, me.boot_started) > kBootSlackSeconds;
  if (other_boot) {
    // With this boot begun at second 10,000, a record made at 9,800 gives 9,920 and its holder is
    // gone; one made at 9,900 gives 10,020, too close to tell.
    return record.made + kBootSlackSeconds < me.boot_started
               ? HolderState::Gone
               : HolderState::Unknown;
  }
  // A process number has meaning only within its own process space, so looking it up from another
  // could find a stranger or nothing.
  if (holder.process_space != me.process_space) return HolderState::Unknown;
  if (holder.process == me.process && holder.started == me.started) {
    return HolderState::Alive;
  }
  switch (process_life(holder.process, holder.started)) {
    case ProcessLife::Gone:
      return HolderState::Gone;
    case ProcessLife::Alive:
      return HolderState::Alive;
    case ProcessLife::Unknown:
      break;
  }
  return HolderState::Unknown;
}

char* takeover_path_for(const char* flag_path, std::uint32_t checksum) {
  const std::size_t length = std::strlen(flag_path);
  // sizeof counts the terminating zero, so the size is exact: a point, eight hex digits, ".take"
  // and the end. Checksum 0x1A2B for "T.ccc" gives "T.ccc.00001a2b.take".
  const std::size_t size = length + sizeof ".XXXXXXXX.take";
  char* path = static_cast<char*>(allocate_memory(size));
  if (path == nullptr) return nullptr;
  static_cast<void>(std::snprintf(path, size, "%s.%08lx.take", flag_path,
                                  static_cast<unsigned long>(checksum)));
  return path;
}
