#include "run/run_sequence.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "header/header_check.h"
#include "header/scrambler.h"
#include "header/table_header.h"
#include "header/undo_file.h"
#include "platform/platform.h"
#include "run/console.h"
#include "run/flag_lock.h"
#include "run/flag_path.h"

namespace {

constexpr std::uint64_t kTellOfWaitMilliseconds = 10000;

constexpr const char kUsage[] =
    "usage: dbfseal TABLE_PATH OPCODE (120 seals, 119 unseals)\n";
constexpr const char kVersion[] = "dbfseal " DBFSEAL_VERSION "\n";

void say_code_without_digit(const char* code) {
  write_stderr(
      "dbfseal: the operation code holds no digit, so the table was neither "
      "sealed nor unsealed (120 seals, 119 unseals): '");
  write_stderr(code);
  write_stderr("'\n");
}

void refuse_own_flag(const char* table_path) {
  write_stderr("dbfseal: the flag file would be the table itself: ");
  write_stderr(table_path);
  write_stderr("\n");
}

// Two lines on standard error, each begun with the program's name: `first`
// and the path after it, then `then`, a path and `last`.
void say_two_lines(const char* first, const char* path, const char* then,
                   const char* then_path, const char* last) {
  write_stderr("dbfseal: ");
  write_stderr(first);
  write_stderr(path);
  write_stderr("\ndbfseal: ");
  write_stderr(then);
  write_stderr(then_path);
  write_stderr(last);
  write_stderr("\n");
}

// A run that meets a failure after it began to write tells the caller
// which table to look at and what tells its state.
void report_half_written(const char* table_path) {
  say_two_lines("the table may be left half-written: ", table_path,
                "dbfseal-mend ", table_path,
                " names its state and mends it where the bytes decide");
}

// What a run that meets a file at the undo path that it does not complete
// says of it, by its fit: what the file is, and what to do. An undo file of
// an earlier version that fits is the last row's.
struct StopWords {
  UndoFit fit;
  const char* first;
  const char* last;
};

constexpr const char kSetAside[] =
    " names the table's state; to go on, set the file aside (rename it)";

constexpr StopWords kStopWords[] = {
    {UndoFit::Foreign,
     "the file at the undo path is not an undo file of dbfseal: ", kSetAside},
    {UndoFit::Partial,
     "the file at the undo path is shorter than an undo file, and not one "
     "of this version: ",
     kSetAside},
    {UndoFit::Damaged,
     "the file at the undo path is an undo file of dbfseal, damaged: ",
     kSetAside},
    {UndoFit::OtherFile,
     "the undo file beside the table was made for another table file: ",
     " names it; if the table was put in place from a copy, the table set "
     "aside is the one it completes; else set it aside (rename it)"},
    {UndoFit::NoFit, "an undo file that does not fit the table is beside it: ",
     " names it; if it is not this table's, set it aside (rename it)"},
    {UndoFit::Cut,
     "an undo file of an earlier version is beside the table (a run on it "
     "was cut off, or finished but could not delete it): ",
     " names its state and mends it where the bytes decide"},
};

// Says what the file at the undo path is, and that nothing was written.
void report_undo_stops(const UndoJudgement& judged, const char* undo_path,
                       const char* table_path) {
  const StopWords* found =
      std::find_if(std::begin(kStopWords), std::end(kStopWords),
                   [&](const StopWords& row) { return row.fit == judged.fit; });
  const StopWords* words =
      found == std::end(kStopWords) ? std::end(kStopWords) - 1 : found;
  say_two_lines(words->first, undo_path, "nothing was written; dbfseal-mend ",
                table_path, words->last);
}

void report_undo_unreadable(const char* undo_path, const char* table_path) {
  say_two_lines("an undo file is beside the table, but it cannot be read: ",
                undo_path, "nothing was written; dbfseal-mend ", table_path,
                " names the table's state");
}

void report_undo_hidden(const char* undo_path, const char* table_path) {
  say_two_lines(
      "the undo file could not be made, and something is at its path (or "
      "the look cannot tell): ",
      undo_path, "nothing was written; dbfseal-mend ", table_path,
      " names the table's state");
}

// The one line of a run that completed, from its undo file, the writes of
// a run or mend that had been cut off (or deleted the undo file of one
// that had finished them).
void report_completed(const Journal& journal, UndoFit fit,
                      const char* undo_path, bool carried = false) {
  const bool mend = journal.writer == UndoWriter::Mend;
  const char* writer =
      mend ? "dbfseal-mend"
      : journal.operation == static_cast<std::uint8_t>(Operation::Seal)
          ? "dbfseal 120"
          : "dbfseal 119";
  write_stderr("dbfseal: ");
  if (fit == UndoFit::After) {
    write_stderr(mend ? "deleted the undo file of a mend that had finished ("
                      : "deleted the undo file of a run that had finished (");
  } else {
    write_stderr(mend ? "completed a mend that had been cut off ("
                      : "completed a run that had been cut off (");
  }
  write_stderr(writer);
  write_stderr(fit == UndoFit::After ? "): "
               : carried             ? "), from its flag file's record: "
                                     : "), from its undo file: ");
  write_stderr(undo_path);
  write_stderr("\n");
}

void report_undo_not_made(const char* undo_path, const UndoKeeping& undo,
                          const char* table_path) {
  char reason[256];
  describe_os_error(undo.os_code, reason, sizeof reason);
  write_stderr("dbfseal: the undo file could not be made: ");
  write_stderr(undo_path);
  write_stderr(": ");
  write_stderr(undo.other_names
                   ? "the table file has other names (hard links), under "
                     "which runs would not find it"
                   : reason);
  write_stderr("\ndbfseal: nothing was written to the table: ");
  write_stderr(table_path);
  write_stderr("\n");
}

void report_record_not_written(const char* flag_path, const UndoKeeping& undo,
                               const char* table_path) {
  char reason[256];
  describe_os_error(undo.os_code, reason, sizeof reason);
  write_stderr(
      "dbfseal: the run's journal could not be written into its "
      "flag file: ");
  write_stderr(flag_path);
  write_stderr(": ");
  write_stderr(undo.os_code != 0 ? reason
                                 : "the flag file is no longer the run's");
  write_stderr("\ndbfseal: nothing was written to the table: ");
  write_stderr(table_path);
  write_stderr("\n");
}

// What a run that could not delete an undo file (`why`) says: `first`, the
// undo path and the system's reason; then `then`, and what deletes it. A
// folder that refuses deletion by right refuses the next run and the mend
// of this user too: the words name who can.
void report_undo_stays(const char* first, const char* undo_path,
                       const Status& why, const char* then,
                       const char* table_path) {
  char reason[256];
  describe_os_error(why.os_code, reason, sizeof reason);
  write_stderr("dbfseal: ");
  write_stderr(first);
  write_stderr(undo_path);
  write_stderr(": ");
  write_stderr(reason);
  write_stderr("\ndbfseal: ");
  write_stderr(then);
  if (deletion_refused_by_right(why)) {
    write_stderr(
        "this user may not delete files in its folder: a user who "
        "may deletes the undo file, or runs dbfseal-mend ");
    write_stderr(table_path);
  } else {
    write_stderr("the next run on it, or dbfseal-mend ");
    write_stderr(table_path);
    write_stderr(", deletes the undo file");
  }
  write_stderr("\n");
}

void report_undo_not_deleted(const char* undo_path, const Status& why,
                             const char* table_path) {
  report_undo_stays(
      "the run finished, but its undo file could not be "
      "deleted: ",
      undo_path, why, "the table is whole; ", table_path);
}

void show_no_memory(const char* table_path) {
  show_message(ConsoleMessage::NoMemory, table_path);
  pause_seconds(kMessagePauseSeconds);
}

// What a run holds, each part from the step that takes it to finish_run,
// which gives everything back in one place whatever the end.
struct RunHold {
  char* flag_path = nullptr;
  FlagClaim claim = {};  // what the flag files' records say the run does
  bool locked = false;   // acquire_flag returned: release_flag at the end
  FlagWatch watch = {};
  // The flag file of the table under its own name, where the name given
  // is another (a symbolic link, a short name): taken first.
  char* own_name = nullptr;  // the table path under that name
  char* own_flag_path = nullptr;
  bool own_locked = false;
  FlagWatch own_watch = {};
  FileHandle table = {};
  bool table_open = false;
  RegionBuffers buffers = {};
  char* undo_path = nullptr;
};

// Closes the table where it is still open; false where the close reported
// a failure (on a network share, a write the client lost).
bool close_table(RunHold* hold) {
  if (!hold->table_open) return true;
  hold->table_open = false;
  return close_file(hold->table).result == Result::Ok;
}

// How a run ends whose table could not be opened: silently where the
// system refused access, else with the message.
ExitStatus end_not_opened(Result opened, const char* table_path) {
  if (opened == Result::PermissionDenied) return ExitStatus::PermissionDenied;
  show_message(ConsoleMessage::TableNotOpened, table_path);
  return ExitStatus::TableNotOpened;
}

// Opens the table into `hold`: Done, or how the run ends where it cannot.
ExitStatus open_held_table(const char* table_path, RunHold* hold) {
  const Result opened = open_table(table_path, &hold->table);
  if (opened != Result::Ok) return end_not_opened(opened, table_path);
  hold->table_open = true;
  return ExitStatus::Done;
}

// Meets the file at the undo path of a table whose region may tear, before
// the run's own operation. A journal of this table (undo_file.h) is
// completed: its writes made durable, the table closed and opened again,
// the journal deleted; the run says so in one line and reads `header`
// again. Done then, as where the file went meanwhile. Anything else stops
// the run (HalfWritten) with nothing written and words that say what the
// file is.
ExitStatus complete_undo_file(const char* undo_path, const char* table_path,
                              RunHold* hold, TableHeader* header) {
  const UndoLook look =
      read_undo_of(undo_path, hold->table, header->header_length);
  if (look.found == UndoFile::Absent) return ExitStatus::Done;
  if (look.found == UndoFile::Unreadable) {
    close_table(hold);
    report_undo_unreadable(undo_path, table_path);
    return ExitStatus::HalfWritten;
  }
  if (!found_own_journal(look)) {
    close_table(hold);
    report_undo_stops(look.judged, undo_path, table_path);
    return ExitStatus::HalfWritten;
  }
  Result reopened = Result::Ok;
  Status why{};
  const Completion completion =
      complete_undo(undo_path, look.judged.journal, look.judged.fit, table_path,
                    &hold->table, &reopened, &why);
  hold->table_open = completion == Completion::Completed ||
                     completion == Completion::NotDeleted;
  switch (completion) {
    case Completion::WriteFailed:
      report_half_written(table_path);
      return ExitStatus::HalfWritten;
    case Completion::NotReopened:
      return end_not_opened(reopened, table_path);
    case Completion::NotDeleted:
      close_table(hold);
      report_undo_stays(look.judged.fit == UndoFit::After
                            ? "the undo file of a run that had finished could "
                              "not be deleted: "
                            : "completed a run that had been cut off, but its "
                              "undo file could not be deleted: ",
                        undo_path, why, "nothing more was written; ",
                        table_path);
      return ExitStatus::HalfWritten;
    case Completion::Completed:
      break;
  }
  report_completed(look.judged.journal, look.judged.fit, undo_path);
  if (!read_table_header(hold->table, header) || region_length(*header) < 0) {
    return ExitStatus::DamagedTable;
  }
  return ExitStatus::Done;
}

void report_record_stays(const char* flag_path, const char* table_path) {
  say_two_lines(
      "the run that was cut off could not be completed from its "
      "flag file's record, which stays: ",
      flag_path, "the table may be left half-written: ", table_path,
      "; the next run on it completes it");
}

// The line of a run that took over the flag file at `flag_path` of a
// holder that is gone.
void report_taken_over(const FlagRecord& former, const char* flag_path) {
  char holder[kHolderTextBytes];
  describe_holder(former, holder, sizeof holder);
  write_stderr("dbfseal: took over the flag file of ");
  write_stderr(holder);
  write_stderr(", which is gone: ");
  write_stderr(flag_path);
  write_stderr("\n");
}

// Where the run took over the flag file at `flag_path` from a holder that
// is gone (`watch`), completes that holder's run from the journal its
// record carries, as a journal in an undo file is completed, before the
// run's own operation; then writes the run's own record over the former.
// The journal was judged to fit when the flag file was taken over, and is
// judged again here, under the lock. Done, or how the run ends.
ExitStatus complete_taken_over(const char* flag_path, FlagWatch* watch,
                               const char* table_path, RunHold* hold,
                               TableHeader* header) {
  if (!watch->took_over) return ExitStatus::Done;
  report_taken_over(watch->former, flag_path);
  Journal journal;
  if (parse_undo_file(watch->former.journal, &journal) == UndoKind::Journal) {
    const UndoLook look = look_at_carried(flag_path, watch->former.journal,
                                          hold->table, header->header_length);
    if (!found_own_journal(look)) {
      close_table(hold);
      report_undo_stops(look.judged, flag_path, table_path);
      return ExitStatus::HalfWritten;
    }
    Result reopened = Result::Ok;
    Status why{};
    const Completion completion =
        complete_undo(nullptr, look.judged.journal, look.judged.fit, table_path,
                      &hold->table, &reopened, &why);
    hold->table_open = completion == Completion::Completed;
    // Not completed, the flag file stays with the former record: the next
    // run completes it.
    watch->keep_former = completion != Completion::Completed;
    if (completion == Completion::WriteFailed) {
      report_record_stays(flag_path, table_path);
      return ExitStatus::HalfWritten;
    }
    if (completion == Completion::NotReopened) {
      return end_not_opened(reopened, table_path);
    }
    if (look.judged.fit != UndoFit::After) {
      report_completed(look.judged.journal, look.judged.fit, flag_path, true);
    }
    if (!read_table_header(hold->table, header) || region_length(*header) < 0) {
      return ExitStatus::DamagedTable;
    }
  }
  finish_takeover(flag_path, hold->claim, watch);
  return ExitStatus::Done;
}

// Completes the runs of the holders whose flag files the run took over.
ExitStatus complete_taken_over_flags(const char* table_path, RunHold* hold,
                                     TableHeader* header) {
  ExitStatus status = complete_taken_over(hold->flag_path, &hold->watch,
                                          table_path, hold, header);
  if (status == ExitStatus::Done && hold->own_locked) {
    status = complete_taken_over(hold->own_flag_path, &hold->own_watch,
                                 table_path, hold, header);
  }
  return status;
}

// Where the table at `table_path` is reached through another of its names
// (a symbolic link at its last component, a Windows short name), keeps its
// own name and that name's flag path in `hold`: such a run is locked under
// both names, so that runs through every name exclude each other and find
// one undo file, while other programs that use the name given still wait
// on its flag file. Done, or NoMemory.
ExitStatus find_own_name(const char* table_path, RunHold* hold) {
  const char* other = other_own_name(table_path);
  if (other == nullptr) return ExitStatus::Done;
  const std::size_t size = std::strlen(other) + 1;
  hold->own_name = static_cast<char*>(allocate_memory(size));
  if (hold->own_name != nullptr) std::memcpy(hold->own_name, other, size);
  hold->own_flag_path =
      hold->own_name != nullptr ? flag_path_for(hold->own_name) : nullptr;
  if (hold->own_flag_path == nullptr) {
    show_no_memory(table_path);
    return ExitStatus::NoMemory;
  }
  // One flag path for both names (T.DBF and T.DBT), or a device's: one
  // flag file is enough, or none can be had.
  if (std::strcmp(hold->own_flag_path, hold->flag_path) == 0 ||
      names_a_device(hold->own_flag_path)) {
    release_flag_path(hold->own_flag_path);
    hold->own_flag_path = nullptr;
  }
  return ExitStatus::Done;
}

// Takes the flag file at `flag_path` of the table at `table_path`: Done
// once it is held (`*locked`), or Usage where it would be the table.
ExitStatus take_flag_file(const char* flag_path, const char* table_path,
                          std::uint64_t tell_after, const FlagClaim& claim,
                          FlagWatch* watch, bool* locked) {
  bool own_table = false;
  *watch =
      acquire_flag(flag_path, table_path, &own_table, 0, tell_after, claim);
  if (own_table) {
    refuse_own_flag(table_path);
    return ExitStatus::Usage;
  }
  *locked = true;
  return ExitStatus::Done;
}

// Takes the flag file of the table's own name that find_own_name found.
ExitStatus take_own_name_flag(std::uint64_t tell_after, RunHold* hold) {
  return take_flag_file(hold->own_flag_path, hold->own_name, tell_after,
                        hold->claim, &hold->own_watch, &hold->own_locked);
}

// Takes the flag-file lock of the table at `table_path` into `hold`: Done
// once it is held (or the run goes on without it where the folder refuses
// it), or how the run ends.
ExitStatus take_lock(const char* table_path, RunHold* hold) {
  hold->flag_path = flag_path_for(table_path);
  if (hold->flag_path == nullptr) {
    show_no_memory(table_path);
    return ExitStatus::NoMemory;
  }
  // A device is no table, and a search for a flag file named like one
  // finds the device: such a run would wait for ever. The system refuses
  // it, as it refuses a table it will not let the run write.
  if (names_a_device(table_path) || names_a_device(hold->flag_path)) {
    return ExitStatus::PermissionDenied;
  }
  // A person who watches a run that waits long is told which flag file
  // holds it; callers that take its output see nothing new.
  const std::uint64_t tell_after =
      stderr_is_terminal() ? kTellOfWaitMilliseconds : 0;
  ExitStatus status = find_own_name(table_path, hold);
  if (status != ExitStatus::Done) return status;
  // Two flag files are taken in one order, whoever takes them (the order
  // of their paths' bytes), so that two runs through two names never hold
  // one each while waiting for the other.
  const bool two = hold->own_flag_path != nullptr;
  const bool own_first =
      two && std::strcmp(hold->own_flag_path, hold->flag_path) < 0;
  if (own_first) status = take_own_name_flag(tell_after, hold);
  if (status == ExitStatus::Done) {
    status = take_flag_file(hold->flag_path, table_path, tell_after,
                            hold->claim, &hold->watch, &hold->locked);
  }
  if (status == ExitStatus::Done && two && !own_first) {
    status = take_own_name_flag(tell_after, hold);
  }
  return status;
}

// Meets the file, if any, at `undo_path` (a new string, given back here)
// as complete_undo_file does.
ExitStatus meet_undo_file_at(char* undo_path, const char* table_path,
                             RunHold* hold, TableHeader* header) {
  if (undo_path == nullptr) {
    show_no_memory(table_path);
    return ExitStatus::NoMemory;
  }
  const Presence presence = presence_at(undo_path);
  const ExitStatus met =
      presence == Presence::Present || presence == Presence::Unknown
          ? complete_undo_file(undo_path, table_path, hold, header)
          : ExitStatus::Done;
  release_undo_path(undo_path);
  return met;
}

// Where the run took over the flag file of a holder that was making its
// undo file at its path when it was cut (its flag file says so, and the
// table is still as that holder read it), the short file at `undo_path` is
// that holder's own and holds nothing the table needs: it is deleted, and
// the run says so in one line. True where it was.
bool delete_undo_cut_in_making(const char* undo_path, RunHold* hold,
                               const TableHeader& header) {
  for (const FlagWatch* watch : {&hold->watch, &hold->own_watch}) {
    if (!watch->took_over ||
        !undo_cut_in_making(undo_path, watch->former.journal, hold->table,
                            header.header_length)) {
      continue;
    }
    if (!delete_undo(undo_path, nullptr, nullptr)) return false;
    write_stderr(
        "dbfseal: deleted the undo file that a run cut off was making, "
        "before it wrote the table: ");
    write_stderr(undo_path);
    write_stderr("\n");
    return true;
  }
  return false;
}

// A region that reaches past the first page can be torn by a write cut
// part-way; such a run keeps its journal in an undo file while it writes.
// An undo file that is there (or a look that cannot tell) is completed
// first where it is a journal of this table; anything else there stops the
// run with nothing written. A path too long for any file to be there (past
// MAX_PATH) is a folder where no undo file can be kept: the run goes on
// without one (`undo` keeps no path), as it goes on without its lock where
// it may not create the flag file.
ExitStatus prepare_undo(const char* table_path, RunHold* hold,
                        TableHeader* header, UndoKeeping* undo) {
  if (!region_may_tear(header->header_length)) return ExitStatus::Done;
  hold->undo_path = undo_path_with(table_path, hold->own_name);
  if (hold->undo_path == nullptr) {
    show_no_memory(table_path);
    return ExitStatus::NoMemory;
  }
  // Versions before 1.7.0 named the undo file after the name given: one
  // that such a run left under a link's name is met first, as any is.
  if (hold->own_name != nullptr) {
    const ExitStatus met = meet_undo_file_at(
        undo_path_with(table_path, nullptr), table_path, hold, header);
    if (met != ExitStatus::Done) return met;
  }
  Presence presence = presence_at(hold->undo_path);
  if (presence == Presence::Present &&
      delete_undo_cut_in_making(hold->undo_path, hold, *header)) {
    presence = Presence::Absent;
  }
  if (presence == Presence::Present || presence == Presence::Unknown) {
    const ExitStatus met =
        complete_undo_file(hold->undo_path, table_path, hold, header);
    if (met != ExitStatus::Done) return met;
    presence = Presence::Absent;
  }
  if (presence == Presence::Absent) undo->path = hold->undo_path;
  return ExitStatus::Done;
}

// How a run whose operation was applied as `applied`, and whose table's
// close after it gave `closed`, ends; its own undo file, where it kept
// one, is deleted once the table is whole.
ExitStatus end_of_operation(Applied applied, bool closed,
                            const UndoKeeping& undo, const char* table_path,
                            const RunHold& hold) {
  if (applied == Applied::UndoPresent) {
    report_undo_hidden(hold.undo_path, table_path);
    return ExitStatus::HalfWritten;
  }
  if (applied == Applied::UndoFailed && hold.undo_path == nullptr) {
    report_record_not_written(hold.flag_path, undo, table_path);
    return ExitStatus::UndoNotMade;
  }
  if (applied == Applied::UndoFailed) {
    report_undo_not_made(hold.undo_path, undo, table_path);
    return ExitStatus::UndoNotMade;
  }
  if (applied == Applied::WriteFailed ||
      (applied == Applied::Written && !closed)) {
    // The undo file, if one was kept, stays: the mend needs it.
    report_half_written(table_path);
    return ExitStatus::HalfWritten;
  }
  if (applied == Applied::ReadFailed) return ExitStatus::DamagedTable;
  if (!undo.kept) return ExitStatus::Done;
  Status why{};
  switch (delete_own_undo(hold.undo_path, undo.made, &why)) {
    case OwnUndo::Deleted:
      return ExitStatus::Done;
    case OwnUndo::Stays:
      // The table is whole; its undo file has done its work but stays.
      report_undo_not_deleted(hold.undo_path, why, table_path);
      return ExitStatus::UndoNotDeleted;
    case OwnUndo::NoLongerOwn:
      break;
  }
  // Another completed this run's journal while the run was held: its
  // writes may have come after that one's and after later runs'.
  say_two_lines(
      "the run's undo file was taken over by another while it "
      "wrote: ",
      hold.undo_path,
      "the table may be left half-written; "
      "dbfseal-mend ",
      table_path, " names its state and mends it where the bytes decide");
  return ExitStatus::HalfWritten;
}

// The steps of a run, from the operation code to the undo file's deletion,
// each taking into `hold` what it takes. Returns how the run ends; every
// end but the normal one (Done, or UndoNotDeleted, whose table is whole)
// is an early one, which gives up the lock without a report.
ExitStatus run_steps(const ArgumentList& arguments, RunHold* hold) {
  const auto operation =
      static_cast<Operation>(parse_operation_code(arguments.values[1]));
  const char* table_path = arguments.values[0];

  hold->claim.operation = static_cast<std::uint8_t>(operation);
  // A run that will keep an undo file takes its flag file durably: a power
  // cut between its creation and the undo file's folder flush could
  // otherwise leave the flag file's name without its record, a flag file
  // that runs wait for until a person comes. Headers of up to 4,097 bytes
  // flush nothing (see the README's power cuts).
  hold->claim.durable =
      (operation == Operation::Seal || operation == Operation::Unseal) &&
      header_may_tear_at(table_path);
  ExitStatus status = take_lock(table_path, hold);
  if (status != ExitStatus::Done) return status;

  status = open_held_table(table_path, hold);
  if (status != ExitStatus::Done) return status;

  // A header shorter than 17 bytes has no sealed region: nothing is
  // allocated or written.
  TableHeader header{};
  if (!read_table_header(hold->table, &header) || region_length(header) < 0) {
    return ExitStatus::DamagedTable;
  }

  status = complete_taken_over_flags(table_path, hold, &header);
  if (status != ExitStatus::Done) return status;

  UndoKeeping undo;
  status = prepare_undo(table_path, hold, &header, &undo);
  if (status != ExitStatus::Done) return status;
  // Where no undo file is kept, the flag file's record carries the run's
  // journal, for a run that takes over after a kill; where one is made at
  // its path and then written, it says that the run is making it.
  if (hold->locked && hold->watch.recorded) {
    undo.carrier_path = hold->flag_path;
    undo.carrier = hold->watch.made;
    if (hold->watch.record_file.open) {
      undo.carrier_file = &hold->watch.record_file.file;
    }
    undo.carrier_offset = kFlagJournalOffset;
    undo.tell_making =
        undo.path != nullptr && hold->watch.record_file.made_at_path;
  }

  // The no-memory message and its pause come while the table is open.
  if (!acquire_region_buffers(region_length(header), &hold->buffers)) {
    show_no_memory(table_path);
    return ExitStatus::NoMemory;
  }

  const Applied applied = read_seal_state(&header)
                              ? apply_operation(hold->table, operation, header,
                                                hold->buffers, &undo)
                              : Applied::ReadFailed;
  // The close is where a network client reports the writes it lost.
  const bool closed = close_table(hold);
  release_region_buffers(&hold->buffers);
  return end_of_operation(applied, closed, undo, table_path, *hold);
}

// Gives back what the run holds, in the order table file, buffers, flag
// file, and says how the run ends. Only a normal end reports a flag file
// it could not delete (FlagNotDeleted and the message pause, the last
// thing the run does).
ExitStatus finish_run(RunHold* hold, ExitStatus status) {
  close_table(hold);
  release_region_buffers(&hold->buffers);
  release_undo_path(hold->undo_path);
  const bool normal_end =
      status == ExitStatus::Done || status == ExitStatus::UndoNotDeleted;
  bool released = !hold->locked || release_flag(hold->flag_path, &hold->watch);
  if (hold->own_locked &&
      !release_flag(hold->own_flag_path, &hold->own_watch)) {
    released = false;
  }
  if (!released && normal_end) {
    show_message(ConsoleMessage::FlagNotDeleted, "");
    pause_seconds(kMessagePauseSeconds);
    if (status == ExitStatus::Done) status = ExitStatus::FlagNotDeleted;
  }
  release_flag_path(hold->flag_path);
  release_flag_path(hold->own_flag_path);
  release_memory(hold->own_name);
  return status;
}

}  // namespace

