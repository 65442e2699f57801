// The mend of one table, in the order a reader follows it: the flag file
// looked at, the lock taken (or the flag file that a killed run left taken
// over), the header and its undo file read, the repair decided and
// written, the table closed, the lock given back; and what became of each,
// for the report.
#pragma once

#include <cstdint>
#include <string>

#include "header/header_check.h"
#include "mend/repair.h"
#include "report/report_words.h"

struct MendOptions {
  bool dry_run = false;    // say what would be done; write nothing, no lock
  bool take_flag = false;  // mend under a flag file that is there
  Choice choice = kNoChoice;
};

// What became of one table. The exit status bits are fsck's.
enum class Outcome {
  NothingToDo = 0,
  Mended = 1,
  WouldMend = 4,
  Undecided = 4 | 0x100,    // same exit bit, other words
  FlagPresent = 4 | 0x200,  // left unchanged: a flag file stayed
  Refused = 8,
  Failed = 8 | 0x100,
};

// What became of the flag file, beside the outcome.
enum class FlagProblem {
  None,
  NotCreated,  // the mend went on without the lock
  NotDeleted,  // left behind: it holds every run off
};

// What became of an undo file that was present.
enum class UndoDone { Nothing, Deleted, NotDeleted };

struct MendReport {
  std::string path;
  std::string flag_path;
  Outcome outcome = Outcome::Failed;
  Problem problem = Problem::None;  // for Refused and Failed
  Choice choice = kNoChoice;
  bool header_read = false;
  HeaderReading reading = {};
  Repair repair = {};         // its explanation is one of reading's candidates
  bool flag_present = false;  // when the mend began
  std::int64_t flag_age_seconds = -1;  // of a present flag file; -1: unknown
  FlagProblem flag_problem = FlagProblem::None;
  // The undo file a run whose region may tear keeps beside the table:
  // looked for only for such a header.
  std::string undo_path;
  bool undo_present = false;
  UndoFit undo_fit = UndoFit::NoFit;
  UndoDone undo_done = UndoDone::Nothing;
};

// Mends the table at `path` as `options` say. A flag file that a run holds
// is waited for a few seconds; one that stays leaves the table unchanged
// (Outcome::FlagPresent), unless `options.take_flag`.
MendReport mend_table(const std::string& path, const MendOptions& options);

// The exit status bits of an outcome, and of a report: its outcome's, and
// Failed's where a flag file or an undo file it should have deleted stays.
int exit_bits(Outcome outcome);
int exit_bits(const MendReport& report);
