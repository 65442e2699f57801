#include "mend/mend_table.h"

#include <algorithm>
#include <vector>

#include "header/table_header.h"
#include "header/undo_file.h"
#include "mend/mend_report.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "run/flag_lock.h"
#include "run/flag_path.h"

namespace {

// The fixed header through byte 15, before the header length is known.
constexpr std::size_t kFixedBytes = kRegionOffset;
constexpr std::uint8_t kDbase2Version = 0x02;

// How often a mend looks at a young flag file that it waits out before it
// takes it over.
constexpr unsigned kFlagLookMilliseconds = 50;

// Reads the whole header; sets the problem and returns false when the file
// is not a table that dbfseal works on.
bool read_whole_header(FileHandle table, std::vector<unsigned char>* header,
                       Problem* problem) {
  header->resize(kFixedBytes);
  std::size_t got = 0;
  const Result read =
      read_prefix(table, 0, header->data(), kFixedBytes, &got).result;
  // The inspector's words for the same files: one that ends before the
  // state byte is too short; one that holds it is judged by its header.
  if ((read != Result::Ok && read != Result::Short) || got <= kStateOffset) {
    *problem = Problem::TooShort;
    return false;
  }
  // Version byte 0x02 may be a dBASE II table, or a dBASE III table whose
  // version an unseal lowered twice: the header check tells them apart.
  const bool dbase2 = (*header)[kVersionOffset] == kDbase2Version;
  const unsigned length =
      (*header)[kHeaderLengthOffset] | (*header)[kHeaderLengthOffset + 1] << 8;
  header->resize(length < kFixedBytes ? kFixedBytes : length);
  if (length < kRegionOffset + 1 || got < kFixedBytes ||
      read_at(table, kFixedBytes, header->data() + kFixedBytes,
              length - kFixedBytes)
              .result != Result::Ok) {
    *problem = dbase2                       ? Problem::Dbase2
               : length < kRegionOffset + 1 ? Problem::HeaderBelow17
                                            : Problem::ShorterThanHeader;
    return false;
  }
  return true;
}

// Writes what the repair calls for, field by field in the repair's
// order, so that a mend cut off in its turn leaves a state that a mend
// completes.
bool write_repair(FileHandle table, const Writes& writes) {
  const std::vector<unsigned char>& target = writes.target;
  return std::all_of(
      writes.order.begin(), writes.order.end(), [&](HeaderField field) {
        const std::uint64_t at = field == HeaderField::Version ? kVersionOffset
                                 : field == HeaderField::State ? kStateOffset
                                                               : kRegionOffset;
        const std::size_t length = field == HeaderField::Region
                                       ? target.size() - kRegionOffset - 1
                                       : 1;
        return write_at(table, at, &target[at], length).result == Result::Ok;
      });
}

Outcome outcome_of(const Repair& repair, bool dry_run) {
  switch (repair.decision) {
    case Decision::NothingToDo:
      return Outcome::NothingToDo;
    case Decision::Mend:
      return dry_run ? Outcome::WouldMend : Outcome::Mended;
    case Decision::Undecided:
      return Outcome::Undecided;
    case Decision::Refused:
      break;
  }
  return Outcome::Refused;
}

Problem refusal_of(const MendReport& report, std::size_t header_length) {
  if (report.reading.layout == Layout::Dbase2) return Problem::Dbase2;
  if (report.repair.chosen != nullptr) return Problem::NoSafeOrder;
  return region_may_tear(static_cast<std::uint32_t>(header_length))
             ? Problem::NoStateFitsMayBeTorn
             : Problem::NoStateFits;
}

// Looks for the undo file of a header of `header_length` bytes whose region
// may tear, and reads it when it is there. False when one is there (or a
// look cannot tell) that cannot be read.
bool read_undo(MendReport* report, std::size_t header_length,
               std::vector<unsigned char>* undo) {
  if (!region_may_tear(static_cast<std::uint32_t>(header_length))) {
    return true;
  }
  char* undo_path = undo_path_for(report->path.c_str());
  if (undo_path == nullptr) return false;
  report->undo_path = undo_path;
  release_undo_path(undo_path);
  const UndoFile found = read_undo_file(report->undo_path, undo);
  report->undo_present = found != UndoFile::Absent;
  return found != UndoFile::Unreadable;
}

// Keeps the header as it is in an undo file of the mend's own before a
// region write that may tear, where none that covers the write is there,
// exactly as a run does; one that its writer did not finish (its table is
// as that writer found it) is deleted first. False when one could not be
// made (nothing is written then); true where it was made, or where the
// folder does not let it be made.
bool keep_own_undo(const std::vector<unsigned char>& header,
                   MendReport* report) {
  const bool covered =
      report->undo_present && report->undo_fit != UndoFit::Partial;
  const bool needed =
      report->outcome == Outcome::Mended && report->repair.writes.region &&
      region_may_tear(static_cast<std::uint32_t>(header.size())) && !covered;
  if (!needed) return true;
  if (report->undo_present) {
    if (!delete_file(report->undo_path.c_str())) return false;
    report->undo_done = UndoDone::Deleted;
  }
  if (presence_at(report->undo_path.c_str()) == Presence::CannotExist) {
    return true;
  }
  const UndoWritten made = write_undo_file(
      report->undo_path.c_str(), header.data(), header.data() + kRegionOffset,
      header.size() - kRegionOffset - 1, &report->os_code);
  report->undo_made = made == UndoWritten::Written;
  // The path holds the mend's own undo file now, whatever was there.
  if (report->undo_made) report->undo_done = UndoDone::Nothing;
  return made != UndoWritten::Failed;
}

// An undo file that has done its work goes: one that fits, where the table
// is whole as its writer left or found it, or once the mend completed what
// it undoes; one its writer did not finish; the mend's own once the
// table's close succeeded. A dry run says it would.
void finish_undo(const MendOptions& options, MendReport* report) {
  const bool found_done = report->undo_present &&
                          report->undo_done == UndoDone::Nothing &&
                          !report->undo_made &&
                          (report->outcome == Outcome::Mended ||
                           report->outcome == Outcome::WouldMend ||
                           undo_file_done(report->undo_fit, report->reading));
  if (!found_done && !report->undo_made) return;
  if (options.dry_run) {
    report->undo_done = UndoDone::WouldDelete;
    return;
  }
  report->undo_done = delete_file(report->undo_path.c_str())
                          ? UndoDone::Deleted
                          : UndoDone::NotDeleted;
}

// Opens, reads, decides and writes, with the lock held (unless a dry run).
void mend_open_table(const MendOptions& options, MendReport* report) {
  FileHandle table{};
  const Status opened =
      options.dry_run ? open_existing_read_only(report->path.c_str(), &table)
                      : open_existing_shared(report->path.c_str(), &table);
  if (opened.result != Result::Ok) {
    report->outcome = Outcome::Refused;
    report->problem = opened.result == Result::PermissionDenied
                          ? Problem::OpenRefused
                          : Problem::OpenFailed;
    return;
  }
  std::vector<unsigned char> header;
  if (!read_whole_header(table, &header, &report->problem)) {
    close_file(table);
    report->outcome = Outcome::Refused;
    return;
  }
  report->header_read = true;
  const unsigned record_length = header[10] | header[11] << 8;
  std::vector<unsigned char> undo;
  if (!read_undo(report, header.size(), &undo)) {
    close_file(table);
    report->outcome = Outcome::Refused;
    report->problem = Problem::UndoUnreadable;
    return;
  }
  const UndoReading undone = check_with_undo(header, record_length, undo);
  report->undo_fit = undone.fit;
  report->reading = undone.reading;
  // An undo file that is not this header's is not the mend's to judge: it
  // writes nothing and deletes nothing while it is there.
  if (report->undo_present && undone.fit == UndoFit::NoFit) {
    close_file(table);
    report->outcome = Outcome::UndoNoFit;
    report->problem = Problem::UndoNoFit;
    return;
  }
  report->repair = decide_repair(header, report->reading, options.choice);
  report->outcome = outcome_of(report->repair, options.dry_run);
  if (report->repair.decision == Decision::Refused) {
    report->problem = refusal_of(*report, header.size());
  }
  if (!options.dry_run && !keep_own_undo(header, report)) {
    close_file(table);
    report->outcome = Outcome::Refused;
    report->problem = Problem::UndoNotMade;
    return;
  }
  const bool write = report->outcome == Outcome::Mended;
  const bool written = !write || write_repair(table, report->repair.writes);
  // The close is where a network client reports the writes it lost.
  const bool closed = close_file(table).result == Result::Ok;
  if (write && (!written || !closed)) {
    // Every undo file stays: the table may be torn.
    report->outcome = Outcome::Failed;
    report->problem = Problem::WriteFailed;
    return;
  }
  finish_undo(options, report);
}

// What a look at a flag file found.
struct FlagSeen {
  PathEntry entry = PathEntry::Nothing;
  EntryStamp stamp = {};
  std::int64_t age_seconds = -1;
};

FlagSeen look_at_flag(const char* flag_path) {
  FlagSeen seen;
  seen.entry = look_at_path(flag_path, &seen.stamp);
  if (seen.entry == PathEntry::Counts) {
    seen.age_seconds = entry_age_seconds(flag_path);
  }
  return seen;
}

// Whether the flag file `first` seen at `flag_path` may be taken over: it
// has stayed as long as the mend's wait (a run that holds it ends in
// milliseconds), by its age or by watching it that long. False where it
// went (the lock is free) or another took its place (a live lock).
bool flag_outlived_runs(const char* flag_path, const FlagSeen& first) {
  constexpr std::int64_t kWaitSeconds = kFlagWaitMilliseconds / 1000;
  const std::int64_t age = first.age_seconds < 0 ? 0 : first.age_seconds;
  if (age >= kWaitSeconds) return true;
  const std::uint64_t until =
      monotonic_milliseconds() +
      static_cast<std::uint64_t>(kWaitSeconds - age) * 1000;
  while (monotonic_milliseconds() < until) {
    sleep_milliseconds(kFlagLookMilliseconds);
    const FlagSeen now = look_at_flag(flag_path);
    if (now.entry != PathEntry::Counts || !same_stamp(now.stamp, first.stamp)) {
      return false;
    }
  }
  return true;
}

// Mends the table under a flag file that is already there (--take-flag):
// the waiting runs stay out, and the flag file is deleted, last, only
// where the table is whole and nothing stays beside it that holds runs
// off; otherwise it stays, and so do they.
void mend_under_present_flag(const MendOptions& options, char* flag_path,
                             MendReport* report) {
  mend_open_table(options, report);
  const bool whole =
      (report->outcome == Outcome::Mended ||
       report->outcome == Outcome::NothingToDo) &&
      report->undo_done != UndoDone::NotDeleted &&
      !(report->undo_present && report->undo_done == UndoDone::Nothing);
  if (!whole) {
    report->flag_problem = FlagProblem::Kept;
    return;
  }
  FlagWatch none{false, {}, true, false};
  if (release_flag(flag_path, &none, false)) {
    report->flag_taken = true;
  } else {
    report->flag_problem = FlagProblem::NotDeleted;
  }
}

std::uint64_t wait_left(const MendOptions& options) {
  const std::uint64_t now = monotonic_milliseconds();
  const std::uint64_t until = options.wait_until != 0
                                  ? options.wait_until
                                  : now + kFlagWaitMilliseconds;
  // acquire_flag waits without limit for 0: at least one more look.
  return until > now ? until - now : 1;
}

}  // namespace

