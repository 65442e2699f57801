// The mend of one table, in the order a reader follows it: the flag file
// looked at, the lock taken (or the flag file that a killed run left taken
// over), the header and its undo file read, the repair decided and
// written, the table closed, the lock given back. The flow works on a
// record of its own of what it found and did; the report of what became
// of each is made from that record once the mend of the table is over.
#pragma once

#include <cstdint>
#include <string>

#include "header/header_check.h"
#include "mend/repair.h"
#include "report/report_words.h"

// How long a mend waits for a run that holds a flag file to finish; a run
// takes milliseconds, and a flag file that stays longer is as a rule one
// that a killed run left.
constexpr std::uint64_t kFlagWaitMilliseconds = 5000;

struct MendOptions {
  bool dry_run = false;    // say what would be done; write nothing, no lock
  bool take_flag = false;  // no run works on the table: mend under the
                           // flag file a killed run left
  Choice choice = kNoChoice;
  // The moment (monotonic milliseconds) until which a flag file that holds
  // the table is waited for; one for all the tables of a mend, so that the
  // tables held off cost one wait together. 0: kFlagWaitMilliseconds from
  // the start of the table's own wait.
  std::uint64_t wait_until = 0;
};

// What became of one table. Each outcome's exit status bits and word are
// in one table (mend_report.cpp).
enum class Outcome {
  NothingToDo,
  Mended,
  WouldMend,    // a dry run that found work
  Undecided,    // left unchanged: the bytes fit more than one table
  FlagPresent,  // left unchanged: a flag file stayed
  UndoNoFit,    // left unchanged: an undo file that does not fit the table
                // is beside it
  Refused,
  Failed,
};

// What became of the flag file, beside the outcome.
enum class FlagProblem {
  None,
  NotCreated,     // the mend went on without the lock
  NotDeleted,     // left behind: it holds every run off
  Kept,           // --take-flag, on a table not whole at the end: it stays,
                  // so that the waiting runs stay out
  Replaced,       // --take-flag: the flag file taken over went or was
                  // replaced before one of the mend's writes or its
                  // deletion (another holds the lock now); nothing more was
                  // written, and a table written by then is Failed
                  // (Problem::FlagReplaced)
  TakenByOther,   // --take-flag: another mend is taking the flag file over
                  // (its marker, FLAG.take, is there); nothing was done
  MarkerNotMade,  // --take-flag: the marker could not be made; nothing was
                  // done
};

// What became of an undo file, the one that was there or the mend's own.
// A report says it; the mend's flow keeps finer facts of its own.
enum class UndoDone {
  Nothing,      // none, or one that stays (it does not fit, or the table
                // is not whole)
  Deleted,      // it had done its work and is gone
  WouldDelete,  // a dry run: it would be deleted
  NotDeleted,   // it had done its work, but could not be deleted
};

// What the mend says of one table: the report, made from the mend's own
// record at the end; nothing in the mend reads it to decide.
struct MendReport {
  std::string path;
  std::string flag_path;
  Outcome outcome = Outcome::Failed;
  Problem problem = Problem::None;  // for Refused and Failed
  int os_code = 0;                  // the system's reason, for UndoNotMade
  Choice choice = kNoChoice;
  bool header_read = false;
  HeaderReading reading = {};
  Repair repair = {};         // its explanation is one of reading's candidates
  bool flag_present = false;  // when the mend began
  std::int64_t flag_age_seconds = -1;  // of a present flag file; -1: unknown
  FlagProblem flag_problem = FlagProblem::None;
  bool flag_taken = false;  // --take-flag mended under it and deleted it
  // The holder, gone, of a flag file the mend took over by its record
  // (describe_holder's words); empty where it took over none.
  std::string former_holder;
  bool record_completed = false;  // the writes of that holder's run, from
                                  // the journal its record carries, made
  // That holder was cut while it made its undo file at its path, and the
  // short file it left, at this path, was deleted; empty where none was.
  std::string short_undo_deleted;
  // The undo file a run whose region may tear keeps beside the table:
  // looked for only for such a header.
  std::string undo_path;
  bool undo_present = false;  // when the mend began
  UndoFit undo_fit = UndoFit::NoFit;
  std::string undo_writer;      // who wrote the one found (undo_writer_word)
  bool undo_completed = false;  // the one found was a journal of the table
                                // whose writes the mend completed
  bool undo_would_complete = false;  // a dry run (or a mend that only
                                     // looked): it would complete them
  bool undo_made = false;  // the mend kept one of its own while it wrote
  UndoDone undo_done = UndoDone::Nothing;
  Status undo_why = {Result::Ok, 0};  // the system's reason, for NotDeleted
};

// Says at once, on standard error, that a flag file holds the table at
// `path`, where one does (as a run does, a dry run and --take-flag wait
// for nothing): so that a mend of many tables names every held table
// before it waits for any.
void say_if_flag_present(const std::string& path, const MendOptions& options);

// Mends the table at `path` as `options` say. A flag file that a run holds
// is waited for until `options.wait_until`; one that stays leaves the
// table unchanged (Outcome::FlagPresent). With `options.take_flag` a flag
// file that has stayed the mend's wait is taken over: the mend works under
// it, and deletes it only where the table is whole at the end.
MendReport mend_table(const std::string& path, const MendOptions& options);

// A report for a folder that could not be listed.
MendReport unlisted_folder(const std::string& path);
