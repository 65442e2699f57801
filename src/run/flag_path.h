// The flag path of a table and the rule that a table may not be its own
// flag file. Pure computation on path text, but
// for the own-flag rule, which asks the file system.
#pragma once

// Derives the flag path from the table path as the system resolves it
// (resolved_length: on Windows without the trailing blanks and points of
// its last component): the copy starts at the character before the last
// colon (the drive letter) or, with no such character, at the start; the
// three characters after the copy's last point become "ccc", and "c" is
// appended up to three where fewer follow; a copy without a point gets
// ".ccc" appended. A character is a code point of the UTF-8 text (on
// Windows the name's Unicode form), so "T.ДБФ" gives "T.ccc"; what follows
// the three stays as it is. Pure computation, by the system's rules for
// names.
// Returns a new string to give back with release_flag_path, or null when
// no memory could be had.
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
