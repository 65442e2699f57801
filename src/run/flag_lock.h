// The flag-file lock that serialises runs on one table. The flag file is an
// empty file beside the table whose presence alone means that a run is
// working on it; whoever deletes it lets the next run in. Calling order:
//
//   flag_path_for(table path) -> acquire_flag -> (work on the table)
//   -> release_flag, exactly once, at whichever end the run takes, with
//   what acquire_flag returned (unless it refused the table as its own
//   flag file) -> release_flag_path.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "run/flag_path.h"

// Waits, with no limit, while a flag file that counts is present at
// `flag_path`, then creates it, the test for an existing entry and the
// creation being one step. The wait yields for its first moments, then
// sleeps between tests, waking early when the folder reports a change;
// where the folder cannot be watched (a network share), the sleeps grow
// after the first second, so that a long wait costs the server a few
// looks a second. After a failed creation, whatever the error, the flag
// path is looked at: a flag file that counts means another run holds the
// lock (wait again); a directory means the lock cannot be had (go on
// without it); nothing visible is tried again for a short while, and for
// as long as the creation says "exists", before the run goes on without
// the lock, unreported.
//
// The first time an entry is found at the flag path, it is asked whether
// that entry is the table itself (flag_path_names_table): then nothing is
// created and `own_table` is set. With nothing at the flag path, the one
// look says all.
//
// Returns the watch that a wait set up on the folder, for release_flag to
// close once the flag file is deleted: closing a watch can take the system
// milliseconds, which must not lengthen the time the lock is held; and
// whether the run created the flag file (it goes on without the lock where
// it could not).
//
// With `give_up_after` milliseconds other than 0 the wait is bounded: a
// flag file that is still present then makes it return without creating
// anything, with `gave_up` set (dbfseal itself waits without limit). With
// `tell_after` other than 0, a wait that lasts that long says once, on
// standard error, which flag file holds it (dbfseal does so where a person
// watches standard error).
struct FlagWatch {
  bool watched;
  FolderWatch watch;
  bool created;
  bool gave_up;
};
FlagWatch acquire_flag(const char* flag_path, const char* table_path,
                       bool* own_table, std::uint64_t give_up_after = 0,
                       std::uint64_t tell_after = 0);

// The pace of a wait where the folder cannot be watched (a network share),
// as pure functions of what the run has seen, for the lock and its tests.
//
// Whether a look that found `entry` with `stamp` tells of a hand-over of
// the lock since the last look, which found a flag file with stamp `last`
// (`stamped`) or none: a flag file with another stamp, or none at all (a
// creation lost to another run follows one).
bool look_tells_of_hand_over(bool stamped, const EntryStamp& last,
                             PathEntry entry, const EntryStamp& stamp);

// The longest sleep, in milliseconds, between two looks of a run that has
// waited `waited` ms, the last hand-over `stayed` ms ago (one flag file
// has stayed that long): 8 ms while the lock changes hands, halved for
// each 250 ms the run has waited, down to 1 ms, so that the runs that
// waited longest look most often; 8 ms again once one flag file has stayed
// 250 ms; 200 ms once it has stayed a second, so that a run behind a
// left-behind flag file costs the server a few looks a second.
unsigned polling_cap(std::uint64_t waited, std::uint64_t stayed);

// Deletes the flag file, then closes the folder watch of the wait. Returns
// true when the flag file was deleted; what a failure means to its caller
// is the caller's to say (dbfseal shows FlagNotDeleted at a normal end).
bool release_flag(const char* flag_path, FlagWatch* watch);
