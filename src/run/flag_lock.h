// The flag-file lock that serialises runs on one table. The flag file is a
// file beside the table whose presence alone means that a run is working
// on it (it carries the record of that run, flag_record.h, but a file
// without one holds runs off as well); whoever deletes it lets the next
// run in. Calling order:
//
//   flag_path_for(table path) -> acquire_flag -> (work on the table)
//   -> release_flag, exactly once, at whichever end the run takes, with
//   what acquire_flag returned (unless it refused the table as its own
//   flag file) -> release_flag_path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "run/flag_path.h"
#include "run/flag_record.h"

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
//
// The flag file is made with the record of its run (flag_record.h), whole
// before it is named, and never replaces an entry; where the record cannot
// be made (no identity of this process), or the system cannot make a
// file whole before naming it, it is created and the record written at
// once. A waiting run reads the record of the flag file that holds it off:
// where it names a holder that is gone (holder_state), and its journal,
// if it carries one, fits the table as before, after or a cut of its run,
// the run takes the flag file over (take_over_flag) and returns with
// `took_over` and that record; the caller completes the record's run,
// then calls finish_takeover. Any other record, or none, is waited for,
// and a long wait names the holder where the record tells it.
struct FlagClaim {
  FlagHolder holder = FlagHolder::Run;
  std::uint8_t operation = 0;
  bool take_over = true;  // whether a gone holder's flag file is taken over
  // Whether the record is on stable storage before the flag file has its
  // name (publish_lock_file_durably): for a run that keeps an undo file,
  // whose folder flush then makes the name durable, so that a power cut
  // never leaves its flag file without its record, which no run takes
  // over.
  bool durable = false;
};

struct FlagWatch {
  bool watched = false;
  FolderWatch watch = {};
  bool created = false;
  bool gave_up = false;
  bool recorded = false;   // the flag file carries this run's record
  FileIdentity made = {};  // the flag file, as the system identifies it
  // The descriptor that made the flag file, where the system let it stay
  // open (Linux): the run writes its journal through it; release_flag
  // closes it.
  Publication record_file = {};
  bool took_over = false;  // held by taking over a gone holder's flag file
  FlagRecord former;       // for took_over: the gone holder's record
  char* takeover_path = nullptr;  // for took_over: this run's takeover file
  // Set by the caller where the former holder's run could not be completed
  // (a write failed): the flag file stays with that record, for the next
  // run to complete, and release_flag deletes only the takeover file.
  bool keep_former = false;
};
FlagWatch acquire_flag(const char* flag_path, const char* table_path,
                       bool* own_table, std::uint64_t give_up_after = 0,
                       std::uint64_t tell_after = 0,
                       const FlagClaim& claim = FlagClaim{});

// This process's record for a flag file, or for a takeover file or a
// mend's marker (FlagHolder::TakingOver), as `claim` says; empty where the
// process has no identity to record.
std::vector<unsigned char> own_flag_record(const FlagClaim& claim);

// Whether a run takes over the flag file at `flag_path` now: the takeover
// file of the record the flag file holds is there, made by a holder not
// proven gone. A mend with --take-flag, which makes its marker FLAG.take
// first and then asks this, leaves the flag file to that run; a run that
// takes over looks for that marker after making its takeover file, so
// that at most one of them goes on.
bool run_takes_over(const char* flag_path);

// Whether the flag file at `flag_path` carries a record whose holder is
// gone (holder_state): one that acquire_flag takes over.
bool flag_holder_gone(const char* flag_path);

// Ends a takeover, once the former holder's run is completed: writes this
// run's record over the former one in the flag file, then deletes the
// takeover files. False where the record could not be written (the flag
// file is held all the same).
bool finish_takeover(const char* flag_path, const FlagClaim& claim,
                     FlagWatch* watch);

// The words for the holder a record names, for a waiting line and the
// tools: "process N of dbfseal 120 on host H, since YYYY-MM-DD HH:MM:SS
// UTC", written to `text` (`size` bytes; kHolderTextBytes hold any). A
// control byte in the host name is shown as \xNN.
constexpr std::size_t kHolderTextBytes = 384;
void describe_holder(const FlagRecord& record, char* text, std::size_t size);

// A moment of the wall clock (Unix seconds, as a record's `made`) as a
// date and time of day in UTC.
struct UtcTime {
  long long year = 1970;
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
};
UtcTime utc_time(std::uint64_t seconds);

// This process's identity (own_process_identity), found once and kept;
// null where it has none, so that no holder can be proven gone.
const ProcessIdentity* own_identity();

// Whether the journal a record carries (`journal_bytes`, as FlagRecord holds
// it; none, or bytes that are no journal: nothing to complete) fits the table
// at `table_path` as before, after or a cut of its run, the flag file at
// `flag_path` being its carrier. A run takes over a gone holder's flag
// file only where it fits. A table that cannot be opened fits: the run
// that takes over ends as for any table it cannot open.
bool flag_journal_fits_table(const char* flag_path, const char* table_path,
                             const std::vector<unsigned char>& journal_bytes);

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

// Deletes the flag file (and a takeover file that finish_takeover did not
// get to), then closes the folder watch of the wait. Returns
// true when the flag file was deleted; what a failure means to its caller
// is the caller's to say (dbfseal shows FlagNotDeleted at a normal end).
bool release_flag(const char* flag_path, FlagWatch* watch);
