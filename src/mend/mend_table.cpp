#include "mend/mend_table.h"

#include <cstring>
#include <utility>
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
    *problem = dbase2 ? Problem::Dbase2
               : length < kRegionOffset + 1
                   ? Problem::HeaderBelow17
                   : shorter_than_header(header->data(), got);
    return false;
  }
  return true;
}

// What the mend of one table found, decided and did: the flow's own
// record, from which the report is made at the end (report_of).
struct MendWork {
  std::string path;
  std::string flag_path;
  // The holder, gone, of a flag file taken over by its record, and whether
  // its run was completed from the record.
  std::string former_holder;
  Choice choice = kNoChoice;
  // The flag file.
  bool flag_present = false;  // when the mend began
  bool flag_taken = false;
  bool record_completed = false;
  std::string short_undo_deleted;
  std::int64_t flag_age_seconds = -1;
  FlagProblem flag_problem = FlagProblem::None;
  // The table: the end the flow reached, and why where it was refused.
  Outcome end = Outcome::Failed;
  Problem problem = Problem::None;
  int os_code = 0;  // the system's reason, for Problem::UndoNotMade
  bool header_read = false;
  HeaderReading reading = {};
  Repair repair = {};
  // The undo file. At most one file is at its path at a time: the one that
  // was found there, or, after a journal found was completed and deleted,
  // the mend's own.
  std::string undo_path;
  bool undo_found = false;  // there when the mend began
  UndoFit undo_fit = UndoFit::NoFit;
  std::string undo_writer;       // who wrote the one found, if known
  bool journal_fits = false;     // the one found is a journal of this table
  bool journal_wrote = false;    // completing it wrote to the table
  bool journal_would = false;    // a dry run (or a look): completing it would
  bool journal_was_all = false;  // its writes were all the mend's: the
                                 // repair names them, nothing more is written
  bool brings_back = false;      // completed, then its writes undone by the
                                 // mend's own (--to the state it found)
  FileIdentity own_undo = {};    // the mend's own, as made
  HeaderCheck found_check = HeaderCheck::Unverified;  // the table as found,
                                                      // where a journal was
                                                      // completed
  bool found_undo_deleted = false;  // a journal found, deleted once its
                                    // completion was durable
  bool own_undo_made = false;
  UndoDone undo_finished = UndoDone::Nothing;  // what the finish did to the
                                               // file at the path
  Status undo_why = {Result::Ok, 0};           // why it could not delete it
  // A flag file taken over (--take-flag): the stamp it had when taken, to
  // tell before each write, and before its deletion, that it still is.
  const char* taken_flag = nullptr;
  EntryStamp taken_stamp = {};
};

// Whether a flag file taken over is still the one that was taken: one that
// went, or was replaced, is another's lock now.
bool still_taken(const MendWork& work) {
  if (work.taken_flag == nullptr) return true;
  EntryStamp now{};
  return look_at_path(work.taken_flag, &now) == PathEntry::Counts &&
         same_stamp(now, work.taken_stamp);
}

// How the repair's writes ended.
enum class RepairEnd { Written, Failed, Replaced };

// Writes what the repair calls for, field by field in the repair's
// order, so that a mend cut off in its turn leaves a state that a mend
// completes. Before each write it makes sure that a flag file taken over
// is still the one taken: one that went or was replaced is another's lock
// now, and nothing more is written. `fields` counts the fields written.
RepairEnd write_repair(FileHandle table, const MendWork& work,
                       std::size_t* fields) {
  const std::vector<unsigned char>& target = work.repair.writes.target;
  for (const HeaderField field : work.repair.writes.order) {
    if (!still_taken(work)) return RepairEnd::Replaced;
    const std::uint64_t at = field == HeaderField::Version ? kVersionOffset
                             : field == HeaderField::State ? kStateOffset
                                                           : kRegionOffset;
    const std::size_t length =
        field == HeaderField::Region ? target.size() - kRegionOffset - 1 : 1;
    if (write_at(table, at, &target[at], length).result != Result::Ok) {
      return RepairEnd::Failed;
    }
    ++*fields;
  }
  return RepairEnd::Written;
}

