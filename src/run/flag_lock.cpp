#include "run/flag_lock.h"

#include <cstdint>
#include <cstring>

#include "platform/fault_hook.h"
#include "platform/platform.h"

namespace {

// How a waiting run spends the time between two presence tests: for the
// first moment it only yields, so that a hand-over between two runs, which
// takes well under a millisecond, costs no more; then it sleeps, for an
// interval that doubles up to a small cap, and wakes early when the folder
// reports a change of its names. A watched folder wakes the run at once,
// so its cap only bounds how long a change the watch missed can go unseen;
// it is longer, since each wake of a waiting run under wine costs a few
// round trips to the wine server.
//
// A folder that cannot be watched (a network share, where every look is a
// round trip to the server) keeps the quick pace while the lock changes
// hands, so that a run that has waited long is as quick to go in as one
// that came later; and the longer a run has waited, the more often it
// looks then, so that the runs that waited longest are likeliest to go in.
// Only once one flag file has stayed a second does it back off, to a cap
// at which a run that waits for hours behind a left-behind flag file costs
// the server a few looks a second. A hand-over shows as a flag file with
// another stamp or a look that finds nothing (a creation lost to another
// run follows one). A client that gives a path one file number whatever
// file is there, and times to the second (sshfs), shows few new stamps;
// there the looks that find nothing between two holders tell of the
// hand-overs.
struct WaitPace {
  const char* flag_path;
  std::uint64_t started;  // monotonic milliseconds
  unsigned interval;      // milliseconds of the next sleep
  bool watch_tried;
  bool watched;
  FolderWatch watch;
  bool stamped;  // whether `stamp` holds the last flag file seen
  EntryStamp stamp;
  std::uint64_t stays_since;  // when that flag file was first seen
};

constexpr std::uint64_t kYieldingMilliseconds = 2;
constexpr unsigned kFirstSleepMilliseconds = 1;
constexpr unsigned kPollingCapMilliseconds = 8;
constexpr unsigned kWatchedCapMilliseconds = 64;
constexpr std::uint64_t kStaysMilliseconds = 1000;
constexpr unsigned kSlowPollingCapMilliseconds = 200;
// A run that has waited this long looks twice as often while the lock
// changes hands (a hand-over was seen within this time), and so again for
// each such step, down to the last cap: a wait that long is far past a
// fair turn on a busy table.
constexpr std::uint64_t kEdgeStepMilliseconds = 250;
constexpr unsigned kLongWaiterCapMilliseconds = 1;

// How long a creation that fails while nothing is visible at the flag path
// is tried again: a flag file deleted a moment ago, or a share's client
// that has not yet seen another client's new file. Past it, the lock cannot
// be had here (a folder where the user may not create files).
constexpr std::uint64_t kVanishedRetryMilliseconds = 50;
constexpr unsigned kVanishedRetrySleepMilliseconds = 1;

WaitPace start_wait(const char* flag_path) {
  const std::uint64_t now = monotonic_milliseconds();
  return WaitPace{flag_path, now,   kFirstSleepMilliseconds,
                  false,     false, {},
                  false,     {},    now};
}

// Notes what a look at the flag path found: a hand-over starts the quick
// pace again.
void note_look(WaitPace* pace, PathEntry entry, const EntryStamp& stamp) {
  if (!look_tells_of_hand_over(pace->stamped, pace->stamp, entry, stamp)) {
    return;
  }
  pace->stamped = entry == PathEntry::Counts;
  pace->stamp = stamp;
  pace->stays_since = monotonic_milliseconds();
  if (pace->interval > kPollingCapMilliseconds) {
    pace->interval = kPollingCapMilliseconds;
  }
}

// The watch on the flag file's folder is set up only when the run is about
// to sleep: a run that goes in at once, or within its yielding moments,
// never pays for it (closing an inotify instance waits for the kernel to
// finish with it, which took milliseconds here and slowed every hand-over).
// The caller tests again right after it is set up, so no deletion slips
// between the watch and the presence test.
bool set_up_watch(WaitPace* pace) {
  pace->watch_tried = true;
  if (test_switch_on(TestSwitch::NoNotification)) return false;
  char* folder = flag_folder_for(pace->flag_path);
  if (folder == nullptr) return false;
  pace->watched = watch_folder(folder, &pace->watch);
  release_memory(folder);
  return pace->watched;
}

unsigned sleep_cap(const WaitPace& pace, std::uint64_t now) {
  if (pace.watched) return kWatchedCapMilliseconds;
  return polling_cap(now - pace.started, now - pace.stays_since);
}

void pause_before_next_test(WaitPace* pace) {
  const std::uint64_t now = monotonic_milliseconds();
  if (now - pace->started < kYieldingMilliseconds) {
    yield_time_slice();
    return;
  }
  if (!pace->watch_tried && set_up_watch(pace)) return;
  const unsigned cap = sleep_cap(*pace, now);
  if (pace->interval > cap) pace->interval = cap;
  if (pace->watched) {
    wait_for_folder_change(pace->watch, pace->interval);
  } else {
    sleep_milliseconds(pace->interval);
  }
  pace->interval = pace->interval * 2 > cap ? cap : pace->interval * 2;
}

// What a run does after its creation of the flag file failed, decided by
// what is at the flag path, whatever the error was.
enum class AfterFailure { Wait, RetryCreation, GoOnWithout };

AfterFailure after_failed_creation(PathEntry entry, Result failure,
                                   std::uint64_t* nothing_since) {
  switch (entry) {
    case PathEntry::Counts:
      return AfterFailure::Wait;  // another run holds the lock
    case PathEntry::Ignored:
      return AfterFailure::GoOnWithout;  // a directory: no lock here
    case PathEntry::Nothing:
      break;
  }
  // "Exists" is proof of presence even where the look cannot see the flag
  // file (a folder that may not be listed, a client cache behind the
  // server): wait on the creation's own answer, for as long as it says so.
  if (failure == Result::Exists) return AfterFailure::Wait;
  const std::uint64_t now = monotonic_milliseconds();
  if (*nothing_since == 0) *nothing_since = now;
  return now - *nothing_since < kVanishedRetryMilliseconds
             ? AfterFailure::RetryCreation
             : AfterFailure::GoOnWithout;
}

// The one line a long wait says where a person watches.
void tell_of_wait(const char* flag_path, const char* table_path,
                  std::uint64_t waited) {
  char seconds[24];
  char* end = seconds + sizeof seconds;
  *--end = '\0';
  std::uint64_t left = waited / 1000;
  do {
    *--end = static_cast<char>('0' + left % 10);
    left /= 10;
  } while (left != 0);
  write_stderr("dbfseal: waiting ");
  write_stderr(end);
  write_stderr(" s so far for the flag file ");
  write_stderr(flag_path);
  write_stderr(
      "; once no run is working on the table, dbfseal-mend --take-flag ");
  write_stderr(table_path);
  write_stderr(" mends it and lets the waiting runs in\n");
}

}  // namespace