void say_if_flag_present(const std::string& path, const MendOptions& options) {
  if (options.dry_run) return;
  char* flag_path = flag_path_for(path.c_str());
  if (flag_path == nullptr) return;
  if (!names_a_device(path.c_str()) && !names_a_device(flag_path)) {
    const FlagSeen seen = look_at_flag(flag_path);
    if (seen.entry == PathEntry::Counts) {
      say_flag_present(path, flag_path, seen.age_seconds, options.take_flag);
    }
  }
  release_flag_path(flag_path);
}

MendReport mend_table(const std::string& path, const MendOptions& options) {
  MendReport report;
  report.path = path;
  report.choice = options.choice;
  char* flag_path = flag_path_for(path.c_str());
  if (flag_path == nullptr) {
    report.problem = Problem::NoMemory;
    return report;
  }
  report.flag_path = flag_path;
  if (names_a_device(path.c_str()) || names_a_device(flag_path)) {
    report.outcome = Outcome::Refused;
    report.problem = Problem::Device;
    release_flag_path(flag_path);
    return report;
  }
  const auto refuse_own_flag = [&report, flag_path]() {
    report.outcome = Outcome::Refused;
    report.problem = Problem::OwnFlag;
    release_flag_path(flag_path);
    return report;
  };
  const FlagSeen first = look_at_flag(flag_path);
  report.flag_present = first.entry == PathEntry::Counts;
  report.flag_age_seconds = first.age_seconds;
  // A table named like its own flag file is refused before anything is
  // done to either, whatever was asked.
  if ((report.flag_present || options.dry_run) &&
      flag_path_names_table(flag_path, path.c_str())) {
    return refuse_own_flag();
  }
  if (options.dry_run) {
    mend_open_table(options, &report);
    release_flag_path(flag_path);
    return report;
  }
  if (options.take_flag && report.flag_present &&
      flag_outlived_runs(flag_path, first)) {
    mend_under_present_flag(options, flag_path, &report);
    release_flag_path(flag_path);
    return report;
  }
  bool own_table = false;
  FlagWatch watch =
      acquire_flag(flag_path, path.c_str(), &own_table, wait_left(options));
  if (own_table) return refuse_own_flag();
  if (watch.gave_up) {
    // Nothing was created; the flag file stays, and so does the table,
    // which is read only to say what it needs.
    MendOptions look = options;
    look.dry_run = true;
    mend_open_table(look, &report);
    report.flag_present = true;
    report.flag_age_seconds = entry_age_seconds(flag_path);
    report.outcome = Outcome::FlagPresent;
    report.undo_done = UndoDone::Nothing;
    release_flag_path(flag_path);
    return report;
  }
  mend_open_table(options, &report);
  if (!watch.created) report.flag_problem = FlagProblem::NotCreated;
  if (!release_flag(flag_path, &watch, false) && watch.created) {
    report.flag_problem = FlagProblem::NotDeleted;
  }
  release_flag_path(flag_path);
  return report;
}

MendReport unlisted_folder(const std::string& path) {
  MendReport report;
  report.path = path;
  report.outcome = Outcome::Refused;
  report.problem = Problem::FolderNotListed;
  return report;
}

int exit_bits(Outcome outcome) { return static_cast<int>(outcome) & 0xFF; }

int exit_bits(const MendReport& report) {
  const bool stays = report.flag_problem == FlagProblem::NotDeleted ||
                     report.undo_done == UndoDone::NotDeleted;
  // A dry run that would delete an undo file found work to do.
  const bool work = report.undo_done == UndoDone::WouldDelete;
  return exit_bits(report.outcome) | (stays ? exit_bits(Outcome::Failed) : 0) |
         (work ? exit_bits(Outcome::WouldMend) : 0);
}
