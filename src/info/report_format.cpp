/*
 * Turns table reports into the listing for people and into one JSON document for scripts. The text
 * form builds a block line by line and stops early for a folder or a table that could not be read;
 * the JSON form writes the same keys for each report and puts null where a value does not apply.
 * Both draw on the same small word tables for state, layout and flag holder, so the two outputs
 * name a condition alike. Names and paths taken from disk pass through an escaping helper on their
 * way out. Nothing is kept between calls, so reports can be formatted in any order.
 */
#include "info/report_format.h"

#include <algorithm>
#include <cstdio>

#include "header/table_header.h"
#include "platform/platform.h"
#include "run/flag_lock.h"
#include "run/flag_record.h"

namespace {

// Two spaces and a label padded to 15 put each value at the 18th character; a longer label would
// push its value out of the column. The value is appended after formatting, so a percent sign in a
// path stays as it is.
std::string line(const char* label, const std::string& value) {
  return printed("  %-15s", label) + value + "\n";
}

// Goes by the state byte alone, whatever the header check found. The word is also the JSON "state"
// value, so scripts depend on its spelling, and state_text compares against "unknown".
std::string state_key(const TableReport& report) {
  switch (static_cast<SealState>(report.state_byte)) {
    case SealState::Open:
      return "open";
    case SealState::Sealed:
      return "sealed";
  }
  // Reached by a byte that matches neither case: the cast takes whatever value the header holds,
  // so the switch cannot be relied on to return.
  return "unknown";
}

std::string state_text(const TableReport& report) {
  std::string key = state_key(report);
  // A 1 that another program left: the byte says sealed, the table is not.
  if (report.header_check == HeaderCheck::StrayStateByte) {
    return "the state byte says sealed, but the region reads plain (a stray "
           "state byte; see header check)";
  }
  // A recognised state needs no number. For others the byte itself is shown, so 7 gives "unknown
  // (state byte 7)".
  if (key != "unknown") return key;
  return printed("unknown (state byte %u)", report.state_byte);
}

// The century rule matters at both ends of what a year byte added to 1900 can give: 1900 is not a
// leap year, 2000 is.
bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Whether the three date bytes name a day of the calendar.
bool is_date(const TableReport& report) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int month = report.update_month;
  // Must come before the table lookup: a header with month 0 would otherwise index kDays at -1,
  // and month 13 past its end.
  if (month < 1 || month > 12) return false;
  // February gets its extra day here: for 2024 the sum is 28 + 1 = 29, for 2023 it stays 28.
  const int days =
      kDays[month - 1] + (month == 2 && is_leap_year(report.update_year));
  return report.update_day >= 1 && report.update_day <= days;
}

std::string date_text(const TableReport& report) {
  if (!is_date(report)) {
    // Taking 1900 off again gives the year as the header's byte, so an all-zero date reads "bytes
    // 0 0 0" and can be compared with a hex dump.
    return printed("not a date (bytes %d %d %d)", report.update_year - 1900,
                   report.update_month, report.update_day);
  }
  // json_object puts quotes round this result as its "last_update" value, but only after is_date
  // holds, so the words of the branch above never get into the JSON.
  return printed("%04d-%02d-%02d", report.update_year, report.update_month,
                 report.update_day);
}

// The undo file of a table whose region may tear, and what it says.
std::string undo_text(const TableReport& report) {
  const std::string path = shown_path(report.undo_path);
  if (!report.undo_present) return "absent: " + path;
  // With no known writer a comma sets off the words of undo_file_text; with one they follow
  // "present" directly.
  return (report.undo_writer.empty() ? "present, " : "present ") +
         undo_file_text(report.undo_writer, report.undo_fit) + ": " + path;
}

std::string flag_text(const TableReport& report) {
  if (report.flag_path.empty()) return "none";
  if (!report.flag_present) {
    return "absent: " + shown_path(report.flag_path);
  }
  std::string text = "present";
  // A negative age means there is none to show; the text then says just "present" and the path.
  if (report.flag_age_seconds >= 0) {
    text += " for " + age_text(report.flag_age_seconds);
  }
  return text + ": " + shown_path(report.flag_path);
}

