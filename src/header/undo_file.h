// The undo file of a table, TABLE.undo: where a run whose region may tear
// (see region_may_tear) keeps the header as it was, bytes 0 to header
// length - 2, while it writes, so that a region write cut part-way can be
// undone. Its bytes are judged against a table's header by check_with_undo
// (header_check.h).
//
// Who writes it: apply_operation (table_header.h), for a run of dbfseal,
// before its first write to the table; and dbfseal-mend (keep_own_undo),
// before it writes a region that may tear where no undo file that covers
// the write is there. Each makes it durable first, never over an existing
// entry.
// Who reads it: a run of dbfseal looks only whether one is there (while one
// is, runs write nothing to the table); dbfseal-info and dbfseal-mend read
// its bytes, and the header check judges them (check_with_undo).
// Who may delete it: write_undo_file itself, the file it created when its
// write failed; the run that wrote it, once its writes are durable and the
// table's close has succeeded; and dbfseal-mend: the one it found, once
// the table is whole and that file has done its work; one it found whose
// writer was cut off while writing it (partial), before it makes its own;
// and its own, once its writes are durable and the table is closed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

// The table path as the system resolves it (without the trailing blanks
// and points that Windows drops from its last component, so that every
// spelling that opens the table and shares its flag file reaches one undo
// file) with ".undo" appended. No flag path ends so (a flag path's last
// point is followed by "ccc"), so no presence test of any lock counts it.
// A new string to give back with release_undo_path, or null when no memory
// could be had.
char* undo_path_for(const char* table_path);

void release_undo_path(char* undo_path);

// What a look for an undo file found.
enum class UndoFile {
  Absent,      // nothing there; or the path is too long for any file
  Read,        // present, and its bytes (at most 65535) are in `bytes`
  Unreadable,  // present (or the look could not tell), but not read
};

// Looks for the undo file at `undo_path` and reads it.
UndoFile read_undo_file(const std::string& undo_path,
                        std::vector<unsigned char>* bytes);

// What became of writing an undo file.
enum class UndoWritten {
  Written,  // every byte is in the new file, and its close succeeded
  NotHere,  // the folder does not let it be made (no right to create
            // files there, a read-only file system, or a path too long
            // for any file): the writer goes on without it, as a run
            // goes on without its flag file
  Failed,   // it could not be made or written (a full disk, an entry
            // already there); what was made of it is deleted again
};

// Writes the header as it is before a run (or a mend) to a new file at
// `undo_path`: the 16 fixed bytes `fixed` (the start of the header), then
// `length` bytes of `region`, the region as it is read from the table,
// from where they are, in one transfer where the system allows. The
// system's error code of a failure goes to `os_code`.
UndoWritten write_undo_file(const char* undo_path, const unsigned char* fixed,
                            const unsigned char* region, std::size_t length,
                            int* os_code);