ExitStatus run_table_operation(const ArgumentList& arguments) {
  // "--help" or "-h" alone, and on Windows "/?" alone, ask for help, and
  // "--version" alone for the version (a start with fewer than two
  // arguments is no run); with an operation code each is a table path like
  // any other.
  const char* only = arguments.count == 1 ? arguments.values[0] : "";
  if (std::strcmp(only, "--help") == 0 || std::strcmp(only, "-h") == 0 ||
      (slash_begins_options() && std::strcmp(only, "/?") == 0)) {
    write_stdout(reinterpret_cast<const unsigned char*>(kUsage),
                 sizeof kUsage - 1);
    return ExitStatus::Done;
  }
  if (std::strcmp(only, "--version") == 0) {
    write_stdout(reinterpret_cast<const unsigned char*>(kVersion),
                 sizeof kVersion - 1);
    return ExitStatus::Done;
  }
  if (arguments.count < 2) {
    write_stderr(kUsage);
    return ExitStatus::Usage;
  }
  RunHold hold;
  const ExitStatus status = finish_run(&hold, run_steps(arguments, &hold));
  // A word for a code is run as code 0: the lock taken and given back,
  // nothing written. Only where that run would say success does it say
  // instead that the code was no number, so that a caller's typing error
  // (or a wildcard's second table name) does not pass for a done run.
  if (status == ExitStatus::Done && !holds_digit(arguments.values[1])) {
    say_code_without_digit(arguments.values[1]);
    return ExitStatus::CodeHasNoDigit;
  }
  return status;
}
