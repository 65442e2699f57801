// dbfseal-mend [--dry-run] [--json] [--to STATE] TABLE...: brings
// back a table that a cut-off run of dbfseal left half-written. For each
// table it takes the flag file as a run does, reads the header, decides
// its state with the header check, completes the interrupted operation by
// writing exactly the bytes the whole run would have left, and gives the
// flag file back. Where the bytes do not decide, it changes nothing and
// names the candidates.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "header/header_check.h"
#include "header/table_header.h"
#include "mend/repair.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "report/report_text.h"
#include "run/flag_lock.h"
#include "run/flag_path.h"
#include "run/undo_file.h"

namespace {

constexpr const char kUsage[] =
    "usage: dbfseal-mend [--dry-run] [--json] [--to STATE] [--take-flag] "
    "TABLE...\n"
    "Completes a seal or an unseal of dbfseal that was cut off between its\n"
    "writes, so that each table is exactly open or exactly sealed again.\n"
    "  -n, --dry-run  say what would be done; write nothing, take no lock\n"
    "  --json         one JSON array with an object per table\n"
    "  --to STATE     where the header fits more than one state, complete\n"
    "                 the one that ends open, or sealed, or the candidate\n"
    "                 with that verdict\n"
    "  --take-flag    no run is working on the table: mend it under the\n"
    "                 flag file a killed run left, and delete that last\n"
    "A flag file that stays more than 5 s leaves its table unchanged.\n"
    "Exit status (added up over the tables): 0 nothing to mend, 1 mended,\n"
    "4 left unchanged (undecided, a flag file present, or a dry run that\n"
    "found work), 8 could not be done (or the flag file could not be\n"
    "deleted, or the report could not be written), 16 usage error.\n"
    "--version prints the version.\n";

// How long a mend waits for a run that holds the flag file to finish; a
// run takes milliseconds, and a flag file that stays longer is as a rule
// one that a killed run left.
constexpr std::uint64_t kFlagWaitMilliseconds = 5000;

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

constexpr int kUsageStatus = 16;

int exit_bits(Outcome outcome) { return static_cast<int>(outcome) & 0xFF; }

struct Options {
  bool dry_run;
  bool json;
  bool take_flag;
  Choice choice;
};

// Why a table was refused or could not be mended: a fixed word for
// scripts and the words for people.
enum class MendProblem {
  None,
  NoMemory,
  Device,
  OwnFlag,
  AccessRefused,
  CannotOpen,
  TooShort,
  HeaderBelow17,
  ShorterThanHeader,
  Dbase2,
  NoStateFits,
  NoStateFitsMayBeTorn,
  NoSafeOrder,
  UndoUnreadable,
  WriteFailed,
};

// What became of an undo file that was present.
enum class UndoDone { Nothing, Deleted, NotDeleted };

struct ProblemText {
  const char* word;
  const char* text;
};

ProblemText problem_text(MendProblem problem) {
  switch (problem) {
    case MendProblem::None:
      return {"none", ""};
    case MendProblem::NoMemory:
      return {"no-memory", "no memory"};
    case MendProblem::Device:
      return {"device", "a device, not a table"};
    case MendProblem::OwnFlag:
      return {"own-flag", "the flag file would be the table itself"};
    case MendProblem::AccessRefused:
      return {"cannot-open", "cannot be opened: access refused"};
    case MendProblem::CannotOpen:
      return {"cannot-open",
              "cannot be opened: no such file, or another failure"};
    // The inspector's words for the same files.
    case MendProblem::TooShort:
      return {"too-short", "too short to be a table (under 13 bytes)"};
    case MendProblem::HeaderBelow17:
      return {"header-below-17", "damaged: header length below 17"};
    case MendProblem::ShorterThanHeader:
      return {"shorter-than-header",
              "damaged: the file ends inside its header"};
    case MendProblem::Dbase2:
      return {"dbase2", "a dBASE II table, which dbfseal must not be run on"};
    case MendProblem::NoStateFits:
      return {"no-state-fits",
              "no state of a seal or an unseal fits the header"};
    case MendProblem::NoStateFitsMayBeTorn:
      return {"no-state-fits",
              "no state of a seal or an unseal fits the header; if a run was "
              "cut off while writing its region, the region is torn, and "
              "without that run's undo file it cannot be undone"};
    case MendProblem::NoSafeOrder:
      return {"no-safe-order",
              "no order of the writes would leave, if cut off, a header "
              "that a mend completes; nothing was written"};
    case MendProblem::UndoUnreadable:
      return {"undo-unreadable",
              "its undo file cannot be read, so a torn region cannot be told; "
              "nothing was written"};
    case MendProblem::WriteFailed:
      break;
  }
  return {"write-failed",
          "a write failed: the table may be left half-written; run "
          "dbfseal-mend on it again"};
}

struct MendReport {
  std::string path;
  std::string flag_path;
  Outcome outcome;
  MendProblem problem;  // for Refused and Failed
  Choice choice;
  bool header_read;
  HeaderReading reading;
  Repair repair;
  bool flag_present;              // when the mend began
  std::int64_t flag_age_seconds;  // of a present flag file; -1 if unknown
  FlagProblem flag_problem;
  // The undo file a run whose region may tear keeps beside the table:
  // looked for only for such a header.
  std::string undo_path;
  bool undo_present;
  UndoFit undo_fit;
  UndoDone undo_done;
};

bool write_text(const std::string& text) {
  return write_output_text(text, "dbfseal-mend");
}

bool write_json(const std::string& text) {
  return write_output_json(text, "dbfseal-mend");
}

// The fixed header through byte 15, before the header length is known.
constexpr std::size_t kFixedBytes = kRegionOffset;
constexpr std::uint8_t kDbase2Version = 0x02;

// Reads the whole header; sets the problem and returns false when the file
// is not a table that dbfseal works on.
bool read_whole_header(FileHandle table, std::vector<unsigned char>* header,
                       MendProblem* problem) {
  header->resize(kFixedBytes);
  std::size_t got = 0;
  const Result read =
      read_prefix(table, 0, header->data(), kFixedBytes, &got).result;
  // The inspector's words for the same files: one that ends before the
  // state byte is too short; one that holds it is judged by its header.
  if ((read != Result::Ok && read != Result::Short) || got <= kStateOffset) {
    *problem = MendProblem::TooShort;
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
    *problem = dbase2                       ? MendProblem::Dbase2
               : length < kRegionOffset + 1 ? MendProblem::HeaderBelow17
                                            : MendProblem::ShorterThanHeader;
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
  release_flag_path(undo_path);
  const UndoFile found = read_undo_file(report->undo_path, undo);
  report->undo_present = found != UndoFile::Absent;
  return found != UndoFile::Unreadable;
}

// Opens, reads, decides and writes, with the lock held (unless a dry run).
void mend_open_table(const Options& options, MendReport* report) {
  FileHandle table{};
  const Status opened =
      options.dry_run ? open_existing_read_only(report->path.c_str(), &table)
                      : open_existing_shared(report->path.c_str(), &table);
  if (opened.result != Result::Ok) {
    report->outcome = Outcome::Refused;
    report->problem = opened.result == Result::PermissionDenied
                          ? MendProblem::AccessRefused
                          : MendProblem::CannotOpen;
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
    report->problem = MendProblem::UndoUnreadable;
    return;
  }
  const UndoReading undone = check_with_undo(header, record_length, undo);
  report->undo_fit = undone.fit;
  report->reading = undone.reading;
  report->repair = decide_repair(header, report->reading, options.choice);
  report->outcome = outcome_of(report->repair, options.dry_run);
  if (report->repair.decision == Decision::Refused) {
    report->problem =
        report->reading.layout == Layout::Dbase2 ? MendProblem::Dbase2
        : report->repair.chosen != nullptr       ? MendProblem::NoSafeOrder
        : region_may_tear(static_cast<std::uint32_t>(header.size()))
            ? MendProblem::NoStateFitsMayBeTorn
            : MendProblem::NoStateFits;
  }
  const bool write = report->outcome == Outcome::Mended;
  const bool written = !write || write_repair(table, report->repair.writes);
  // The close is where a network client reports the writes it lost.
  const bool closed = close_file(table).result == Result::Ok;
  if (write && (!written || !closed)) {
    report->outcome = Outcome::Failed;
    report->problem = MendProblem::WriteFailed;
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

// Says at once, on standard error, that a flag file holds the table, and
// for how long the mend waits for it.
void say_flag_present(const MendReport& report) {
  std::string line =
      "dbfseal-mend: " + shown_path(report.path) + ": a flag file is present";
  if (report.flag_age_seconds >= 0) {
    line += " (for " + age_text(report.flag_age_seconds) + ")";
  }
  line += ": " + shown_path(report.flag_path) +
          "; waiting up to 5 s for the run that holds it\n";
  write_utf8_stderr(line);
}

// Mends the table under a flag file that is already there (--take-flag):
// the waiting runs stay out until it is deleted, last, on a whole table.
void mend_under_present_flag(const Options& options, char* flag_path,
                             MendReport* report) {
  mend_open_table(options, report);
  FlagWatch none{false, {}, true, false};
  if (!release_flag(flag_path, &none, false)) {
    report->flag_problem = FlagProblem::NotDeleted;
  }
}

MendReport mend_table(const std::string& path, const Options& options) {
  MendReport report{path,
                    "",
                    Outcome::Failed,
                    MendProblem::None,
                    options.choice,
                    false,
                    {},
                    {},
                    false,
                    -1,
                    FlagProblem::None,
                    "",
                    false,
                    UndoFit::NoFit,
                    UndoDone::Nothing};
  char* flag_path = flag_path_for(path.c_str());
  if (flag_path == nullptr) {
    report.problem = MendProblem::NoMemory;
    return report;
  }
  report.flag_path = flag_path;
  if (names_a_device(path.c_str()) || names_a_device(flag_path)) {
    report.outcome = Outcome::Refused;
    report.problem = MendProblem::Device;
    release_flag_path(flag_path);
    return report;
  }
  const auto refuse_own_flag = [&report, flag_path]() {
    report.outcome = Outcome::Refused;
    report.problem = MendProblem::OwnFlag;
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
    Options look = options;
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

int exit_bits(const MendReport& report) {
  const bool stays = report.flag_problem == FlagProblem::NotDeleted ||
                     report.undo_done == UndoDone::NotDeleted;
  return exit_bits(report.outcome) | (stays ? exit_bits(Outcome::Failed) : 0);
}

const char* target_word(SealState target) {
  return target == SealState::Sealed ? "sealed" : "open";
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

std::string hex_byte(unsigned value) {
  const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}

// One line per candidate, with the command that completes it.
std::string candidate_lines(const MendReport& report) {
  std::string out;
  for (const Explanation& candidate : report.reading.candidates) {
    out += std::string("  ") + check_word(candidate.check) +
           ", plain version " + hex_byte(candidate.plain_version) + ", ends " +
           target_word(candidate.target) + ": dbfseal-mend --to " +
           check_word(candidate.check) + " " + shown_path(report.path) + "\n";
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

// A flag file that stayed: its age and what to do.
std::string flag_held_text(const MendReport& report) {
  std::string out = "a flag file is present";
  if (report.flag_age_seconds >= 0) {
    out += " (for " + age_text(report.flag_age_seconds) + ")";
  }
  return out + ": " + shown_path(report.flag_path) +
         "; if no run of dbfseal is working on the table, run: dbfseal-mend "
         "--take-flag " +
         shown_path(report.path);
}

std::string format_text(const MendReport& report) {
  std::string out = shown_path(report.path) + ": ";
  if (report.header_read) {
    out += std::string(check_word(report.reading.check)) + ": ";
  }
  const Explanation* chosen = report.repair.chosen;
  switch (report.outcome) {
    case Outcome::NothingToDo:
      return out + "nothing to mend (" + target_word(chosen->target) + ")" +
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
      return out +
             "left unchanged: the bytes fit more than one table; if you "
             "know which, run its command:\n" +
             candidate_lines(report);
    case Outcome::FlagPresent:
      return out + "left unchanged: " + flag_held_text(report) + "\n";
    case Outcome::Refused:
    case Outcome::Failed:
      break;
  }
  return out + (report.outcome == Outcome::Refused ? "refused: " : "failed: ") +
         problem_text(report.problem).text + "\n";
}

// What a report says of its flag file beside the outcome, if anything.
std::string flag_note(const MendReport& report) {
  const std::string flag = shown_path(report.flag_path);
  switch (report.flag_problem) {
    case FlagProblem::NotCreated:
      return "  the flag file could not be created: " + flag +
             "; the table was mended without the lock\n";
    case FlagProblem::NotDeleted:
      return "  the flag file could not be deleted: " + flag +
             "; it holds every run off until it is deleted\n";
    case FlagProblem::None:
      break;
  }
  if (report.outcome != Outcome::FlagPresent && report.flag_present) {
    return "  a flag file is present: " + flag + "\n";
  }
  return "";
}

// What a report says of an undo file, if one was there.
std::string undo_note(const MendReport& report) {
  if (!report.undo_present) return "";
  const std::string undo = shown_path(report.undo_path);
  switch (report.undo_done) {
    case UndoDone::Deleted:
      return "  the undo file was deleted: " + undo + "\n";
    case UndoDone::NotDeleted:
      return "  the undo file could not be deleted: " + undo +
             "; runs on the table stop until it is deleted\n";
    case UndoDone::Nothing:
      break;
  }
  if (report.undo_fit == UndoFit::NoFit && report.header_read) {
    return "  an undo file that does not fit the table: " + undo +
           "; runs on the table stop while it is there\n";
  }
  return "  an undo file is present: " + undo + "\n";
}

std::string report_text(const MendReport& report) {
  return format_text(report) + flag_note(report) + undo_note(report);
}

const char* outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::NothingToDo:
      return "nothing-to-do";
    case Outcome::Mended:
      return "mended";
    case Outcome::WouldMend:
      return "would-mend";
    case Outcome::Undecided:
      return "undecided";
    case Outcome::FlagPresent:
      return "flag-present";
    case Outcome::Refused:
      return "refused";
    case Outcome::Failed:
      break;
  }
  return "failed";
}

const char* flag_problem_word(FlagProblem problem) {
  switch (problem) {
    case FlagProblem::NotCreated:
      return "\"not-created\"";
    case FlagProblem::NotDeleted:
      return "\"not-deleted\"";
    case FlagProblem::None:
      break;
  }
  return "null";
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

// The version of the JSON output's keys and their meanings.
constexpr int kJsonFormat = 2;

std::string json_object(const MendReport& report) {
  const bool aged = report.flag_present && report.flag_age_seconds >= 0;
  const Decision decision = report.repair.decision;
  const bool aimed = report.header_read && (decision == Decision::Mend ||
                                            decision == Decision::NothingToDo);
  const ProblemText problem = problem_text(report.problem);
  const bool problem_known = report.problem != MendProblem::None;
  std::string out =
      "  {\"format\": " + std::to_string(kJsonFormat) +
      ", \"path\": " + json_path(report.path) +
      ", \"path_bytes\": " + json_path_bytes(report.path) +
      ", \"flag_path\": " + json_path(report.flag_path) +
      ", \"flag_path_bytes\": " + json_path_bytes(report.flag_path) +
      ", \"flag_present\": " + (report.flag_present ? "true" : "false") +
      ", \"flag_age_seconds\": " +
      (aged ? std::to_string(report.flag_age_seconds) : "null") +
      ", \"flag_problem\": " + flag_problem_word(report.flag_problem) +
      ", \"undo_path\": " +
      (report.undo_path.empty() ? std::string("null")
                                : json_path(report.undo_path)) +
      ", \"undo_present\": " + (report.undo_present ? "true" : "false") +
      ", \"undo_fit\": " +
      (report.undo_present
           ? std::string("\"") + undo_fit_word(report.undo_fit) + "\""
           : std::string("null")) +
      ", \"undo_deleted\": " +
      (report.undo_done == UndoDone::Deleted ? "true" : "false") +
      ", \"outcome\": \"" + outcome_word(report.outcome) + "\"";
  out += ", \"header_check\": ";
  out += report.header_read
             ? std::string("\"") + check_word(report.reading.check) + "\""
             : std::string("null");
  out += ", \"target\": ";
  out += aimed ? std::string("\"") + target_word(report.repair.target) + "\""
               : std::string("null");
  out += ", \"writes\": [" + json_writes(report) + "], \"problem\": ";
  out += problem_known ? std::string("\"") + problem.word + "\""
                       : std::string("null");
  out += ", \"reason\": ";
  out += problem_known ? json_string(problem.text) : std::string("null");
  // The inspector's candidates: the states of an undecided header.
  out += ", \"candidates\": ";
  if (!report.header_read) return out + "null}";
  out += "[";
  const std::vector<Explanation>& candidates = report.reading.candidates;
  for (std::size_t i = 0;
       report.reading.check == HeaderCheck::Undecided && i < candidates.size();
       ++i) {
    out += std::string(i == 0 ? "" : ", ") + "{\"header_check\": \"" +
           check_word(candidates[i].check) + "\", \"target\": \"" +
           target_word(candidates[i].target) + "\", \"plain_version\": " +
           std::to_string(candidates[i].plain_version) + "}";
  }
  return out + "]}";
}

// Reads the value of --to: "open", "sealed", or the verdict of a
// candidate.
bool read_choice(const char* value, Choice* choice) {
  if (std::strcmp(value, "open") == 0 || std::strcmp(value, "sealed") == 0) {
    *choice = Choice{Choice::By::Target,
                     value[0] == 'o' ? SealState::Open : SealState::Sealed,
                     HeaderCheck::Consistent};
    return true;
  }
  for (int i = 0; i <= static_cast<int>(HeaderCheck::Unverified); ++i) {
    const auto check = static_cast<HeaderCheck>(i);
    if (std::strcmp(value, check_word(check)) == 0) {
      *choice = Choice{Choice::By::Check, SealState::Open, check};
      return true;
    }
  }
  return false;
}

// Reads the options; returns false (after saying why) on a usage error.
bool read_options(int argc, char** argv, Options* options,
                  std::vector<std::string>* tables, bool* done) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const bool option = !options_done && argument[0] == '-';
    if (option && std::strcmp(argument, "--") == 0) {
      options_done = true;
    } else if ((option && (std::strcmp(argument, "-h") == 0 ||
                           std::strcmp(argument, "--help") == 0)) ||
               (!options_done && slash_begins_options() &&
                std::strcmp(argument, "/?") == 0)) {
      write_text(kUsage);
      *done = true;
      return true;
    } else if (option && std::strcmp(argument, "--version") == 0) {
      write_text("dbfseal-mend " DBFSEAL_VERSION "\n");
      *done = true;
      return true;
    } else if (option && (std::strcmp(argument, "-n") == 0 ||
                          std::strcmp(argument, "--dry-run") == 0)) {
      options->dry_run = true;
    } else if (option && std::strcmp(argument, "--json") == 0) {
      options->json = true;
    } else if (option && std::strcmp(argument, "--take-flag") == 0) {
      options->take_flag = true;
    } else if (option && std::strcmp(argument, "--to") == 0 && i + 1 < argc &&
               read_choice(argv[i + 1], &options->choice)) {
      ++i;
    } else if (option && argument[1] != '\0') {
      write_stderr("dbfseal-mend: unknown option or missing value: ");
      write_utf8_stderr(shown_path(argument));
      write_stderr("\nTry 'dbfseal-mend --help'\n");
      return false;
    } else {
      tables->push_back(argument);
    }
  }
  if (tables->empty()) {
    write_stderr(kUsage);
    return false;
  }
  return true;
}

int run(int argc, char** argv) {
  Options options{false, false, false, kNoChoice};
  std::vector<std::string> tables;
  bool done = false;
  if (!read_options(argc, argv, &options, &tables, &done)) return kUsageStatus;
  if (done) return 0;

  // Each table's report is written as soon as that table is done, so that
  // a mend stopped on a later table has told of the earlier ones. The
  // tables are mended whatever becomes of the report; a report that is
  // lost is a failure all the same.
  int status = 0;
  bool written = !options.json || write_json("[\n");
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const MendReport report = mend_table(tables[i], options);
    status |= exit_bits(report);
    const std::string text =
        options.json
            ? json_object(report) + (i + 1 < tables.size() ? ",\n" : "\n")
            : report_text(report);
    // After a failed write the rest is not tried: one line says so.
    written = written && (options.json ? write_json(text) : write_text(text));
  }
  if (options.json) written = written && write_json("]\n");
  if (!written) status |= exit_bits(Outcome::Failed);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_closed_output();
  exit_process(run(argc, argv));
}
