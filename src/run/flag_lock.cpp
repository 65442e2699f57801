#include "run/flag_lock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "header/undo_file.h"
#include "platform/fault_hook.h"
#include "platform/platform.h"
#include "run/flag_record.h"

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

// With `creating` (the run tries the creation again next, after one that
// said "exists" while nothing was seen) the run sleeps through the
// folder's changes: its own creation makes a file beside the flag path
// first where the system makes files whole before it names them
// (Windows), and that change would wake it at once, for ever.
void pause_before_next_test(WaitPace* pace, bool creating = false) {
  const std::uint64_t now = monotonic_milliseconds();
  if (now - pace->started < kYieldingMilliseconds) {
    yield_time_slice();
    return;
  }
  if (!pace->watch_tried && set_up_watch(pace)) return;
  const unsigned cap = sleep_cap(*pace, now);
  if (pace->interval > cap) pace->interval = cap;
  if (pace->watched && !creating) {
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

// What a waiting run knows of the holder of the flag file that holds it
// off: the record read for the flag file's stamp, and how its holder was
// last judged. The record is read again when the stamp changes, and the
// holder judged again each second, since a holder may end while a run
// waits.
struct HolderLook {
  bool read = false;
  EntryStamp stamp = {};
  std::uint64_t judged_at = 0;
  std::vector<unsigned char> bytes;
  FlagKind kind = FlagKind::NoRecord;
  FlagRecord record;
  HolderState state = HolderState::Unknown;
  // The checksum of a record whose journal does not fit the table: never
  // taken over.
  bool refused = false;
  std::uint32_t refused_checksum = 0;
  // Whether the flag file's folder was asked if it is on a network share,
  // and its answer.
  bool folder_asked = false;
  bool on_network = false;
};

constexpr std::uint64_t kJudgeAgainMilliseconds = 1000;
constexpr std::uint64_t kRecordLookMilliseconds = 5;
constexpr std::uint64_t kLongerRecordLookMilliseconds = 100;

// How long a flag file stays before a waiting run reads its record. A run
// holds its flag file for a fraction of a millisecond, and readers of a
// file that changes hands would only slow the hand-overs. Longer on
// Windows, where a deleted file that a reader holds keeps its name until
// the reader closes it, so that a reader holds off the next creation; and
// as long on a network share, where a run holds its flag file for a few
// round trips, each read costs three more, and a FUSE client (sshfs) that
// sees one of its processes delete a file while another closes it may
// keep that file for good, under a hidden name beside the table. The
// folder is asked only where its answer decides, once, between the two
// times.
bool stayed_long_enough_to_read(const char* flag_path, std::uint64_t stayed,
                                HolderLook* look) {
  if (stayed >= kLongerRecordLookMilliseconds) return true;
  if (stayed < kRecordLookMilliseconds || open_files_keep_their_names()) {
    return false;
  }
  if (!look->folder_asked) {
    look->folder_asked = true;
    char* folder = flag_folder_for(flag_path);
    look->on_network = folder == nullptr || folder_on_network(folder);
    release_memory(folder);
  }
  return !look->on_network;
}

// How many takeover files a takeover passes, each of a taker that is gone
// in turn.
constexpr int kTakeoverDepth = 8;

// The second line of a long wait: who holds the flag file, where its
// record tells.
void tell_of_holder(const HolderLook& look) {
  if (!look.read || look.kind != FlagKind::Record) return;
  char holder[kHolderTextBytes];
  describe_holder(look.record, holder, sizeof holder);
  write_stderr("dbfseal: it is held by ");
  write_stderr(holder);
  if (look.refused && look.refused_checksum == look.record.checksum) {
    write_stderr(
        ", which is gone, but the journal in its record does not "
        "fit the table, so it is not taken over");
  }
  write_stderr("\n");
}

// Creates the flag file with `record` (none: an empty one), whole before
// it is named where the system allows, and with `durable` its record on
// stable storage before it has its name. Ok where the flag file is the
// run's now.
Result create_flag(const char* flag_path,
                   const std::vector<unsigned char>& record, bool durable,
                   FlagWatch* watch) {
  if (record.empty()) return create_exclusive(flag_path).result;
  const ByteSpan span{record.data(), record.size()};
  bool created = false;
  FileIdentity made{};
  const Status published =
      durable ? publish_lock_file_durably(flag_path, &span, 1, &created, &made,
                                          &watch->record_file)
              : publish_file_with(flag_path, &span, 1, &created, &made, false,
                                  &watch->record_file);
  if (published.result == Result::Ok) {
    watch->recorded = true;
    watch->made = made;
    return Result::Ok;
  }
  // Named, but its record not whole (a share's client, where the file is
  // made at its path first): the lock is held all the same.
  return created ? Result::Ok : published.result;
}

}  // namespace

bool flag_journal_fits_table(const char* flag_path, const char* table_path,
                             const std::vector<unsigned char>& journal_bytes) {
  Journal journal;
  if (parse_undo_file(journal_bytes, &journal) != UndoKind::Journal) {
    return true;
  }
  FileHandle table{};
  if (open_existing_read_only(table_path, &table).result != Result::Ok) {
    return true;
  }
  const UndoLook look =
      look_at_carried(flag_path, journal_bytes, table, journal.header_length);
  close_file(table);
  return undo_fits(look.judged.fit);
}

namespace {

bool same_record(const char* path, std::uint32_t checksum) {
  std::vector<unsigned char> bytes;
  FlagRecord record;
  return read_flag_file(path, &bytes) &&
         parse_flag_record(bytes, &record) == FlagKind::Record &&
         record.checksum == checksum;
}

// Whether the takeover file (or a mend's marker) at `path` is there with a
// holder not proven gone: one that takes the flag file over now.
bool taker_there(const char* path, const ProcessIdentity& me) {
  if (presence_at(path) == Presence::Absent) return false;
  std::vector<unsigned char> bytes;
  FlagRecord taker;
  return !(read_flag_file(path, &bytes) &&
           parse_flag_record(bytes, &taker) == FlagKind::Record &&
           holder_state(taker, me) == HolderState::Gone);
}

// Takes over the flag file whose record `look` holds, whose holder is
// gone: one exclusive step that no other run can also make, the creation
// of the takeover file named by the record's checksum (with this run's own
// record), after which the flag file is checked to hold that record
// still. Where a taker before this one made that file and is gone too,
// its takeover file is taken over in turn, the same way. True where this
// run now holds the flag file.
bool take_over_flag(const char* flag_path, const char* table_path,
                    HolderLook* look, const ProcessIdentity& me,
                    const FlagClaim& claim, FlagWatch* watch) {
  if (!flag_journal_fits_table(flag_path, table_path, look->record.journal)) {
    look->refused = true;
    look->refused_checksum = look->record.checksum;
    return false;
  }
  const std::vector<unsigned char> own = build_flag_record(
      FlagHolder::TakingOver, claim.operation, me, wall_clock_seconds());
  std::uint32_t target = look->record.checksum;
  for (int depth = 0; depth < kTakeoverDepth; ++depth) {
    char* path = takeover_path_for(flag_path, target);
    if (path == nullptr) return false;
    const ByteSpan span{own.data(), own.size()};
    bool created = false;
    FileIdentity made{};
    const Status published =
        publish_file_with(path, &span, 1, &created, &made, false);
    if (published.result == Result::Ok) {
      // A mend with --take-flag takes it over by its marker, FLAG.take:
      // each of the two makes its own file first, then looks for the
      // other's, so that at most one goes on.
      const std::string marker = std::string(flag_path) + ".take";
      EntryStamp now{};
      if (!taker_there(marker.c_str(), me) &&
          same_record(flag_path, look->record.checksum) &&
          look_at_path(flag_path, &now) == PathEntry::Counts &&
          same_stamp(now, look->stamp)) {
        watch->took_over = true;
        watch->former = look->record;
        watch->takeover_path = path;
        return true;
      }
      // Another finished a takeover first: its record is in the flag file.
      delete_file_of(path, made);
      release_memory(path);
      return false;
    }
    if (created) delete_file_of(path, made);
    std::vector<unsigned char> bytes;
    FlagRecord taker;
    const bool gone = published.result == Result::Exists &&
                      read_flag_file(path, &bytes) &&
                      parse_flag_record(bytes, &taker) == FlagKind::Record &&
                      holder_state(taker, me) == HolderState::Gone;
    release_memory(path);
    if (!gone) return false;
    target = taker.checksum;
  }
  return false;
}

// Reads and judges the record of the flag file a look found with `stamp`,
// and takes it over where its holder is gone. True where the run now
// holds the flag file.
bool consider_holder(const char* flag_path, const char* table_path,
                     const EntryStamp& stamp, const FlagClaim& claim,
                     HolderLook* look, FlagWatch* watch) {
  const ProcessIdentity* me = own_identity();
  const std::uint64_t now = monotonic_milliseconds();
  const bool new_stamp = !look->read || !same_stamp(stamp, look->stamp);
  if (!new_stamp && now - look->judged_at < kJudgeAgainMilliseconds) {
    return false;
  }
  look->judged_at = now;
  if (new_stamp) {
    look->read = true;
    look->stamp = stamp;
    look->bytes.clear();
    look->kind = read_flag_file(flag_path, &look->bytes)
                     ? parse_flag_record(look->bytes, &look->record)
                     : FlagKind::NoRecord;
  }
  if (look->kind != FlagKind::Record || me == nullptr) return false;
  look->state = holder_state(look->record, *me);
  if (look->state != HolderState::Gone || !claim.take_over ||
      (look->refused && look->refused_checksum == look->record.checksum)) {
    return false;
  }
  return take_over_flag(flag_path, table_path, look, *me, claim, watch);
}

}  // namespace

const ProcessIdentity* own_identity() {
  static bool looked = false;
  static bool found = false;
  static ProcessIdentity me;
  if (!looked) {
    looked = true;
    found = own_process_identity(&me);
  }
  return found ? &me : nullptr;
}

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
                       std::uint64_t tell_after, const FlagClaim& claim) {
  WaitPace pace = start_wait(flag_path);
  FlagWatch held;
  HolderLook holder;
  const std::vector<unsigned char> record = own_flag_record(claim);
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
      begin_flag_transfers();
      created = create_flag(flag_path, record, claim.durable, &held);
      end_flag_transfers();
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
    if (entry == PathEntry::Counts &&
        stayed_long_enough_to_read(
            flag_path, monotonic_milliseconds() - pace.stays_since, &holder)) {
      begin_flag_transfers();
      const bool taken =
          consider_holder(flag_path, table_path, stamp, claim, &holder, &held);
      end_flag_transfers();
      if (taken) {
        created_flag = true;
        break;
      }
    }
    const std::uint64_t waited = monotonic_milliseconds() - pace.started;
    gave_up = give_up_after != 0 && held_off && waited >= give_up_after;
    if (gave_up) break;
    if (!told && held_off && waited >= tell_after) {
      told = true;
      tell_of_wait(flag_path, table_path, waited);
      tell_of_holder(holder);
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
      pause_before_next_test(&pace, !waiting);
    } else {
      sleep_milliseconds(kVanishedRetrySleepMilliseconds);
    }
  }
  held.watched = pace.watched;
  held.watch = pace.watch;
  held.created = created_flag;
  held.gave_up = gave_up;
  return held;
}