// What can be told of a holder: its key for scripts, and its words for
// people.
Words holder_words(const TableReport& report) {
  // Only a holder that is gone leaves this switch, because only then does it matter whether a run
  // takes the flag file over. The other states return at once and report.takeover is not looked
  // at.
  switch (report.holder_state) {
    case HolderState::Gone:
      break;
    case HolderState::Alive:
      return {"alive", "alive"};
    case HolderState::OtherHost:
      return {"other-host", "on another host"};
    case HolderState::Unknown:
      return {"unknown", "cannot be told"};
  }
  // All three outcomes share the key "gone"; the difference between them is in the words for
  // people only. A new key here would change the JSON "state" of the holder.
  switch (report.takeover) {
    case Takeover::NextRun:
      break;
    case Takeover::Underway:
      return {"gone", "gone (a run is taking it over now)"};
    case Takeover::JournalNoFit:
      return {"gone",
              "gone, but the journal in its record does not fit the "
              "table, so no run takes it over"};
  }
  return {"gone", "gone (the next run takes it over)"};
}

// Who holds a present flag file, as its record tells.
std::string holder_text(const TableReport& report) {
  // Meant for a flag file that is present, as flag_lines ensures. Without a record there is
  // nothing to describe, so flag_record is not touched.
  if (!report.flag_recorded) {
    return "no record (a run of an earlier version, another program, or a "
           "person made it)";
  }
  char holder[kHolderTextBytes];
  describe_holder(report.flag_record, holder, sizeof holder);
  // The description is built from what the flag file's record says, so it is escaped before it can
  // reach a terminal.
  return escaped_for_terminal(holder) + ": " + holder_words(report).text +
         (report.holder_journal ? "; its record carries the run's journal"
                                : "; its record carries no journal");
}

// The flag file's line, and for a present one the line of its holder.
std::string flag_lines(const TableReport& report) {
  // Used for readable and unreadable tables alike, so a flag file is shown even when the header
  // could not be read.
  const std::string flag = line("flag file", flag_text(report));
  return report.flag_present ? flag + line("flag holder", holder_text(report))
                             : flag;
}

// The key of a layout for scripts, and its words for people.
Words layout_words(Layout layout) {
  switch (layout) {
    case Layout::Dbase7:
      return {"dbase7", "dBASE 7 (48-byte field descriptors from byte 68)"};
    case Layout::Dbase2:
      return {"dbase2", "dBASE II (16-byte field descriptors from byte 8)"};
    case Layout::Dbase3:
      break;
  }
  // dBASE III leaves the switch to end here, which gives the function a return on each path
  // without a default case.
  return {"dbase3",
          "dBASE III and later (32-byte field descriptors from byte 32)"};
}

