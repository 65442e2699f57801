// The undo file of a table, TABLE.undo: a journal that a writer whose
// region may tear (see region_may_tear) makes before its first write to the
// table. It says who writes, what it writes and what the header was, with
// a checksum, so that whoever finds it can complete the writes exactly,
// and so that no other file is ever taken for one. Its bytes (integers
// little-endian; the README has the same table):
//
//   offset  bytes  what
//   0       8      the mark "DBFSUNDO"
//   8       1      the format version, 1
//   9       1      the writer: 1 a run of dbfseal, 2 dbfseal-mend
//   10      1      a run's operation code (120 or 119); 0 for a mend
//   11      1      the fields written: 1 the version byte, 2 the state
//                  byte, 4 the region (from offset 16 to header length - 2)
//   12      2      the header length L
//   14      1      the version byte after the writes
//   15      1      the state byte after the writes
//   16      1      how the table file is identified: 0 not at all, 1 by
//                  device and inode, 2 by volume serial number and file
//                  index (Windows)
//   17      7      zeros
//   24      8      the volume (device) of the table file, plus 1 for kind 1
//   32      8      the file (inode, file index) of the table file
//   40      L - 1  the header before the writes, bytes 0 to L - 2
//   39 + L  R      a mend's region after its writes (R = L - 17 where the
//                  mend writes the region, else 0); a run's region after
//                  follows from its operation (the scrambler)
//   39+L+R  4      CRC-32 (as zlib's) of every byte before it
//
// This module owns the journal's whole life; the run, the mend and the
// inspector only call it. Who writes it: apply_operation (table_header.h)
// for a run of dbfseal, and dbfseal-mend before it writes to a table whose
// region may tear, each through write_undo_file, which makes it durable
// before the first write to the table, never over an existing entry.
// Who reads it: look_for_undo, for a run of dbfseal, which completes the
// writes of a journal that fits its table before its own operation;
// dbfseal-mend, which does the same; dbfseal-info, which names it. An undo
// file of 1.3.0 or 1.4.0 (a bare former header, no mark) both tools judge
// with the header check (check_with_undo); a run only stops at it.
// Who deletes it, always through delete_undo: write_undo_file, the file it
// made when writing it failed; the writer that made it, once its writes
// are durable and the table closed, and only while the entry is still the
// file it made; complete_undo, for whoever found a journal of this table,
// once its writes are durable and the table's close succeeded. An undo
// file of 1.3.0 or 1.4.0 is deleted only by dbfseal-mend, at its full
// length, where it fits and its work is done. Nothing else at the undo
// path is ever deleted or applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "header/header_check.h"
#include "platform/platform.h"

// The table path under the table file's own name (other_own_name: a
// symbolic link at its last component followed, a Windows short name made
// long, the trailing blanks and points that Windows drops taken away), so
// that every spelling that opens the table and every link to it reaches
// one undo file, with ".undo" appended. No flag path ends so (a flag
// path's last point is followed by "ccc"), so no presence test of any lock
// counts it. A new string to give back with release_undo_path, or null
// when no memory could be had. (A table with several hard links has no
// one own name: a run refuses to write its region where it would need an
// undo file; see apply_operation.)
char* undo_path_for(const char* table_path);

// As undo_path_for, for a caller that has asked other_own_name of
// `table_path` already: `own` is what it gave.
char* undo_path_with(const char* table_path, const char* own);

void release_undo_path(char* undo_path);

// What a look for an undo file found.
enum class UndoFile {
  Absent,      // nothing there; or the path is too long for any file
  Read,        // present, and its bytes (at most 131,200) are in `bytes`
  Unreadable,  // present (or the look could not tell), but not read
};

// Looks for the undo file at `undo_path` and reads it.
UndoFile read_undo_file(const std::string& undo_path,
                        std::vector<unsigned char>* bytes);

enum class UndoWriter : std::uint8_t { Run = 1, Mend = 2 };

// The fields a writer writes, and the bytes it writes to them. A run's
// region after follows from its operation; a mend gives its own.
struct UndoWrites {
  UndoWriter writer = UndoWriter::Run;
  std::uint8_t operation = 0;  // 120 or 119 for a run; 0 for a mend
  bool version = false;
  bool state = false;
  bool region = false;
  std::uint8_t version_after = 0;
  std::uint8_t state_after = 0;
  const unsigned char* region_after = nullptr;  // a mend's, where it writes
                                                // the region
};

// A journal read back: what its writer wrote, and the header before and
// after its writes (bytes 0 to header length - 2 each).
struct Journal {
  UndoWriter writer = UndoWriter::Run;
  std::uint8_t operation = 0;
  bool version = false;
  bool state = false;
  bool region = false;
  std::size_t header_length = 0;
  std::uint8_t identity_kind = 0;  // 0: the table file is not identified
  FileIdentity table = {};
  std::vector<unsigned char> before;
  std::vector<unsigned char> after;
};