namespace {

bool write_own_record(const char* flag_path, const FlagClaim& claim,
                      FlagWatch* watch) {
  bool written = false;
  const ProcessIdentity* me = own_identity();
  FileHandle file{};
  if (me != nullptr &&
      open_existing_shared(flag_path, &file).result == Result::Ok) {
    const std::vector<unsigned char> record =
        build_flag_record(claim.holder, claim.operation, *me,
                          wall_clock_seconds(), watch->former.checksum);
    written =
        write_at(file, 0, record.data(), record.size()).result == Result::Ok;
    FileIdentity identity{};
    if (shared_file_identity(file, &identity)) watch->made = identity;
    written = close_file(file).result == Result::Ok && written;
  }
  return written;
}

// Deletes the takeover file of the record whose checksum is `first`, and
// those of the takers it names in turn, up to `own` (this run's, deleted
// last of them).
void delete_takeover_chain(const char* flag_path, std::uint32_t first,
                           const char* own) {
  std::uint32_t target = first;
  for (int depth = 0; depth < kTakeoverDepth; ++depth) {
    char* path = takeover_path_for(flag_path, target);
    if (path == nullptr) break;
    const bool reached_own = std::strcmp(path, own) == 0;
    std::vector<unsigned char> bytes;
    FlagRecord taker;
    const bool next = !reached_own && read_flag_file(path, &bytes) &&
                      parse_flag_record(bytes, &taker) == FlagKind::Record;
    delete_file(path);
    release_memory(path);
    if (!next) break;
    target = taker.checksum;
  }
}

void delete_takeover_files(const char* flag_path, FlagWatch* watch) {
  // The takeover files of this run and of the takers before it, all gone:
  // the flag file names this run now, so none of them is taken over again.
  delete_takeover_chain(flag_path, watch->former.checksum,
                        watch->takeover_path);
  release_memory(watch->takeover_path);
  watch->takeover_path = nullptr;
}

}  // namespace