// Ends the mend of a table whose flag file, taken over, went or was
// replaced: another holds the lock now. Where the mend wrote nothing to the
// table (`wrote`, or a journal's completion), the table is left unchanged,
// and the mend's own undo file goes, as it records writes that are not
// made; where it wrote, the other's writes may have come between its own,
// and every undo file stays.
void stop_as_replaced(bool wrote, MendWork* work) {
  work->flag_problem = FlagProblem::Replaced;
  if (wrote || work->journal_wrote) {
    work->end = Outcome::Failed;
    work->problem = Problem::FlagReplaced;
    return;
  }
  work->end = Outcome::FlagPresent;
  if (work->own_undo_made &&
      delete_undo(work->undo_path.c_str(), &work->own_undo)) {
    work->own_undo_made = false;
  }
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

Problem refusal_of(const MendWork& work, std::size_t header_length) {
  if (work.reading.layout == Layout::Dbase2) return Problem::Dbase2;
  if (work.repair.chosen != nullptr) return Problem::NoSafeOrder;
  return region_may_tear(static_cast<std::uint32_t>(header_length))
             ? Problem::NoStateFitsMayBeTorn
             : Problem::NoStateFits;
}

// Whether `--to STATE` asks for the state the table was in before the
// writer of `journal`, where that writer changed it.
bool brings_back(const Choice& choice, const Journal& journal) {
  const std::uint8_t before = journal.before[kStateOffset];
  return choice.by == Choice::By::Target && journal.state &&
         before != journal.after[kStateOffset] &&
         static_cast<std::uint8_t>(choice.target) == before;
}

// Whether the mend writes a region that may tear with no undo file beside
// the table that covers the write: one its writer did not finish covers
// nothing.
bool needs_own_undo(const MendWork& work, std::size_t header_length) {
  // An undo file of an earlier version that fits covers the writes that
  // complete it; a journal found is completed before, and covers nothing
  // more.
  if (work.journal_was_all) return false;
  const bool covered = work.undo_found && !work.journal_fits;
  const Writes& writes = work.repair.writes;
  return work.end == Outcome::Mended &&
         (writes.version || writes.state || writes.region) &&
         region_may_tear(static_cast<std::uint32_t>(header_length)) && !covered;
}

// Keeps a journal of the mend's own (undo_file.h: the header as it is and
// the bytes the mend writes) before it writes to a header whose region may
// tear, where none that covers the writes is there, exactly as a run does
// (a journal found was completed and deleted before). False when one could
// not be made (nothing is written then); true where it was made, where
// none was needed, or where the folder does not let it be made.
bool keep_own_undo(FileHandle table, const std::vector<unsigned char>& header,
                   MendWork* work) {
  if (!needs_own_undo(*work, header.size())) return true;
  if (presence_at(work->undo_path.c_str()) == Presence::CannotExist) {
    return true;
  }
  // A run through another of its hard links would look for another undo
  // file: such a table's region is not written where it may tear.
  if (link_count(table) > 1) {
    work->problem = Problem::OtherNames;
    return false;
  }
  const std::vector<unsigned char>& target = work->repair.writes.target;
  UndoWrites writes;
  writes.writer = UndoWriter::Mend;
  writes.version = work->repair.writes.version;
  writes.state = work->repair.writes.state;
  writes.region = work->repair.writes.region;
  writes.version_after = target[kVersionOffset];
  writes.state_after = target[kStateOffset];
  writes.region_after = target.data() + kRegionOffset;
  FileIdentity identity{};
  const bool identified = table_identity(table, &identity);
  const UndoWritten made = write_undo_file(
      work->undo_path.c_str(), writes, header.data(),
      header.data() + kRegionOffset, header.size() - kRegionOffset - 1,
      identified ? &identity : nullptr, &work->own_undo, &work->os_code);
  work->own_undo_made = made == UndoWritten::Written;
  return made == UndoWritten::Written || made == UndoWritten::NotHere;
}

// Whether the undo file at the path has done its work once the table is
// closed: the mend's own; or the one that was found, where the table is
// whole as its writer left or found it, or the mend completes (or a dry
// run would complete) what it undoes.
bool undo_has_done_its_work(const MendWork& work) {
  if (work.own_undo_made) return true;
  if (!work.undo_found || work.found_undo_deleted) return false;
  // A journal of this table has done its work once its writes are made.
  if (work.journal_fits) return true;
  return work.end == Outcome::Mended || work.end == Outcome::WouldMend ||
         undo_file_done(work.undo_fit, work.reading);
}

// An undo file that has done its work goes; a dry run says it would.
void finish_undo(const MendOptions& options, MendWork* work) {
  if (!undo_has_done_its_work(*work)) return;
  if (options.dry_run) {
    work->undo_finished = UndoDone::WouldDelete;
    return;
  }
  const bool deleted = delete_undo(
      work->undo_path.c_str(), work->own_undo_made ? &work->own_undo : nullptr,
      &work->undo_why);
  work->undo_finished = deleted ? UndoDone::Deleted : UndoDone::NotDeleted;
}

// Whether a file stays at the undo path, holding runs off.
bool undo_file_stays(const MendWork& work) {
  const bool one_there =
      work.own_undo_made || (work.undo_found && !work.found_undo_deleted);
  return one_there && work.undo_finished != UndoDone::Deleted;
}

// The table a mend holds open.
struct HeldTable {
  FileHandle file = {};
  bool open = false;
};

// Closes the table where it is still open; false where the close reported
// a failure (on a network share, a write the client lost).
bool close_held(HeldTable* table) {
  if (!table->open) return true;
  table->open = false;
  return close_file(table->file).result == Result::Ok;
}

// Opens the table, for reading only in a dry run; false, with the end and
// its reason in `work`, where it cannot be opened.
bool open_for_mend(const MendOptions& options, MendWork* work,
                   HeldTable* table) {
  const Status opened =
      options.dry_run
          ? open_existing_read_only(work->path.c_str(), &table->file)
          : open_existing_shared(work->path.c_str(), &table->file);
  if (opened.result != Result::Ok) {
    work->end = Outcome::Refused;
    work->problem = opened.result == Result::PermissionDenied
                        ? Problem::OpenRefused
                        : Problem::OpenFailed;
    return false;
  }
  table->open = true;
  return true;
}

// Takes what the look at the undo path found into `work`, with the reading
// of the table as found. False, with the end, where the mend stops there:
// a file it cannot read, or one that is not an undo file of this header,
// which is not the mend's to judge (it writes and deletes nothing while it
// is there).
bool take_undo_look(UndoLook* look, MendWork* work) {
  work->undo_path = look->path;
  work->undo_found = look->found != UndoFile::Absent;
  if (look->found == UndoFile::Unreadable) {
    work->end = Outcome::Refused;
    work->problem = Problem::UndoUnreadable;
    return false;
  }
  if (work->undo_found) work->undo_writer = undo_writer_word(look->judged);
  work->undo_fit = look->judged.fit;
  work->reading = std::move(look->judged.reading);
  if (work->undo_found && !undo_fits(work->undo_fit)) {
    work->end = Outcome::UndoNoFit;
    work->problem = Problem::UndoNoFit;
    return false;
  }
  return true;
}

// Completes a journal of this table that the look found, by its record
// alone, as a run does (undo_file.h: its writes durable, the table closed
// and opened again, the journal deleted); for --to the state its writer
// found, its writes are undone by the same record. A dry run only says it
// would. `header` becomes the header that the completion leaves, from which
// the mend goes on; the table is still named as it was found. The journal
// applied goes to `applied`. False, with the end, where the completion
// failed.
// The journal to apply for what the mend was asked, and how the table
// fits it: the journal found, or, for --to the state its writer found on
// a table still so, its writes undone (only its deletion is left). Any
// other table is completed first and then brought back by the mend's own
// writes (`brings_back`), under a journal of its own that records them: a
// mend cut there is completed to where it was going.
UndoFit journal_to_apply(const Choice& choice, const UndoLook& look,
                         const std::vector<unsigned char>& header,
                         MendWork* work, Journal* applied) {
  *applied = look.judged.journal;
  if (!brings_back(choice, *applied)) return look.judged.fit;
  // The table file was identified with the journal as found.
  const Journal undone = undoing(*applied);
  if (journal_fit(undone, header, nullptr) == UndoFit::After) {
    *applied = undone;
    return UndoFit::After;
  }
  work->brings_back = true;
  return look.judged.fit;
}

// Completes `journal` (fit `fit`) on the open table, as a run does; false,
// with the end, where the completion failed.
bool apply_journal(const Journal& journal, UndoFit fit, HeldTable* table,
                   MendWork* work) {
  Result reopened = Result::Ok;
  const Completion completion =
      complete_undo(work->undo_path.c_str(), journal, fit, work->path.c_str(),
                    &table->file, &reopened, &work->undo_why);
  table->open = completion == Completion::Completed ||
                completion == Completion::NotDeleted;
  if (completion == Completion::WriteFailed) {
    work->end = Outcome::Failed;
    work->problem = Problem::WriteFailed;
    return false;
  }
  work->journal_wrote = fit != UndoFit::After;
  if (completion == Completion::NotReopened) {
    work->end = Outcome::Failed;
    work->problem = reopened == Result::PermissionDenied ? Problem::OpenRefused
                                                         : Problem::OpenFailed;
    return false;
  }
  work->found_undo_deleted = completion == Completion::Completed;
  if (completion == Completion::NotDeleted) {
    work->undo_finished = UndoDone::NotDeleted;
  }
  return true;
}

bool complete_found_journal(const MendOptions& options, const UndoLook& look,
                            HeldTable* table,
                            std::vector<unsigned char>* header, MendWork* work,
                            Journal* applied) {
  work->journal_fits = found_own_journal(look);
  if (!work->journal_fits) return true;
  const UndoFit fit =
      journal_to_apply(options.choice, look, *header, work, applied);
  if (options.dry_run) {
    work->journal_would = fit != UndoFit::After;
  } else if (!apply_journal(*applied, fit, table, work)) {
    return false;
  }
  *header = completed_header(*applied, *header);
  const HeaderCheck found = work->reading.check;
  work->reading = check_header(*header, (*header)[10] | (*header)[11] << 8);
  work->found_check = found;
  return true;
}

// Decides what the mend does to `header`: the repair the header check
// calls for; where a journal was completed (or would be) and nothing more
// is to do, the journal's writes `applied` are the mend's.
void decide_mend(const MendOptions& options,
                 const std::vector<unsigned char>& header,
                 const Journal& applied, MendWork* work) {
  work->repair = decide_repair(header, work->reading, options.choice);
  work->end = outcome_of(work->repair, options.dry_run);
  if (work->brings_back) {
    // The journal's writes, undone: each field it wrote, back as before.
    work->repair.decision = Decision::Mend;
    work->repair.target = options.choice.target;
    work->repair.writes.version = applied.version;
    work->repair.writes.state = applied.state;
    work->repair.writes.region = applied.region;
    work->repair.writes.order = {HeaderField::Version, HeaderField::State,
                                 HeaderField::Region};
    work->repair.writes.target = completed_header(undoing(applied), header);
    work->end = options.dry_run ? Outcome::WouldMend : Outcome::Mended;
    return;
  }
  if ((work->journal_wrote || work->journal_would) &&
      work->repair.decision == Decision::NothingToDo) {
    work->repair.decision = Decision::Mend;
    work->repair.target = work->repair.chosen->target;
    work->repair.writes.version = applied.version;
    work->repair.writes.state = applied.state;
    work->repair.writes.region = applied.region;
    work->repair.writes.order = {HeaderField::Version, HeaderField::State,
                                 HeaderField::Region};
    work->repair.writes.target = header;
    work->end = options.dry_run ? Outcome::WouldMend : Outcome::Mended;
    work->journal_was_all = true;
  }
  if (work->repair.decision == Decision::Refused) {
    work->problem = refusal_of(*work, header.size());
  }
}

// Makes the repair's writes and closes the table; an undo file beside the
// table goes once the mend is done, so the writes are first made durable.
// The close is where a network client reports the writes it lost. False,
// with the end, where a write or the close failed: every undo file stays,
// as the table may be torn.
bool write_and_close(HeldTable* table, MendWork* work) {
  const bool write = work->end == Outcome::Mended && !work->journal_was_all;
  const bool flush = work->own_undo_made || work->undo_found;
  std::size_t fields = 0;
  const RepairEnd wrote =
      write ? write_repair(table->file, *work, &fields) : RepairEnd::Written;
  const bool written =
      wrote == RepairEnd::Written &&
      (!write || !flush || flush_file(table->file).result == Result::Ok);
  const bool closed = close_held(table);
  if (wrote == RepairEnd::Replaced) {
    stop_as_replaced(fields > 0, work);
    return false;
  }
  if (write && (!written || !closed)) {
    work->end = Outcome::Failed;
    work->problem = Problem::WriteFailed;
    return false;
  }
  return true;
}

// Reads, decides and writes, on the open table (with the lock held, unless
// a dry run).
void mend_held_table(const MendOptions& options, HeldTable* table,
                     MendWork* work) {
  std::vector<unsigned char> header;
  if (!read_whole_header(table->file, &header, &work->problem)) {
    work->end = Outcome::Refused;
    return;
  }
  work->header_read = true;
  UndoLook look;
  if (!look_for_undo(work->path.c_str(), table->file, header, &look)) {
    work->end = Outcome::Refused;
    work->problem = Problem::UndoUnreadable;
    return;
  }
  if (!take_undo_look(&look, work)) return;
  if (!still_taken(*work)) {
    stop_as_replaced(false, work);
    return;
  }
  Journal applied;
  if (!complete_found_journal(options, look, table, &header, work, &applied)) {
    return;
  }
  decide_mend(options, header, applied, work);
  if (!options.dry_run && !keep_own_undo(table->file, header, work)) {
    work->end = Outcome::Refused;
    if (work->problem != Problem::OtherNames) {
      work->problem = Problem::UndoNotMade;
    }
    return;
  }
  if (!write_and_close(table, work)) return;
  finish_undo(options, work);
}

// Opens, reads, decides and writes; the table is given back here, whatever
// the end.
void mend_open_table(const MendOptions& options, MendWork* work) {
  HeldTable table;
  if (!open_for_mend(options, work, &table)) return;
  mend_held_table(options, &table, work);
  close_held(&table);
}

// What became of the undo file, as the report names it: what the finish
// did; or, where it did nothing, an unfinished one deleted with no file of
// the mend's own put in its place.
UndoDone undo_done_of(const MendWork& work) {
  if (work.undo_finished != UndoDone::Nothing) return work.undo_finished;
  return work.found_undo_deleted && !work.own_undo_made ? UndoDone::Deleted
                                                        : UndoDone::Nothing;
}

// The report of a mend, made from its record once the mend is over. The
// reading is moved, not copied: the repair's chosen explanation points
// into it, and a moved vector keeps its elements where they are.
MendReport report_of(MendWork&& work) {
  MendReport report;
  report.path = work.path;
  report.flag_path = work.flag_path;
  report.outcome = work.end;
  report.problem = work.problem;
  report.os_code = work.os_code;
  report.choice = work.choice;
  report.header_read = work.header_read;
  report.repair = work.repair;
  report.flag_present = work.flag_present;
  report.flag_age_seconds = work.flag_age_seconds;
  report.flag_problem = work.flag_problem;
  report.flag_taken = work.flag_taken;
  report.former_holder = work.former_holder;
  report.record_completed = work.record_completed;
  report.short_undo_deleted = work.short_undo_deleted;
  report.undo_path = work.undo_path;
  report.undo_present = work.undo_found;
  report.undo_fit = work.undo_fit;
  report.undo_writer = work.undo_writer;
  report.undo_completed = work.journal_wrote;
  report.undo_would_complete = work.journal_would;
  report.undo_made = work.own_undo_made;
  report.undo_done = undo_done_of(work);
  report.undo_why = work.undo_why;
  report.reading = std::move(work.reading);
  if (work.journal_wrote || work.journal_would) {
    report.reading.check = work.found_check;
  }
  return report;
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

// The marker beside a flag file that a mend takes over: created
// exclusively, so that of two mends with --take-flag at once only one
// takes the flag file over; it holds no lock of its own, as runs look only
// at the flag file, which stays while the mend works.
std::string take_marker_path(const char* flag_path) {
  return std::string(flag_path) + ".take";
}

// Reads the table only, to say what it needs, for a mend that does not
// take the lock.
void look_only(const MendOptions& options, MendWork* work) {
  MendOptions look = options;
  look.dry_run = true;
  mend_open_table(look, work);
  work->end = Outcome::FlagPresent;
  work->undo_finished = UndoDone::Nothing;
}

// Whether the mend left the table whole with nothing beside it that holds
// runs off, so that a flag file it took over may go.
bool left_whole(const MendWork& work) {
  return (work.end == Outcome::Mended || work.end == Outcome::NothingToDo) &&
         !undo_file_stays(work);
}

// Mends the table under a flag file that is already there (--take-flag),
// the one `first` saw: the waiting runs stay out, and the flag file is
// deleted, last, only where the table is whole and nothing stays beside it
// that holds runs off; otherwise it stays, and so do they. Before its
// writes and before the deletion the mend makes sure the flag file is
// still the one it took over.
void mend_under_present_flag(const MendOptions& options, char* flag_path,
                             const FlagSeen& first, MendWork* work) {
  // The marker carries the mend's record, as a run's takeover file does,
  // so that a run can tell a mend that is gone from one that works.
  static const unsigned char kMarkerText[] =
      "dbfseal-mend is taking the flag file beside over\n";
  FlagClaim claim;
  claim.holder = FlagHolder::TakingOver;
  const std::vector<unsigned char> record = own_flag_record(claim);
  const std::string marker = take_marker_path(flag_path);
  const ByteSpan span = record.empty()
                            ? ByteSpan{kMarkerText, sizeof kMarkerText - 1}
                            : ByteSpan{record.data(), record.size()};
  bool created = false;
  FileIdentity marker_made{};
  Status made =
      create_file_with(marker.c_str(), &span, 1, &created, &marker_made);
  // A run that proved the flag file's holder gone may be taking it over.
  if (made.result == Result::Ok && run_takes_over(flag_path)) {
    made.result = Result::Exists;
  }
  if (made.result != Result::Ok) {
    if (created) delete_file_of(marker.c_str(), marker_made);
    look_only(options, work);
    work->flag_problem = made.result == Result::Exists
                             ? FlagProblem::TakenByOther
                             : FlagProblem::MarkerNotMade;
    return;
  }
  work->taken_flag = flag_path;
  work->taken_stamp = first.stamp;
  if (!still_taken(*work)) {
    look_only(options, work);
    work->flag_problem = FlagProblem::Replaced;
  } else {
    mend_open_table(options, work);
    const bool whole = left_whole(*work);
    if (work->flag_problem != FlagProblem::None) {
      // Replaced while the mend read or wrote the table: nothing more was
      // written.
    } else if (!whole) {
      work->flag_problem = FlagProblem::Kept;
    } else if (!still_taken(*work)) {
      // Replaced once the writes were made: another's may have come
      // between them. A mend that wrote nothing keeps its outcome.
      work->flag_problem = FlagProblem::Replaced;
      if (work->end == Outcome::Mended || work->journal_wrote) {
        stop_as_replaced(true, work);
      }
    } else {
      FlagWatch none;
      none.created = true;
      if (release_flag(flag_path, &none)) {
        work->flag_taken = true;
      } else {
        work->flag_problem = FlagProblem::NotDeleted;
      }
    }
  }
  delete_file_of(marker.c_str(), marker_made);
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
      say_flag_present(path, flag_path, seen.age_seconds, options.take_flag,
                       flag_holder_gone(flag_path));
    }
  }
  release_flag_path(flag_path);
}