// What the bytes at an undo path are.
enum class UndoKind {
  Journal,  // the mark, and a length and checksum that are right
  Damaged,  // the mark, but a wrong length or checksum
  Earlier,  // no mark: an undo file of 1.3.0 or 1.4.0, or not one at all
};

UndoKind parse_undo_file(const std::vector<unsigned char>& bytes,
                         Journal* journal);

// How a journal fits the header `header` (header length bytes) of a table
// whose shared identity is `table` (null where the system gives none that
// every client sees alike): NoFit where the header length differs, or a
// byte its writer writes is neither as before nor as after the writes, or
// any other byte it holds is not as before (the bytes that applications
// change, 1-7, 10-11 and 13-15, aside); else Before, After or Cut by the
// bytes its writer writes. Where the journal names another file of the
// same kind of identity, only a Cut stands (a torn table copied with its
// journal): anything else is OtherFile. The header check decides nothing.
UndoFit journal_fit(const Journal& journal,
                    const std::vector<unsigned char>& header,
                    const FileIdentity* table);

// The header `header` with the journal's writes made: what completing it
// leaves.
std::vector<unsigned char> completed_header(
    const Journal& journal, const std::vector<unsigned char>& header);

// What the file at a table's undo path says, for the tools that name it.
struct UndoJudgement {
  UndoKind kind = UndoKind::Earlier;
  UndoFit fit = UndoFit::Foreign;
  Journal journal;        // for UndoKind::Journal
  HeaderReading reading;  // the table's as it is: for a journal that
                          // fits and an undo file of an earlier version,
                          // as check_with_undo reads it with the header
                          // before; else check_header's
};

// Judges the bytes `undo` found at the undo path of the table whose header
// is `header` (and identity `table`, or null).
UndoJudgement judge_undo(const std::vector<unsigned char>& header,
                         unsigned record_length,
                         const std::vector<unsigned char>& undo,
                         const FileIdentity* table);

// Whether a fit names an undo file that is this table's (Before, After,
// Cut): one that may be completed and then deleted.
bool undo_fits(UndoFit fit);

// What a look at a table's undo file found: where it is, what is there and
// what it says of the table.
struct UndoLook {
  std::string path;  // empty where the region cannot tear: no undo file is
                     // kept for such a header, nor looked for
  UndoFile found = UndoFile::Absent;
  UndoJudgement judged;  // for Read; otherwise fit NoFit and the reading of
                         // the header alone
};

// Whether the look found a journal of this table, one to complete.
bool found_own_journal(const UndoLook& look);

// Reads the file at `undo_path` and judges it against `header` (every
// header byte) of the table open as `table`, whose shared identity the
// judgement takes. An empty `header` (one that could not be read) fits
// nothing.
UndoLook look_at_undo(const char* undo_path, FileHandle table,
                      const std::vector<unsigned char>& header);

// As look_at_undo, for a run that has read only the start of its table:
// the file at `undo_path` is read first, then the table's `header_length`
// header bytes, which fit nothing where they cannot be read.
UndoLook read_undo_of(const char* undo_path, FileHandle table,
                      std::size_t header_length);

// As look_at_undo, for a journal carried in another file (the flag file
// of a run whose header has no undo file kept): `bytes` are the journal's,
// read from `carrier_path`; the table's `header_length` header bytes are
// read here.
UndoLook look_at_carried(const char* carrier_path,
                         const std::vector<unsigned char>& bytes,
                         FileHandle table, std::size_t header_length);

// Writes the journal of `writes` (as write_undo_file lays it out) into the
// existing file at `carrier_path` at `offset`, in one transfer, while that
// entry is still the file `carrier` names (where the system gives an
// identity); not made durable. Where `carrier_file` is given (the
// carrier's own descriptor, still open) it is written through that, once
// the path is seen to name it still. For a run whose header has no undo file
// kept, into its own flag file before its first write to the table.
// NotOwn where the file is gone or another is there (a flag file deleted
// from outside): the writer goes on without it, as a run goes on without
// its lock. Failed, with the system's code in `os_code`, where it is there
// but could not be written.
enum class Carried { Written, NotOwn, Failed };
Carried write_carried_journal(const char* carrier_path,
                              const FileIdentity& carrier,
                              const FileHandle* carrier_file,
                              std::uint32_t offset, const UndoWrites& writes,
                              const unsigned char* fixed,
                              const unsigned char* region, std::size_t length,
                              const FileIdentity* table, int* os_code);

// Where a run makes its undo file at its path and then writes it (a share
// that makes no links), a kill between the two leaves a short file there.
// Before it makes it, such a run writes into its flag file at `offset`
// (as write_carried_journal) that it is making one: the header length and
// the checksum of the bytes its journal holds before (`fixed`, the first
// 16, and the `length` bytes of `region`).
Carried write_making_undo(const char* carrier_path, const FileIdentity& carrier,
                          const FileHandle* carrier_file, std::uint32_t offset,
                          std::uint32_t header_length,
                          const unsigned char* fixed,
                          const unsigned char* region, std::size_t length,
                          int* os_code);

