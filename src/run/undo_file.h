// The undo file of a table: where a run whose region may tear (see
// region_may_tear) keeps the header as it was, bytes 0 to header length - 2,
// while it writes, so that a region write cut part-way can be undone. The
// run creates it before its first write to the table and deletes it once
// the table's close has succeeded; while it is there, runs on the table
// write nothing, and dbfseal-mend reads it.
#pragma once

#include <string>
#include <vector>

// The table path with ".undo" appended. No flag path ends so (a flag
// path's last point is followed by "ccc"), so no presence test of any lock
// counts it. A new string to give back with release_flag_path, or null when
// no memory could be had.
char* undo_path_for(const char* table_path);

// What a look for an undo file found.
enum class UndoFile {
  Absent,
  Read,        // present, and its bytes (at most 65535) are in `bytes`
  Unreadable,  // present (or the look could not tell), but not read
};

// Looks for the undo file at `undo_path` and reads it.
UndoFile read_undo_file(const std::string& undo_path,
                        std::vector<unsigned char>* bytes);