namespace {

// Waits, as long as the mend waits, while a flag file is at `flag_path`
// (of the table at `table_path`), then creates it into `watch`. False, with
// the end in `work`, where the flag path names the table, or where the
// flag file stayed: nothing was created, and the table is read only to
// say what it needs.
bool wait_for_flag(const MendOptions& options, const char* flag_path,
                   const char* table_path, MendWork* work, FlagWatch* watch) {
  bool own_table = false;
  // A flag file whose record proves its holder gone is taken over, as a
  // run takes it over; --take-flag stays for what cannot be proven.
  FlagClaim claim;
  claim.holder = FlagHolder::Mend;
  *watch = acquire_flag(flag_path, table_path, &own_table, wait_left(options),
                        0, claim);
  if (own_table) {
    work->end = Outcome::Refused;
    work->problem = Problem::OwnFlag;
    return false;
  }
  if (watch->gave_up) {
    look_only(options, work);
    work->flag_path = flag_path;
    work->flag_present = true;
    work->flag_age_seconds = entry_age_seconds(flag_path);
    return false;
  }
  return true;
}

// Where the mend took over the flag file at `flag_path` from a holder that
// is gone (`watch`), completes that holder's run from the journal its
// record carries, as a run that takes over does (an undo file, for a
// larger header, the mend's own flow completes), and writes the mend's own
// record over the former. False where the completion failed: the table
// may be cut, and the flag file stays, so that the waiting runs stay out.
bool complete_taken_over(const char* flag_path, FlagWatch* watch,
                         MendWork* work) {
  if (!watch->took_over) return true;
  char holder[kHolderTextBytes];
  describe_holder(watch->former, holder, sizeof holder);
  work->former_holder = holder;
  Journal journal;
  bool completed = true;
  if (parse_undo_file(watch->former.journal, &journal) == UndoKind::Journal) {
    FileHandle table{};
    if (open_table(work->path.c_str(), &table) == Result::Ok) {
      const UndoLook look = look_at_carried(flag_path, watch->former.journal,
                                            table, journal.header_length);
      Result reopened = Result::Ok;
      Status why{};
      const Completion completion =
          found_own_journal(look)
              ? complete_undo(nullptr, look.judged.journal, look.judged.fit,
                              work->path.c_str(), &table, &reopened, &why)
              : Completion::WriteFailed;
      completed = completion == Completion::Completed;
      if (completed) close_file(table);
      work->record_completed = completed && look.judged.fit != UndoFit::After;
    }
  }
  // A holder cut while it made its undo file at its path (a share without
  // hard links) left a short one, which holds nothing the table needs
  // where the table is still as it read it: it goes, as a run that takes
  // over deletes it, and the mend goes on as if it had never been.
  if (completed && says_making_undo(watch->former.journal)) {
    FileHandle table{};
    char* undo_path = undo_path_for(work->path.c_str());
    if (undo_path != nullptr &&
        open_existing_read_only(work->path.c_str(), &table).result ==
            Result::Ok) {
      TableHeader header{};
      if (read_table_header(table, &header) &&
          undo_cut_in_making(undo_path, watch->former.journal, table,
                             header.header_length) &&
          delete_undo(undo_path, nullptr, nullptr)) {
        work->short_undo_deleted = undo_path;
      }
      close_file(table);
    }
    release_undo_path(undo_path);
  }
  if (!completed) {
    // The flag file stays with the former record, for the next run.
    watch->keep_former = true;
    work->end = Outcome::Failed;
    work->problem = Problem::WriteFailed;
    work->flag_problem = FlagProblem::Kept;
    return false;
  }
  FlagClaim claim;
  claim.holder = FlagHolder::Mend;
  finish_takeover(flag_path, claim, watch);
  return true;
}

// The mend of one table, from its flag file to the lock given back, into
// `work`.
void mend_one(const MendOptions& options, char* flag_path, MendWork* work) {
  const std::string& path = work->path;
  if (names_a_device(path.c_str()) || names_a_device(flag_path)) {
    work->end = Outcome::Refused;
    work->problem = Problem::Device;
    return;
  }
  const FlagSeen first = look_at_flag(flag_path);
  work->flag_present = first.entry == PathEntry::Counts;
  work->flag_age_seconds = first.age_seconds;
  // A table named like its own flag file is refused before anything is
  // done to either, whatever was asked.
  if ((work->flag_present || options.dry_run) &&
      flag_path_names_table(flag_path, path.c_str())) {
    work->end = Outcome::Refused;
    work->problem = Problem::OwnFlag;
    return;
  }
  if (options.dry_run) {
    mend_open_table(options, work);
    return;
  }
  // A flag file whose record proves its holder gone is taken over by the
  // lock itself, with or without --take-flag, and its run completed from
  // the record: --take-flag is for what cannot be proven.
  if (options.take_flag && work->flag_present && !flag_holder_gone(flag_path) &&
      flag_outlived_runs(flag_path, first)) {
    mend_under_present_flag(options, flag_path, first, work);
    return;
  }
  FlagWatch watch{};
  if (!wait_for_flag(options, flag_path, path.c_str(), work, &watch)) return;
  if (complete_taken_over(flag_path, &watch, work)) {
    mend_open_table(options, work);
  }
  if (!watch.created) work->flag_problem = FlagProblem::NotCreated;
  if (!release_flag(flag_path, &watch) && watch.created) {
    work->flag_problem = FlagProblem::NotDeleted;
  }
}

// The mend of a table reached through another of its names (a symbolic
// link, a short name), whose runs also hold the flag file of its own name,
// `own_flag`: the mend holds it too around the mend under the name given
// (mend_one). A flag file there that a killed run left is taken over with
// --take-flag once it has stayed as long as the mend's wait, and deleted
// last where the table is whole; any other is waited for as long as the
// mend waits, and where it stays the table is only read.
void mend_under_own_name(const MendOptions& options, const char* own,
                         char* own_flag, char* flag_path, MendWork* work) {
  const FlagSeen first = look_at_flag(own_flag);
  if (first.entry == PathEntry::Counts && options.take_flag &&
      flag_outlived_runs(own_flag, first)) {
    mend_one(options, flag_path, work);
    if (left_whole(*work) && work->flag_problem == FlagProblem::None) {
      FlagWatch none;
      none.created = true;
      if (!release_flag(own_flag, &none)) {
        work->flag_problem = FlagProblem::NotDeleted;
      }
    }
    return;
  }
  FlagWatch watch{};
  if (!wait_for_flag(options, own_flag, own, work, &watch)) return;
  mend_one(options, flag_path, work);
  if (!release_flag(own_flag, &watch) && watch.created) {
    work->flag_problem = FlagProblem::NotDeleted;
  }
}

}  // namespace

MendReport mend_table(const std::string& path, const MendOptions& options) {
  MendWork work;
  work.path = path;
  work.choice = options.choice;
  char* flag_path = flag_path_for(path.c_str());
  if (flag_path == nullptr) {
    work.problem = Problem::NoMemory;
    return report_of(std::move(work));
  }
  work.flag_path = flag_path;
  // A dry run takes no lock; a device is refused by mend_one.
  const char* own = options.dry_run ? nullptr : other_own_name(path.c_str());
  const std::string own_name = own != nullptr ? own : "";
  char* own_flag = own != nullptr ? flag_path_for(own_name.c_str()) : nullptr;
  if (own_flag != nullptr && std::strcmp(own_flag, flag_path) != 0 &&
      !names_a_device(own_flag)) {
    mend_under_own_name(options, own_name.c_str(), own_flag, flag_path, &work);
  } else {
    mend_one(options, flag_path, &work);
  }
  release_flag_path(own_flag);
  release_flag_path(flag_path);
  return report_of(std::move(work));
}

MendReport unlisted_folder(const std::string& path) {
  MendReport report;
  report.path = path;
  report.outcome = Outcome::Refused;
  report.problem = Problem::FolderNotListed;
  return report;
}