// What the verdict means, and what to do about it.
const char* check_meaning(HeaderCheck check) {
  // The capitals PATH in these texts are a placeholder that check_text replaces wherever they
  // occur, so a new text must not use them for anything else. A verdict without a case of its own
  // would get the closing text about no valid field list.
  switch (check) {
    case HeaderCheck::Consistent:
      return "the field list agrees with the state byte";
    // This case and the next follow the order of a seal's writes: version byte, state byte, then
    // region. A cut after the first leaves only the version raised; a cut after the second leaves
    // both bytes saying sealed over a plain region. The two unseal cases after them mirror this.
    case HeaderCheck::VersionSealedButPlain:
      return "a seal stopped after its version write: the version byte is "
             "raised, the rest is plain; 'dbfseal-mend PATH' completes the "
             "seal";
    case HeaderCheck::MarkedSealedButPlain:
      return "a seal stopped after its state write: the version and state "
             "bytes say sealed, the header is plain; 'dbfseal PATH 119' "
             "would scramble it; 'dbfseal-mend PATH' completes the seal";
    case HeaderCheck::VersionPlainButSealed:
      return "an unseal stopped after its version write: the version byte "
             "is lowered, the rest is sealed; 'dbfseal PATH 119' would lower "
             "it again; 'dbfseal-mend PATH' completes the unseal";
    case HeaderCheck::MarkedOpenButSealed:
      return "an unseal stopped after its state write: the version and "
             "state bytes say open, the header is sealed; 'dbfseal PATH 120' "
             "would scramble it twice; 'dbfseal-mend PATH' completes the "
             "unseal";
    // For a plain version 0x03, the cut seal writes 0x04 and the second seal 0x05, hence 2 above.
    case HeaderCheck::VersionRaisedTwice:
      return "a cut seal, sealed again: the version byte is 2 above the "
             "plain one; 'dbfseal-mend PATH' completes the first seal";
    case HeaderCheck::RegionUnsealedFromPlain:
      return "a cut seal, then unsealed: the region was unscrambled from "
             "plain bytes; 'dbfseal-mend PATH' leaves it open, as the unseal "
             "reported";
    // For a plain version 0x03 sealed as 0x04, the cut unseal writes 0x03 and the second one 0x02,
    // hence 1 below.
    case HeaderCheck::VersionLoweredTwice:
      return "a cut unseal, unsealed again: the version byte is 1 below the "
             "plain one; 'dbfseal-mend PATH' completes the first unseal";
    case HeaderCheck::RegionSealedTwice:
      return "a cut unseal, then sealed: the region is scrambled twice; "
             "'dbfseal-mend PATH' leaves it sealed, as the seal reported";
    case HeaderCheck::StrayStateByte:
      return "the state byte is 1, but the table was never sealed: another "
             "program left 1 in that reserved byte; 'dbfseal PATH 119' would "
             "scramble it; 'dbfseal-mend --to open PATH' sets it to 0";
    case HeaderCheck::StrayStateByteUnsealed:
      return "a stray state byte (1, left by another program in a table "
             "never sealed), then unsealed by dbfseal 119: the version byte "
             "is 1 below the plain one and the region was unscrambled from "
             "plain bytes; 'dbfseal PATH 120' gives back the former bytes, "
             "state byte 1 as the other program left it; 'dbfseal-mend PATH' "
             "makes it the open table, as the unseal reported";
    case HeaderCheck::RegionTorn:
      return "a run was cut off part-way through its region write; the undo "
             "file beside the table holds the former header, and "
             "'dbfseal-mend PATH' completes the run";
    // VERDICT stays in the printed text for the reader to fill in; format_text lists the
    // candidates under this line.
    case HeaderCheck::Undecided:
      return "the bytes fit more than one state (see candidates); "
             "'dbfseal-mend --to VERDICT PATH' completes the one you "
             "choose";
    case HeaderCheck::Unexplained:
      return "a reading of the header gives a valid field list, but no state "
             "of a seal or an unseal explains the bytes (the state byte is "
             "neither 0 nor 1, or another program changed the header); look "
             "at the table with other tools before running dbfseal on it";
    case HeaderCheck::Unverified:
      break;
  }
  return "no reading of the header gives a valid field list; look at the "
         "table with other tools before running dbfseal on it";
}

std::string check_text(const TableReport& report) {
  // Comes before the verdict is looked at, so a dBASE II table gets this warning whatever the
  // verdict. Its field descriptors start at byte 8, so bytes 8-9 belong to the first field and not
  // to a length.
  if (report.layout == Layout::Dbase2) {
    return "unexplained: a dBASE II table; dbfseal would read bytes 8-9 as a "
           "header length, so it must not be run on it";
  }
  // The advice names the table as it was given, not "PATH".
  std::string meaning = check_meaning(report.header_check);
  const std::string path = shown_path(report.path);
  // The search goes on behind the inserted path. Starting again at the same place would find a
  // path such as "PATH.dbf" inside its own replacement and never end.
  for (std::size_t at = meaning.find("PATH"); at != std::string::npos;
       at = meaning.find("PATH", at + path.size())) {
    meaning.replace(at, 4, path);
  }
  return std::string(check_word(report.header_check)) + ": " + meaning;
}

std::string candidate_text(const Explanation& candidate) {
  return printed("%-7s %s, plain version 0x%02X", target_word(candidate.target),
                 check_word(candidate.check), candidate.plain_version);
}

std::string json_fields(const TableReport& report) {
  // null says the field list is unknown, which a script could not tell from a table without fields
  // if this were an empty array.
  if (!report.fields_known) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < report.fields.size(); ++i) {
    const FieldDescriptor& field = report.fields[i];
    // The name is given as a string and as its bytes, because a field name is raw header bytes in
    // no stated encoding.
    out += printed("%s{\"name\": ", i == 0 ? "" : ", ") +
           json_string(field.name) +
           ", \"name_bytes\": " + json_bytes(field.name) +
           ", \"type\": " + json_string(std::string(1, field.type)) +
           printed(", \"length\": %u, \"decimals\": %u}", field.length,
                   field.decimals);
  }
  return out + "]";
}