std::vector<unsigned char> own_flag_record(const FlagClaim& claim) {
  const ProcessIdentity* me = own_identity();
  return me != nullptr ? build_flag_record(claim.holder, claim.operation, *me,
                                           wall_clock_seconds())
                       : std::vector<unsigned char>{};
}

bool flag_holder_gone(const char* flag_path) {
  const ProcessIdentity* me = own_identity();
  if (me == nullptr) return false;
  begin_flag_transfers();
  std::vector<unsigned char> bytes;
  FlagRecord record;
  const bool gone = read_flag_file(flag_path, &bytes) &&
                    parse_flag_record(bytes, &record) == FlagKind::Record &&
                    holder_state(record, *me) == HolderState::Gone;
  end_flag_transfers();
  return gone;
}

bool run_takes_over(const char* flag_path) {
  const ProcessIdentity* me = own_identity();
  if (me == nullptr) return false;
  begin_flag_transfers();
  std::vector<unsigned char> bytes;
  FlagRecord record;
  bool there = false;
  if (read_flag_file(flag_path, &bytes) &&
      parse_flag_record(bytes, &record) == FlagKind::Record) {
    char* path = takeover_path_for(flag_path, record.checksum);
    there = path == nullptr || taker_there(path, *me);
    release_memory(path);
  }
  end_flag_transfers();
  return there;
}

