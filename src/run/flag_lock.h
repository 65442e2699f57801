// The flag-file lock that serialises runs on one table. The flag file is an
// empty file beside the table whose presence alone means that a run is
// working on it; whoever deletes it lets the next run in. Calling order:
//
//   flag_path_for(table path) -> acquire_flag -> (work on the table)
//   -> release_flag, exactly once, at whichever end the run takes, with
//   what acquire_flag returned -> release_flag_path.
#pragma once

#include "platform/platform.h"

// Derives the flag path from the table path: the copy starts at the
// character before the last colon (the drive letter) or, with no such
// character, at the start; the three characters after the copy's last point
// become "ccc", and "c" is appended up to three where fewer follow; a copy
// without a point gets ".ccc" appended. Pure computation. Returns a new
// string to give back with release_flag_path, or null when no memory could
// be had.
char* flag_path_for(const char* table_path);

void release_flag_path(char* flag_path);

// The folder that holds the flag file, as a new string to give back with
// release_flag_path: the flag path up to its last separator (kept for a
// root such as "D:\\" or "/"), the drive alone for "D:T.ccc", or "." for
// a bare name. Null when no memory could be had.
char* flag_folder_for(const char* flag_path);

// True when the two paths are one text but for the letter case of ASCII
// letters. Pure computation.
bool names_match_ignoring_case(const char* a, const char* b);

// For two paths that match ignoring case but differ: a third spelling of
// the same name, which differs from both only in the case of letters of the
// path component where they differ. Returns a new string to give back with
// release_flag_path, or null when there is no such letter or no memory.
char* third_spelling(const char* flag_path, const char* table_path);

// True when the flag path names the table itself, so that a run would wait
// on its own table. Asks the file system: the same text, or one file under
// both paths, or, for names that match ignoring case, a system or folder
// that looks names up without regard to case (a third spelling of the name
// is found too). A flag path that names another file or nothing is not the
// table.
bool flag_path_names_table(const char* flag_path, const char* table_path);

// Waits, with no limit, while a flag file that counts is present at
// `flag_path`, then creates it, the test for an existing entry and the
// creation being one step. The wait yields for its first moments, then
// sleeps between tests, waking early when the folder reports a change.
// After a failed creation, whatever the error, the flag path is looked at:
// a flag file that counts means another run holds the lock (wait again); a
// directory means the lock cannot be had (go on without it); nothing
// visible is tried again for a short while, and for as long as the creation
// says "exists", before the run goes on without the lock, unreported.
//
// Returns the watch that a wait set up on the folder, for release_flag to
// close once the flag file is deleted: closing a watch can take the system
// milliseconds, which must not lengthen the time the lock is held.
struct FlagWatch {
  bool watched;
  FolderWatch watch;
};
FlagWatch acquire_flag(const char* flag_path);

// Deletes the flag file, then closes the folder watch of the wait. With
// `report_failure` set, a failed deletion shows FlagNotDeleted and pauses.
// Returns true when the flag file was deleted.
bool release_flag(const char* flag_path, FlagWatch* watch, bool report_failure);