// The version of the JSON output's keys and their meanings, in every
// object: 2 since every object has every key, 4 since the flag file's
// holder.
constexpr int kJsonFormat = 4;

std::string json_number_or_null(bool known, long long value) {
  return known ? std::to_string(value) : "null";
}

// The word is put between quotes without escaping, so pass only fixed words from the code; text
// from a file or a path belongs in json_string.
std::string json_word_or_null(bool known, const char* word) {
  return known ? std::string("\"") + word + "\"" : "null";
}

// The "holder" object of a present flag file's record, or null.
std::string json_holder(const TableReport& report) {
  if (!report.flag_present || !report.flag_recorded) return "null";
  const FlagRecord& record = report.flag_record;
  // The operation code comes from the record in the flag file. A code that is neither seal nor
  // unseal is given as null instead of a number scripts have no meaning for.
  const bool run_code =
      record.operation == static_cast<std::uint8_t>(Operation::Seal) ||
      record.operation == static_cast<std::uint8_t>(Operation::Unseal);
  const char* doing = record.holder == FlagHolder::Mend         ? "mend"
                      : record.holder == FlagHolder::TakingOver ? "takeover"
                                                                : "run";
  const UtcTime made = utc_time(record.made);
  return printed("{\"process\": %lu, \"host\": ",
                 static_cast<unsigned long>(record.process.process)) +
         json_string(record.process.host) +
         ", \"operation\": " + json_number_or_null(run_code, record.operation) +
         ", \"doing\": \"" + doing + "\"" +
         printed(", \"since\": \"%04lld-%02u-%02uT%02u:%02u:%02uZ\"", made.year,
                 made.month, made.day, made.hour, made.minute, made.second) +
         ", \"state\": \"" + holder_words(report).word +
         "\", \"journal\": " + (report.holder_journal ? "true" : "false") + "}";
}

// One object per report, each with every key; what does not apply to it
// (the header of a file that could not be read) is null.
std::string json_object(const TableReport& report) {
  // Decides which keys carry values. The path, flag file, holder and undo keys do not depend on
  // it, since they hold for a table whose header could not be read too.
  const bool read = report.problem == Problem::None;
  // Arguments are evaluated even where the result is null, so the word functions must accept a
  // report that was not read, and problem_words must accept Problem::None. A date that is no
  // calendar day gives null for "last_update", while "last_update_bytes" still shows the three
  // bytes.
  std::string out =
      json_table_keys(kJsonFormat, report.path, report.flag_path,
                      report.flag_present, report.flag_age_seconds) +
      ", \"holder\": " + json_holder(report) +
      json_undo_keys(report.undo_path, report.undo_present, report.undo_fit,
                     report.undo_writer) +
      printed(", \"readable\": %s", read ? "true" : "false") +
      ", \"problem\": " +
      json_word_or_null(!read, problem_words(report.problem).word) +
      ", \"layout\": " +
      json_word_or_null(read, layout_words(report.layout).word) +
      ", \"header_check\": " +
      json_word_or_null(read, check_word(report.header_check)) +
      ", \"candidates\": " +
      (read ? json_candidates(report.header_check, report.candidates)
            : "null") +
      ", \"backlink\": " + (read ? json_string(report.backlink) : "null") +
      ", \"backlink_bytes\": " + (read ? json_bytes(report.backlink) : "null") +
      ", \"state\": " + json_word_or_null(read, state_key(report).c_str()) +
      ", \"state_byte\": " + json_number_or_null(read, report.state_byte) +
      ", \"version\": " + json_number_or_null(read, report.version) +
      ", \"plain_version\": " +
      json_number_or_null(read && report.plain_version_known,
                          report.plain_version) +
      ", \"also_fits\": " +
      (read ? json_also_fits(report.also_fits, report.path, report.flag_present)
            : "null") +
      ", \"last_update\": " +
      (read && is_date(report) ? "\"" + date_text(report) + "\"" : "null") +
      ", \"last_update_bytes\": " +
      (read ? printed("[%d, %d, %d]", report.update_year - 1900,
                      report.update_month, report.update_day)
            : "null") +
      ", \"record_count\": " + json_number_or_null(read, report.record_count) +
      ", \"header_length\": " +
      json_number_or_null(read, report.header_length) +
      ", \"record_length\": " +
      json_number_or_null(read, report.record_length) +
      ", \"region_length\": " +
      json_number_or_null(read, report.region_length) +
      ", \"fields\": " + (read ? json_fields(report) : "null") + "}";
  return out;
}

}  // namespace

