// The record a flag file of dbfseal carries: who holds the lock and what
// its run is doing, so that a later run can tell a holder that is gone
// (killed, or its machine restarted) from one that works, and complete the
// gone holder's writes. Presence alone is still the lock: a flag file of
// any size, or none of these bytes (another program's, an earlier
// version's, a person's), holds runs off as ever.
//
// Its bytes (integers little-endian; the README has the same table):
//
//   offset  bytes  what
//   0       8      the mark "DBFSFLAG"
//   8       1      the format version, 1
//   9       1      the holder: 1 a run of dbfseal, 2 dbfseal-mend, 3 a run
//                  or mend taking over the flag file of a holder that is
//                  gone (a takeover file, FLAG.XXXXXXXX.take)
//   10      1      a run's operation code (120 or 119); 0 otherwise
//   11      1      zero
//   12      4      the holder's process number
//   16      8      when the process started: clock ticks since boot
//                  (Linux), a FILETIME (Windows)
//   24      8      the process-number namespace (Linux: its inode; else 0)
//   32      16     the boot (Linux boot_id; zeros on Windows)
//   48      16     the machine (/etc/machine-id; MachineGuid on Windows)
//   64      8      when the boot began, Unix seconds
//   72      8      when the record was made, Unix seconds
//   80      64     the host name, UTF-8, padded with zeros
//   144     4      for a record that a run wrote over the one of a holder
//                  that it took over: that record's checksum, whose
//                  takeover files it deletes next (so that the run that
//                  takes this record over deletes those a cut left);
//                  zero otherwise
//   148     8      zeros
//   156     4      CRC-32 (as zlib's) of bytes 0 to 155
//   160     ...    for a run whose header has no undo file kept (up to
//                  4,097 bytes), once it has read the header and before
//                  its first write: its journal, the bytes an undo file
//                  would hold (undo_file.h); else nothing, or zeros
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

constexpr std::size_t kFlagRecordBytes = 160;

// Where a run's journal goes in its flag file.
constexpr std::uint32_t kFlagJournalOffset = kFlagRecordBytes;

enum class FlagHolder : std::uint8_t { Run = 1, Mend = 2, TakingOver = 3 };

struct FlagRecord {
  FlagHolder holder = FlagHolder::Run;
  std::uint8_t operation = 0;
  ProcessIdentity process;
  std::uint64_t made = 0;       // Unix seconds
  std::uint32_t took_over = 0;  // the checksum at offset 144
  std::uint32_t checksum = 0;
  // The journal at kFlagJournalOffset, as read (empty where none).
  std::vector<unsigned char> journal;
};

// The record's first kFlagRecordBytes bytes, followed by eight zeros, so
// that a journal a former holder left after them no longer reads as one.
// `took_over` is the checksum of the record it is written over, where a
// run took that one over; else 0.
std::vector<unsigned char> build_flag_record(FlagHolder holder,
                                             std::uint8_t operation,
                                             const ProcessIdentity& process,
                                             std::uint64_t made,
                                             std::uint32_t took_over = 0);

// What the bytes of a flag file are.
enum class FlagKind {
  Record,    // the mark and a checksum that is right
  NoRecord,  // anything else (empty, another program's, cut short)
};

FlagKind parse_flag_record(const std::vector<unsigned char>& bytes,
                           FlagRecord* record);

// Reads the file at `path`, up to the longest record with a journal. False
// where it cannot be read (gone, or refused).
bool read_flag_file(const char* path, std::vector<unsigned char>* bytes);

// What can be told of the holder that a record names.
enum class HolderState {
  Gone,       // on this host: another boot, or its process is no more
  Alive,      // that very process runs (a paused one too)
  OtherHost,  // another host, or one whose identity differs
  Unknown,    // this host, but the system cannot tell (another namespace,
              // a process of another user the system will not show)
};

// Judges the holder `record` names, as the process `me` sees it.
HolderState holder_state(const FlagRecord& record, const ProcessIdentity& me);

// The path of the takeover file for the record whose checksum is
// `checksum`, beside `flag_path`: FLAG.XXXXXXXX.take. A new string to give
// back with release_memory, or null.
char* takeover_path_for(const char* flag_path, std::uint32_t checksum);
