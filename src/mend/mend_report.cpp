#include "mend/mend_report.h"

#include <vector>

#include "platform/platform.h"
#include "platform/system_text.h"
#include "report/report_text.h"
#include "report/report_words.h"

namespace {

// Each outcome, its exit status bits and its word for scripts, in the
// order of the enum.
struct OutcomeEntry {
  Outcome outcome;
  int exit_bits;
  const char* word;
};
constexpr OutcomeEntry kOutcomes[] = {
    {Outcome::NothingToDo, 0, "nothing-to-do"},
    {Outcome::Mended, 1, "mended"},
    {Outcome::WouldMend, 4, "would-mend"},
    {Outcome::Undecided, 4, "undecided"},
    {Outcome::FlagPresent, 4, "flag-present"},
    {Outcome::UndoNoFit, 4, "undo-no-fit"},
    {Outcome::Refused, 8, "refused"},
    {Outcome::Failed, 8, "failed"},
};

constexpr bool outcomes_in_order(std::size_t at = 0) {
  return at == sizeof kOutcomes / sizeof kOutcomes[0] ||
         (static_cast<std::size_t>(kOutcomes[at].outcome) == at &&
          outcomes_in_order(at + 1));
}
static_assert(outcomes_in_order(), "kOutcomes follows the order of Outcome");

const OutcomeEntry& outcome_entry(Outcome outcome) {
  return kOutcomes[static_cast<int>(outcome)];
}

const char* outcome_word(Outcome outcome) {
  return outcome_entry(outcome).word;
}

const char* flag_problem_word(FlagProblem problem) {
  switch (problem) {
    case FlagProblem::NotCreated:
      return "\"not-created\"";
    case FlagProblem::NotDeleted:
      return "\"not-deleted\"";
    case FlagProblem::Kept:
      return "\"kept\"";
    case FlagProblem::Replaced:
      return "\"replaced\"";
    case FlagProblem::TakenByOther:
      return "\"taken-by-another\"";
    case FlagProblem::MarkerNotMade:
      return "\"marker-not-made\"";
    case FlagProblem::None:
      break;
  }
  return "null";
}

// What became of an undo file, for scripts: null where none was there or
// made.
const char* undo_action_word(const MendReport& report) {
  switch (report.undo_done) {
    case UndoDone::Deleted:
      return "\"deleted\"";
    case UndoDone::WouldDelete:
      return "\"would-delete\"";
    case UndoDone::NotDeleted:
      return "\"not-deleted\"";
    case UndoDone::Nothing:
      break;
  }
  return report.undo_present || report.undo_made ? "\"stays\"" : "null";
}

// The fields that `writes` writes, in the order written, each named by
// `names` (version, state, region), joined with commas.
std::string written_fields(const Writes& writes, const char* const names[3]) {
  std::string out;
  for (const HeaderField field : writes.order) {
    out +=
        (out.empty() ? "" : ", ") + std::string(names[static_cast<int>(field)]);
  }
  return out;
}

std::string writes_text(const Writes& writes) {
  const char* const names[] = {"the version byte", "the state byte",
                               "the region"};
  return written_fields(writes, names);
}

// One line per candidate, with the command that completes it; for a whole
// table, the cuts it is exactly too that --to VERDICT named.
std::string candidate_lines(const MendReport& report) {
  const bool whole = report.reading.check == HeaderCheck::Consistent;
  std::string out;
  for (const Explanation& candidate :
       whole ? report.reading.also_fits : report.reading.candidates) {
    if (whole && candidate.check != report.choice.check) continue;
    out += std::string("  ") + check_word(candidate.check) +
           ", plain version " + hex_byte(candidate.plain_version) + ", ends " +
           target_word(candidate.target) + ": " +
           shown_path(completing_command(candidate, report.path,
                                         report.flag_present)) +
           "\n";
  }
  return out;
}

// For a whole table whose bytes are exactly a cut too: a line each, with
// the command that completes the cut (a note; nothing is written unasked).
// Shown where a cut can matter, beside a flag file or an undo file that a
// run left; JSON gives it always.
std::string also_fits_lines(const MendReport& report) {
  std::string out;
  if (report.outcome != Outcome::NothingToDo &&
      report.outcome != Outcome::FlagPresent) {
    return out;
  }
  if (!report.flag_present && !report.undo_present) return out;
  // A table whose cut run was completed from its journal or its flag
  // file's record is the table after that run: no other reading of its
  // bytes leads anywhere but to a third state.
  if (report.undo_completed || report.record_completed) return out;
  for (const Explanation& cut : report.reading.also_fits) {
    out +=
        std::string("  also fits: ") + check_word(cut.check) +
        ", plain version " + hex_byte(cut.plain_version) + ", ends " +
        target_word(cut.target) + ": " +
        shown_path(completing_command(cut, report.path, report.flag_present)) +
        "\n";
  }
  return out;
}

// For a whole table that --to asked to bring to the other state: the run
// of dbfseal that does it.
std::string whole_table_hint(const MendReport& report,
                             const Explanation& whole) {
  if (report.choice.by != Choice::By::Target ||
      report.choice.target == whole.target) {
    return "";
  }
  return std::string("; it is whole: to ") +
         (report.choice.target == SealState::Sealed ? "seal" : "unseal") +
         " it, run: dbfseal " + shown_path(report.path) +
         (report.choice.target == SealState::Sealed ? " 120" : " 119");
}

// "a flag file is present (for 3 min)", without its path.
std::string flag_present_words(std::int64_t age_seconds) {
  std::string out = "a flag file is present";
  if (age_seconds >= 0) out += " (for " + age_text(age_seconds) + ")";
  return out;
}

// A flag file that stayed: its age and what to do.
std::string flag_held_text(const MendReport& report) {
  return flag_present_words(report.flag_age_seconds) + ": " +
         shown_path(report.flag_path) +
         "; if no run of dbfseal is working on the table, run: dbfseal-mend "
         "--take-flag " +
         shown_path(report.path);
}

// The words for people of the report's problem, with the system's reason
// where there is one.
std::string reason_text(const MendReport& report) {
  std::string text = problem_words(report.problem).text;
  if (report.problem == Problem::UndoNotMade) {
    char reason[256];
    describe_os_error(report.os_code, reason, sizeof reason);
    text +=
        " (" + shown_path(reason) + ": " + shown_path(report.undo_path) + ")";
  }
  return text;
}

// What is at the undo path of a table that the mend leaves unchanged for
// it.
const char* undo_no_fit_words(UndoFit fit) {
  switch (fit) {
    case UndoFit::OtherFile:
      return "an undo file made for another table file is beside it (this "
             "table may have been put in its place from a copy; the table "
             "set aside is the one it completes)";
    case UndoFit::Damaged:
      return "an undo file of dbfseal, damaged (its length or checksum is "
             "wrong), is beside it";
    case UndoFit::Foreign:
      return "a file that is not an undo file of dbfseal is at its undo "
             "path";
    case UndoFit::Partial:
      return "a file shorter than an undo file is at its undo path: it may "
             "be one of an earlier version cut off while it was written, but "
             "nothing shows it is";
    default:
      break;
  }
  return "an undo file that does not fit the table is beside it";
}

std::string outcome_text(const MendReport& report) {
  std::string out = shown_path(report.path) + ": ";
  if (report.header_read) {
    out += std::string(check_word(report.reading.check)) + ": ";
  }
  const Explanation* chosen = report.repair.chosen;
  switch (report.outcome) {
    case Outcome::NothingToDo:
      return out +
             (report.undo_completed || report.undo_would_complete
                  ? "nothing more to mend ("
                  : "nothing to mend (") +
             target_word(chosen->target) + ")" +
             whole_table_hint(report, *chosen) + "\n";
    case Outcome::Mended:
      return out + "mended to " + target_word(report.repair.target) +
             " (wrote " + writes_text(report.repair.writes) + ")\n";
    case Outcome::WouldMend:
      return out + "would mend to " + target_word(report.repair.target) +
             " (would write " + writes_text(report.repair.writes) + ")\n";
    case Outcome::Undecided:
      if (report.reading.check == HeaderCheck::StrayStateByte) {
        return out +
               "left unchanged: byte 12 is 1 in a table never sealed; "
               "another program may use it; --to open sets it to 0\n";
      }
      if (report.reading.check == HeaderCheck::Consistent) {
        return out + "left unchanged: --to " + check_word(report.choice.check) +
               " names cuts of more than one plain version; if you know "
               "which, run its command:\n" +
               candidate_lines(report);
      }
      return out +
             "left unchanged: the bytes fit more than one table; if you "
             "know which, run its command:\n" +
             candidate_lines(report);
    case Outcome::FlagPresent:
      return out + "left unchanged: " + flag_held_text(report) + "\n";
    case Outcome::UndoNoFit:
      return out + "left unchanged: " + undo_no_fit_words(report.undo_fit) +
             ": " + shown_path(report.undo_path) +
             "; runs on the table stop while it is there; if it is not "
             "this table's (the table was put back from a copy, or the file "
             "is another's), set it aside: rename it, for example to " +
             shown_path(report.undo_path) + ".aside\n";
    case Outcome::Refused:
    case Outcome::Failed:
      break;
  }
  return out + (report.outcome == Outcome::Refused ? "refused: " : "failed: ") +
         reason_text(report) + "\n";
}

// What a report says of its flag file beside the outcome, if anything.
std::string flag_note(const MendReport& report) {
  const std::string flag = shown_path(report.flag_path);
  switch (report.flag_problem) {
    case FlagProblem::NotCreated: {
      // Only a mend that wrote says that it wrote without the lock.
      const bool wrote = report.outcome == Outcome::Mended ||
                         (report.outcome == Outcome::Failed &&
                          report.problem == Problem::WriteFailed);
      return "  the flag file could not be created: " + flag +
             (report.outcome == Outcome::Mended
                  ? "; the table was mended without the lock\n"
              : wrote ? "; the mend wrote to the table without the lock\n"
                      : "; nothing was written\n");
    }
    case FlagProblem::NotDeleted:
      return "  the flag file could not be deleted: " + flag +
             "; it holds every run off until it is deleted\n";
    case FlagProblem::Kept:
      return "  the flag file stays: " + flag +
             "; the runs that wait stay out until the table is whole; once "
             "it is, run: dbfseal-mend --take-flag " +
             shown_path(report.path) + "\n";
    case FlagProblem::Replaced:
      if (report.outcome == Outcome::Failed) {
        return "  the flag file taken over went or was replaced while the "
               "mend wrote: " +
               flag + "; nothing more was written\n";
      }
      return "  the flag file taken over went or was replaced before the mend "
             "wrote: " +
             flag + "; another holds the lock now; nothing more was done\n";
    case FlagProblem::TakenByOther:
      return "  another dbfseal-mend is taking the flag file over: " + flag +
             ".take is there; nothing was done; if no mend is running, "
             "delete that file and run again\n";
    case FlagProblem::MarkerNotMade:
      return "  the marker that takes the flag file over could not be made: " +
             flag + ".take; nothing was done\n";
    case FlagProblem::None:
      break;
  }
  if (report.flag_taken) {
    return "  the flag file was taken over and deleted: " + flag + "\n";
  }
  if (!report.former_holder.empty()) {
    return "  the flag file of " + report.former_holder +
           ", which is gone, was taken over: " + flag + "\n" +
           (report.record_completed
                ? "  its run was completed from the flag file's record\n"
                : "") +
           (!report.short_undo_deleted.empty()
                ? "  it was cut while it made its undo file, before it wrote "
                  "the table; that short file was deleted: " +
                      report.short_undo_deleted + "\n"
                : "");
  }
  if (report.outcome != Outcome::FlagPresent && report.flag_present) {
    return "  a flag file is present: " + flag + "\n";
  }
  return "";
}

// The system's reason that an undo file could not be deleted, and what
// will delete it: where the folder refuses deletion by right, the next
// mend or run of this user would fail the same way.
std::string undo_not_deleted_words(const Status& why) {
  char reason[256];
  describe_os_error(why.os_code, reason, sizeof reason);
  return std::string(reason) +
         (deletion_refused_by_right(why)
              ? "; this user may not delete files in its folder: a user who "
                "may deletes it"
              : "; the next run on the table, or the mend again, deletes it");
}

// What a report says of an undo file that was there, or of the mend's own
// where it stays.
std::string undo_note(const MendReport& report) {
  if (!report.undo_present && !report.undo_made) return "";
  const std::string undo = shown_path(report.undo_path);
  switch (report.undo_done) {
    case UndoDone::Deleted:
      return report.undo_present ? "  the undo file was deleted: " + undo + "\n"
                                 : "";
    case UndoDone::WouldDelete:
      return "  the undo file would be deleted: " + undo + "\n";
    case UndoDone::NotDeleted:
      return "  the undo file could not be deleted: " + undo + ": " +
             undo_not_deleted_words(report.undo_why) + "\n";
    case UndoDone::Nothing:
      break;
  }
  if (report.outcome == Outcome::UndoNoFit) return "";
  const std::string fit =
      report.undo_present && report.header_read
          ? (report.undo_writer.empty() ? ", " : " ") +
                undo_file_text(report.undo_writer, report.undo_fit)
          : std::string();
  return "  an undo file is present" + fit + ": " + undo +
         "; it stays, and runs on the table stop while it is there\n";
}

// The fields a mend writes (or would write), as JSON words.
std::string json_writes(const MendReport& report) {
  const bool writes = report.outcome == Outcome::Mended ||
                      report.outcome == Outcome::WouldMend ||
                      report.outcome == Outcome::Failed;
  if (!writes || report.repair.decision != Decision::Mend) return "";
  const char* const names[] = {"\"version\"", "\"state\"", "\"region\""};
  return written_fields(report.repair.writes, names);
}

std::string json_word_or_null(bool known, const char* word) {
  return known ? std::string("\"") + word + "\"" : std::string("null");
}

// The version of the JSON output's keys and their meanings.
constexpr int kJsonFormat = 4;

}  // namespace