bool look_tells_of_hand_over(bool stamped, const EntryStamp& last,
                             PathEntry entry, const EntryStamp& stamp) {
  const bool same =
      entry == PathEntry::Counts && stamped && same_stamp(stamp, last);
  return !same;
}

unsigned polling_cap(std::uint64_t waited, std::uint64_t stayed) {
  if (stayed >= kStaysMilliseconds) return kSlowPollingCapMilliseconds;
  unsigned cap = kPollingCapMilliseconds;
  if (stayed >= kEdgeStepMilliseconds) return cap;
  for (; waited >= kEdgeStepMilliseconds && cap > kLongWaiterCapMilliseconds;
       waited -= kEdgeStepMilliseconds) {
    cap /= 2;
  }
  return cap;
}

FlagWatch acquire_flag(const char* flag_path, const char* table_path,
                       bool* own_table, std::uint64_t give_up_after,
                       std::uint64_t tell_after) {
  WaitPace pace = start_wait(flag_path);
  bool created_flag = false;
  bool gave_up = false;
  bool told = tell_after == 0;
  std::uint64_t nothing_since = 0;  // 0 while the flag path was not empty
  bool asked = false;  // whether the entry at the flag path is the table
  // While a flag file is seen, the run only looks until it is gone; else it
  // tries the creation at once, which, when it succeeds, is the presence
  // test's answer too: an uncontended run never looks at the flag path.
  bool waiting = false;
  // The very text of the table path is the table, whatever is there now:
  // the run would open its own new flag file as its table.
  *own_table = std::strcmp(flag_path, table_path) == 0;
  while (!*own_table) {
    Result created = Result::Exists;
    if (!waiting) {
      created = create_exclusive(flag_path).result;
      created_flag = created == Result::Ok;
      if (created_flag) break;
      if (test_switch_on(TestSwitch::ExistsOnly) && created != Result::Exists) {
        break;
      }
    }
    EntryStamp stamp{};
    const PathEntry entry = look_at_path(flag_path, &stamp);
    if (entry != PathEntry::Nothing && !asked) {
      asked = true;
      *own_table = flag_path_names_table(flag_path, table_path);
      if (*own_table) break;
    }
    // Held off: a flag file is seen, or the creation says one is there.
    const bool unseen =
        !waiting && entry == PathEntry::Nothing && created == Result::Exists;
    const bool held_off = entry == PathEntry::Counts || unseen;
    // A look that sees nothing where the creation says a flag file is (a
    // client cache behind the server) tells of no hand-over: the run
    // keeps the pace of a flag file that stays, not the quick one.
    if (!unseen) note_look(&pace, entry, stamp);
    const std::uint64_t waited = monotonic_milliseconds() - pace.started;
    gave_up = give_up_after != 0 && held_off && waited >= give_up_after;
    if (gave_up) break;
    if (!told && held_off && waited >= tell_after) {
      told = true;
      tell_of_wait(flag_path, table_path, waited);
    }
    if (waiting) {
      // Gone (or become a directory): the creation decides.
      waiting = entry == PathEntry::Counts;
      if (waiting) pause_before_next_test(&pace);
      continue;
    }
    const AfterFailure next =
        after_failed_creation(entry, created, &nothing_since);
    if (next == AfterFailure::GoOnWithout) break;
    if (next == AfterFailure::Wait) {
      nothing_since = 0;
      waiting = entry == PathEntry::Counts;
      pause_before_next_test(&pace);
    } else {
      sleep_milliseconds(kVanishedRetrySleepMilliseconds);
    }
  }
  return FlagWatch{pace.watched, pace.watch, created_flag, gave_up};
}

bool release_flag(const char* flag_path, FlagWatch* watch) {
  const bool deleted = delete_file(flag_path);
  if (watch->watched) close_folder_watch(watch->watch);
  watch->watched = false;
  return deleted;
}