// Whether `carried` (what a flag file holds after its record) is the words
// of write_making_undo, whole.
bool says_making_undo(const std::vector<unsigned char>& carried);

// Whether the file at `undo_path` is one that a run cut in its making left:
// `carried` (what the gone holder's flag file holds after its record) says
// that run was making its undo file, the file is no whole journal, and the
// table's bytes are still those that run read, so that it wrote nothing to
// the table. Such a file holds nothing the table needs; the run that took
// the flag file over deletes it.
bool undo_cut_in_making(const char* undo_path,
                        const std::vector<unsigned char>& carried,
                        FileHandle table, std::uint32_t header_length);

// As look_at_undo, for the undo path of the table at `table_path`, where
// the region of `header` may tear; elsewhere the look is empty, with the
// reading of the header alone. Through another name of the table, a file
// at the undo path of the name given (where versions before 1.7.0 kept
// it) is looked at first. False where no memory could be had for the
// path.
bool look_for_undo(const char* table_path, FileHandle table,
                   const std::vector<unsigned char>& header, UndoLook* look);

// A journal's writes undone: before and after swapped, for a mend that
// brings the table back to where the journal's writer found it.
Journal undoing(const Journal& journal);

// What became of completing a journal.
enum class Completion {
  Completed,    // every write made and durable, the close succeeded, the
                // table is open again and the undo file is deleted
  WriteFailed,  // a write, the flush or the close failed: the table may be
                // cut, it is closed, and the undo file stays
  NotReopened,  // the writes are durable, but the table could not be opened
                // again (`reopened` says why): the undo file stays
  NotDeleted,   // the writes are durable and the table is open again, but
                // the undo file could not be deleted
};

// Completes `journal`, which fits the table as `fit` (After: nothing left
// to write) and was found at `undo_path`: makes its writes to the table
// open as `*table`, makes them durable, closes the table (the close is
// where a network client reports writes it lost), opens it again at
// `table_path` for shared reading and writing, and only then deletes the
// undo file (none where `undo_path` is null: a journal carried in a flag
// file, which goes with it). Every caller completes so, in this order, so that
// no stop leaves a cut table without its journal. `why` takes the reason of a
// deletion that failed (NotDeleted).
Completion complete_undo(const char* undo_path, const Journal& journal,
                         UndoFit fit, const char* table_path, FileHandle* table,
                         Result* reopened, Status* why);

// Deletes the undo file at `undo_path`: with `made` (what write_undo_file
// made), only while the entry is still that file; without, whatever is
// there (a journal completed, an undo file of an earlier version whose
// work is done). True when it was deleted; where `why` is not null, the
// reason of a failure goes there.
bool delete_undo(const char* undo_path, const FileIdentity* made,
                 Status* why = nullptr);

// What became of the deletion of a writer's own undo file.
enum class OwnUndo {
  Deleted,
  Stays,        // it is still the writer's file, but could not be deleted
  NoLongerOwn,  // another completed it and deleted it, or put another file
                // at the path: the writer's flag file was taken over while
                // it wrote, and its writes may have come after another's
};

// Deletes the undo file at `undo_path` that this writer made (`made`, from
// write_undo_file), only while the entry is still that file. `why` takes
// the reason where it Stays.
OwnUndo delete_own_undo(const char* undo_path, const FileIdentity& made,
                        Status* why);

// What became of writing an undo file.
enum class UndoWritten {
  Written,  // every byte is in the new file, durable, and its close
            // succeeded
  NotHere,  // the folder does not let it be made (no right to create
            // files there, a read-only file system, or a path too long
            // for any file): the writer goes on without it, as a run
            // goes on without its flag file
  Present,  // the creation was refused and something is at the path, or a
            // look cannot tell (a share whose client does not yet see
            // another's file): the writer stops as for an undo file found
  Failed,   // it could not be made or written (a full disk); what this
            // writer made of it is deleted again
};

// Writes the journal of `writes` to a new file at `undo_path`: the header
// before, `fixed` (its first 16 bytes) and `length` bytes of `region` from
// where they are, in one transfer where the system allows, made durable.
// `table` is the table file's shared identity (table_identity), or null.
// The identity of the file made goes to `made` (for delete_undo), the
// system's error code of a failure to `os_code`.
UndoWritten write_undo_file(const char* undo_path, const UndoWrites& writes,
                            const unsigned char* fixed,
                            const unsigned char* region, std::size_t length,
                            const FileIdentity* table, FileIdentity* made,
                            int* os_code);

// The identity of the open table file that a journal records, where the
// system gives one that every client sees alike.
bool table_identity(FileHandle table, FileIdentity* identity);