std::string format_text(const TableReport& report) {
  std::string out = shown_path(report.path) + "\n";
  // Has to stand before the general test for a problem, which a folder would also meet and then be
  // called an unreadable table with a flag file line.
  if (report.problem == Problem::FolderNotListed) {
    return out + line("folder", problem_words(report.problem).text);
  }
  if (report.problem != Problem::None) {
    out += line("state", std::string("not a readable table: ") +
                             problem_words(report.problem).text);
    return out + flag_lines(report);
  }
  out += line("state", state_text(report));
  // Shown only where it is so: a run would end with status 3, silent.
  if (report.write_refused) {
    out += line("access",
                "read-only to this user: a run of dbfseal ends with status 3, "
                "saying nothing; dbfseal-mend cannot write it either");
  }
  std::string version = printed("0x%02X", report.version);
  if (report.plain_version_known && report.plain_version != report.version) {
    // "Unseals to" is kept for a consistent header or one without candidates, such as 0x04
    // (unseals to 0x03). With candidates under another verdict, a plain unseal need not lead to
    // that version, so the wording only names it. Both formats take the one number.
    version += printed(report.header_check == HeaderCheck::Consistent ||
                               report.candidates.empty()
                           ? " (unseals to 0x%02X)"
                           : " (plain version 0x%02X)",
                       report.plain_version);
  }
  out += line("version", version);
  out += line("last update", date_text(report));
  out += line("records", printed("%u", report.record_count));
  out += line("header length", printed("%u", report.header_length));
  out += line("record length", printed("%u", report.record_length));
  out += line("region length", printed("%d", report.region_length));
  out += flag_lines(report);
  if (!report.undo_path.empty()) out += line("undo file", undo_text(report));
  if (report.undo_journal_fits && report.undo_fit != UndoFit::After) {
    out += line("undo writes",
                "the next run of dbfseal on the table, or dbfseal-mend " +
                    shown_path(report.path) +
                    ", completes them; the header check reads the header as "
                    "they leave it");
  }
  out += line("layout", layout_words(report.layout).text);
  out += line("header check", check_text(report));
  // Candidates can exist under other verdicts, but they are a choice for the reader only here.
  if (report.header_check == HeaderCheck::Undecided) {
    for (const Explanation& candidate : report.candidates) {
      out += line("candidate", candidate_text(candidate));
    }
  }
  // A quiet note, not a verdict: most such tables are whole. It is shown
  // where a cut can matter, beside a flag file or an undo file that a run
  // left; JSON gives it always.
  const bool run_left_a_sign = report.flag_present || report.undo_present;
  // The sign is tested in the loop condition, so without a flag or undo file the loop does not
  // start.
  for (std::size_t i = 0; run_left_a_sign && i < report.also_fits.size(); ++i) {
    const Explanation& cut = report.also_fits[i];
    out += line("also fits",
                printed("%s of a 0x%02X table (%s); if such a run was cut: ",
                        check_word(cut.check), cut.plain_version,
                        cut_words(cut.check)) +
                    shown_path(completing_command(cut, report.path,
                                                  report.flag_present)));
  }
  if (!report.backlink.empty()) {
    out += line("database", escaped_for_terminal(report.backlink));
  }
  if (!report.fields_known) {
    return out + line("fields", "unknown: no valid field list");
  }
  out += line("fields",
              printed("%u", static_cast<unsigned>(report.fields.size())));
  for (const FieldDescriptor& field : report.fields) {
    // The widths fit the largest values: a long character field can reach 255 + 256 x 255 = 65535,
    // five digits, and a decimals byte 255, three digits. Escaping can make a name longer than 11,
    // which moves the columns of that row.
    out += printed("    %-11s %s %5u %3u\n",
                   escaped_for_terminal(field.name).c_str(),
                   escaped_for_terminal(std::string(1, field.type)).c_str(),
                   field.length, field.decimals);
  }
  return out;
}

std::string format_json(const std::vector<TableReport>& reports) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // The comma goes after each object but the last, since JSON allows no trailing one. An empty
    // list skips the loop and still gives a valid empty array.
    out += json_object(reports[i]) + (i + 1 < reports.size() ? ",\n" : "\n");
  }
  return out + "]\n";
}