int exit_bits(Outcome outcome) { return outcome_entry(outcome).exit_bits; }

int exit_bits(const MendReport& report) {
  const bool stays = report.flag_problem == FlagProblem::NotDeleted ||
                     report.undo_done == UndoDone::NotDeleted;
  // A dry run that would delete an undo file found work to do.
  const bool work = report.undo_done == UndoDone::WouldDelete;
  // A mend that completed an undo file's writes wrote to the table, whatever
  // it found to do after them.
  return exit_bits(report.outcome) | (stays ? exit_bits(Outcome::Failed) : 0) |
         (work || report.undo_would_complete ? exit_bits(Outcome::WouldMend)
                                             : 0) |
         (report.undo_completed || report.record_completed
              ? exit_bits(Outcome::Mended)
              : 0);
}

std::string report_text(const MendReport& report) {
  return outcome_text(report) + also_fits_lines(report) + flag_note(report) +
         undo_note(report);
}

std::string report_json(const MendReport& report) {
  const Decision decision = report.repair.decision;
  const bool aimed = report.header_read && (decision == Decision::Mend ||
                                            decision == Decision::NothingToDo);
  const Words problem = problem_words(report.problem);
  const bool problem_known = report.problem != Problem::None;
  return json_table_keys(kJsonFormat, report.path, report.flag_path,
                         report.flag_present, report.flag_age_seconds) +
         ", \"flag_problem\": " + flag_problem_word(report.flag_problem) +
         ", \"flag_taken\": " + (report.flag_taken ? "true" : "false") +
         ", \"flag_taken_over\": " +
         (report.former_holder.empty() ? "false" : "true") +
         ", \"record_completed\": " +
         (report.record_completed ? "true" : "false") +
         json_undo_keys(report.undo_path, report.undo_present, report.undo_fit,
                        report.undo_writer) +
         ", \"undo_completed\": " + (report.undo_completed ? "true" : "false") +
         ", \"undo_deleted\": " +
         (report.undo_done == UndoDone::Deleted && report.undo_present
              ? "true"
              : "false") +
         ", \"undo_action\": " + undo_action_word(report) +
         ", \"undo_made\": " + (report.undo_made ? "true" : "false") +
         ", \"outcome\": \"" + outcome_word(report.outcome) + "\"" +
         ", \"header_check\": " +
         json_word_or_null(report.header_read,
                           check_word(report.reading.check)) +
         ", \"target\": " +
         json_word_or_null(aimed, target_word(report.repair.target)) +
         ", \"writes\": [" + json_writes(report) +
         "], \"problem\": " + json_word_or_null(problem_known, problem.word) +
         ", \"reason\": " +
         (problem_known ? json_string(reason_text(report))
                        : std::string("null")) +
         // The inspector's candidates: the states of an undecided header.
         ", \"candidates\": " +
         (report.header_read
              ? json_candidates(report.reading.check, report.reading.candidates)
              : std::string("null")) +
         // The inspector's also_fits: the cuts a whole table is exactly too.
         ", \"also_fits\": " +
         (report.header_read ? json_also_fits(report.reading.also_fits,
                                              report.path, report.flag_present)
                             : std::string("null")) +
         "}";
}

void say_flag_present(const std::string& path, const std::string& flag_path,
                      std::int64_t age_seconds, bool take_flag,
                      bool holder_gone) {
  write_utf8_stderr(
      "dbfseal-mend: " + shown_path(path) + ": " +
      flag_present_words(age_seconds) + ": " + shown_path(flag_path) +
      (holder_gone  ? "; its record shows that the run that made it is gone, "
                      "and it is taken over now\n"
       : !take_flag ? "; waiting up to 5 s for the run that holds it\n"
       : age_seconds >= 5
           ? "; it has stayed longer than a run takes, and is taken over "
             "now\n"
           : "; it is taken over once it has stayed 5 s, so that a run "
             "that holds it can end first\n"));
}
