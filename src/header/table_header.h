// The table header fields that dbfseal reads and writes, the seal states of
// a table, and the exact order of the reads and writes on the table file.
//
// A table's header (dBASE layout) holds at offset 0 the version byte, at
// offset 8 the header length (16 bits, little-endian, terminator included)
// and, at offset 12, in bytes the format reserves and its writers fill
// with 0, the state byte. The sealed region runs from offset 16 to offset
// header length - 2: the last header byte is never touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header/scrambler.h"
#include "platform/platform.h"

// The operation code of a run. Any 32-bit value may stand here; only these
// two do anything.
enum class Operation : std::int32_t {
  Seal = 120,
  Unseal = 119,
};

// The value of the state byte. Any byte value may stand here; a table whose
// state byte is neither of these is never changed.
enum class SealState : std::uint8_t {
  Open = 0,
  Sealed = 1,
};

constexpr std::uint32_t kVersionOffset = 0;
constexpr std::uint32_t kHeaderLengthOffset = 8;
constexpr std::uint32_t kStateOffset = 12;
constexpr std::uint32_t kRegionOffset = 16;

// The bytes of the fixed header that programs which write the table change
// on their own: the date of the last update and the record count (1-7),
// the record length (10-11), and 13-15. What a header was before a run,
// or is now, is never judged on them.
constexpr bool written_by_others(std::size_t offset) {
  return (offset >= 1 && offset <= 7) || offset == 10 || offset == 11 ||
         (offset >= 13 && offset < kRegionOffset);
}

// How much of the start of a table the first read asks for (no more than
// the file holds): the fixed header and, for a header of up to this many
// bytes, the whole region with it, so that on a share one round trip reads
// all a run needs.
constexpr std::size_t kFirstReadBytes = 4096;

// The values read from one table during one run, and the bytes of the
// first read.
struct TableHeader {
  std::uint8_t version;
  std::uint16_t header_length;
  SealState state;
  bool state_read;         // false when the file ends before the state byte
  std::size_t first_read;  // bytes of `first` that were read
  unsigned char first[kFirstReadBytes];
};

// The size of the sealed region: the header length less 17, negative for a
// damaged header shorter than that.
std::int32_t region_length(const TableHeader& header);

// The bytes of a page: a write that stays within one is not cut in part by
// a kill, a full disk or a dropped share.
constexpr std::size_t kPageBytes = 4096;

// True when the region of a header of `header_length` bytes reaches past
// the first page of the file, so that a write of it can be cut part-way
// and leave the first bytes in one form and the rest in the other.
bool region_may_tear(std::uint32_t header_length);

// Whether the table file at `path`, looked at before the run holds its
// lock, has a header whose region may tear (region_may_tear): a file no
// longer than a page has none, and is not opened; a longer one's header
// length is read (a look, which the fault hook does not count). False
// where it cannot be read.
// Only a choice of how durably to take the lock rests on it: the run
// reads the header again under the lock.
bool header_may_tear_at(const char* path);

// Opens the existing table file at `path` for shared reading and writing.
// Result::Ok, Result::PermissionDenied (the system refused access; a path
// that is not a regular file is refused the same way) or
// Result::OtherFailure.
Result open_table(const char* path, FileHandle* table);

// Reads the start of the table in one transfer (on a network share each
// transfer is a round trip), up to kFirstReadBytes: the version byte, the
// header length and, where the file holds it, the state byte, and as much
// of the region as that read holds. Returns false when the version byte or
// the header length could not be read in full, as a file under 10 bytes.
bool read_table_header(FileHandle table, TableHeader* header);

// Takes the state byte that read_table_header read, after the working
// buffers are obtained. Returns false when the file ended before it (a file
// of 10 to 12 bytes).
bool read_seal_state(TableHeader* header);

// What apply_operation did to the table.
enum class Applied {
  Unchanged,    // the operation does not apply: nothing read or written
  Written,      // the region was read and every write made in full
  ReadFailed,   // the region could not be read in full: nothing written
  WriteFailed,  // a write failed or came up short: the writes before it
                // stand, so the table may be left half-written
  UndoFailed,   // the undo file could not be made: nothing written to the
                // table
  UndoPresent,  // its creation was refused with something at the undo path
                // (or a look that cannot tell): nothing written
};

// The undo file of a run whose region may tear: where it goes, and what
// became of it.
struct UndoKeeping {
  const char* path = nullptr;  // null where the region cannot tear
  bool kept = false;         // made and written: the caller deletes it once the
                             // table's close has succeeded, with delete_file_of
  FileIdentity made = {};    // the file made, as the system identifies it
  int os_code = 0;           // the system's reason, for Applied::UndoFailed
  bool other_names = false;  // for Applied::UndoFailed: the table file has
                             // other names (hard links), under which runs
                             // would not find its undo file
  // The run's flag file (`carrier` as made), which carries at
  // `carrier_offset` the run's journal where no undo file is kept; null
  // where there is none (a run without its lock, or a flag file made
  // without a record).
  const char* carrier_path = nullptr;
  FileIdentity carrier = {};
  // The carrier's own descriptor, where it is still open (else null): the
  // journal is written through it, once the path is seen to name it still.
  const FileHandle* carrier_file = nullptr;
  // With an undo file at `path` that is made at its path and then written
  // (a share that makes no links): the carrier says first that the run is
  // making it (write_making_undo), so that a run that takes over after a
  // kill between the two may delete the short file.
  bool tell_making = false;
  std::uint32_t carrier_offset = 0;
};

// Seals an open table for Operation::Seal, unseals a sealed one for
// Operation::Unseal, and writes nothing in every other case. When the
// operation applies, the whole region is in buffers.input before the
// first byte is written (taken from the first read where it holds it, else
// read from the table); then the version byte, the state byte and the
// transformed region are written, in that order. Nothing is written after
// the first failure.
//
// With an undo path (for a region that may tear), the run's journal (the
// header as it was, bytes 0 to header length - 2, and the operation) is
// first written to a new file there (undo_file.h) and made durable, so that
// a run cut part-way can be completed; after the writes the table is made
// durable too,
// before its undo file may go (a failure of that is WriteFailed). Where the
// folder does not let it be made, the run goes on without it (`kept` stays
// false); any other failure to make it writes nothing to the table, and so
// does a table file with several hard links (`other_names`). Without an
// undo path, the journal goes into the carrier, where there is one, before
// the first write (not made durable: a kill, not a power cut, is what it
// serves); a failure of that writes nothing to the table (UndoFailed).
Applied apply_operation(FileHandle table, Operation operation,
                        const TableHeader& header, const RegionBuffers& buffers,
                        UndoKeeping* undo);
