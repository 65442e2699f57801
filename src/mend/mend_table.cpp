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

// How long a mend waits for a run that holds the flag file to finish; a
// run takes milliseconds, and a flag file that stays longer is as a rule
// one that a killed run left.
constexpr std::uint64_t kFlagWaitMilliseconds = 5000;

// The fixed header through byte 15, before the header length is known.
constexpr std::size_t kFixedBytes = kRegionOffset;
constexpr std::uint8_t kDbase2Version = 0x02;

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
  report->repair = decide_repair(header, report->reading, options.choice);
  report->outcome = outcome_of(report->repair, options.dry_run);
  if (report->repair.decision == Decision::Refused) {
    report->problem =
        report->reading.layout == Layout::Dbase2 ? Problem::Dbase2
        : report->repair.chosen != nullptr       ? Problem::NoSafeOrder
        : region_may_tear(static_cast<std::uint32_t>(header.size()))
            ? Problem::NoStateFitsMayBeTorn
            : Problem::NoStateFits;
  }
  const bool write = report->outcome == Outcome::Mended;
  const bool written = !write || write_repair(table, report->repair.writes);
  // The close is where a network client reports the writes it lost.
  const bool closed = close_file(table).result == Result::Ok;
  if (write && (!written || !closed)) {
    report->outcome = Outcome::Failed;
    report->problem = Problem::WriteFailed;
    return;
  }
  // An undo file goes once the table is whole: after the mend, or where
  // the table was whole already (a run killed before its first write or
  // after its last, or an undo file that fits nothing of a whole table).
  const bool whole = report->outcome == Outcome::Mended ||
                     (report->outcome == Outcome::NothingToDo &&
                      report->reading.check == HeaderCheck::Consistent);
  if (report->undo_present && whole && !options.dry_run) {
    report->undo_done = delete_file(report->undo_path.c_str())
                            ? UndoDone::Deleted
                            : UndoDone::NotDeleted;
  }
}

// Mends the table under a flag file that is already there (--take-flag):
// the waiting runs stay out until it is deleted, last, on a whole table.
void mend_under_present_flag(const MendOptions& options, char* flag_path,
                             MendReport* report) {
  mend_open_table(options, report);
  FlagWatch none{false, {}, true, false};
  if (!release_flag(flag_path, &none, false)) {
    report->flag_problem = FlagProblem::NotDeleted;
  }
}

}  // namespace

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
  report.flag_present = look_at_path(flag_path) == PathEntry::Counts;
  if (report.flag_present) {
    report.flag_age_seconds = entry_age_seconds(flag_path);
  }
  if (options.dry_run || (options.take_flag && report.flag_present)) {
    if (flag_path_names_table(flag_path, path.c_str())) {
      return refuse_own_flag();
    }
    if (options.dry_run) {
      mend_open_table(options, &report);
    } else {
      mend_under_present_flag(options, flag_path, &report);
    }
    release_flag_path(flag_path);
    return report;
  }
  if (report.flag_present) say_flag_present(report);
  bool own_table = false;
  FlagWatch watch =
      acquire_flag(flag_path, path.c_str(), &own_table, kFlagWaitMilliseconds);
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

int exit_bits(Outcome outcome) { return static_cast<int>(outcome) & 0xFF; }

int exit_bits(const MendReport& report) {
  const bool stays = report.flag_problem == FlagProblem::NotDeleted ||
                     report.undo_done == UndoDone::NotDeleted;
  return exit_bits(report.outcome) | (stays ? exit_bits(Outcome::Failed) : 0);
}