bool finish_takeover(const char* flag_path, const FlagClaim& claim,
                     FlagWatch* watch) {
  if (!watch->took_over || watch->takeover_path == nullptr) return true;
  begin_flag_transfers();
  // A former holder that had itself taken the flag file over, and was cut
  // between writing its record and deleting its takeover files, left them:
  // its record names them, and no run takes them over now.
  if (watch->former.took_over != 0) {
    delete_takeover_chain(flag_path, watch->former.took_over,
                          watch->takeover_path);
  }
  const bool written = write_own_record(flag_path, claim, watch);
  end_flag_transfers();
  watch->recorded = written;
  delete_takeover_files(flag_path, watch);
  return written;
}

UtcTime utc_time(std::uint64_t seconds) {
  // Days from 1970-01-01 to a year, month and day of the civil calendar,
  // counted in eras of 400 years that begin on a 1 March.
  const std::int64_t days = static_cast<std::int64_t>(seconds / 86400) + 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const std::int64_t day_of_year =
      of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const auto of_day = static_cast<unsigned>(seconds % 86400);
  UtcTime time;
  time.year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  time.month = static_cast<unsigned>(month);
  time.day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  time.hour = of_day / 3600;
  time.minute = of_day / 60 % 60;
  time.second = of_day % 60;
  return time;
}

namespace {

// The host name of a record, with each control byte shown as \xNN: the
// record's bytes may have been written by anyone who can write in the
// folder, and none of them reaches a terminal as a control.
void shown_host(const char* host, char* text, std::size_t size) {
  std::size_t at = 0;
  for (; *host != '\0' && at + 5 <= size; ++host) {
    const auto byte = static_cast<unsigned char>(*host);
    if (byte < 0x20 || byte == 0x7F) {
      static_cast<void>(std::snprintf(text + at, 5, "\\x%02X", byte));
      at += 4;
    } else {
      text[at++] = *host;
    }
  }
  text[at] = '\0';
}

}  // namespace

void describe_holder(const FlagRecord& record, char* text, std::size_t size) {
  char host[sizeof record.process.host * 4];
  shown_host(record.process.host, host, sizeof host);
  const UtcTime made = utc_time(record.made);
  const char* doing = record.holder == FlagHolder::Mend         ? "dbfseal-mend"
                      : record.holder == FlagHolder::TakingOver ? "a takeover"
                      : record.operation == 120                 ? "dbfseal 120"
                      : record.operation == 119                 ? "dbfseal 119"
                                                                : "dbfseal";
  static_cast<void>(std::snprintf(
      text, size,
      "process %lu of %s on host %s, since %04lld-%02u-%02u %02u:%02u:%02u "
      "UTC",
      static_cast<unsigned long>(record.process.process), doing,
      host[0] != '\0' ? host : "(no name)", static_cast<long long>(made.year),
      made.month, made.day, made.hour, made.minute, made.second));
}

bool release_flag(const char* flag_path, FlagWatch* watch) {
  if (watch->record_file.open) {
    // Its writes were checked as they were made; nothing is flushed, so
    // the close reports nothing the run needs.
    begin_flag_transfers();
    close_file(watch->record_file.file);
    end_flag_transfers();
    watch->record_file.open = false;
  }
  if (watch->takeover_path != nullptr) {
    delete_file(watch->takeover_path);
    release_memory(watch->takeover_path);
    watch->takeover_path = nullptr;
  }
  const bool deleted = watch->keep_former || delete_file(flag_path);
  if (watch->watched) close_folder_watch(watch->watch);
  watch->watched = false;
  return deleted;
}
