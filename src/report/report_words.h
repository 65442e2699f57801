// The fixed words that dbfseal-info and dbfseal-mend both say, each said
// once here: why a file is not a readable table, the state a table is or is
// brought to, and the JSON keys that both write for a table's path, its
// flag file, its undo file and the candidates of its header. Scripts match
// the words; people read the texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "header/header_check.h"
#include "header/undo_file.h"

// Why a file is not a readable table, or why the mend refused a table or
// could not mend it; None when neither.
enum class Problem {
  None,
  Missing,            // nothing at the path
  NotAFile,           // a directory
  CannotOpen,         // access refused, not a regular file, or another failure
  TooShort,           // under 13 bytes: no state byte
  HeaderBelow17,      // a header length too small to hold a region
  ShorterThanHeader,  // the file ends before its header does
  NotATable,          // the same for a file that begins as text: no table
  FolderNotListed,    // a folder given or met that cannot be listed
  // The mend's own:
  NoMemory,
  Device,                // a device name, on Windows
  OwnFlag,               // the flag path names the table
  OpenRefused,           // the system refused access for writing
  OpenFailed,            // no such file, or another failure to open it
  Dbase2,                // a dBASE II table
  NoStateFits,           // no state of a run explains the header
  NoStateFitsMayBeTorn,  // the same, for a header whose region may tear
  NoSafeOrder,           // no order of the writes keeps every cut mendable
  UndoUnreadable,        // an undo file is there that cannot be read
  UndoNoFit,             // an undo file is there that is not the table's
  UndoNotMade,           // the mend's own undo file could not be made
  OtherNames,            // the table file has hard links, under which runs
                         // would not find the mend's own undo file
  WriteFailed,           // a write or the close after it failed
  FlagReplaced,          // --take-flag: the flag file taken over went or
                         // was replaced once the mend had written
};

// A fixed word for scripts ("too-short") and the words for people.
struct Words {
  const char* word;
  const char* text;
};

Words problem_words(Problem problem);

// The problem of a file that ends before the header its bytes 8-9 give:
// NotATable where its first bytes, of the `count` read up to the state
// byte, are text (no control byte but tab, form feed and the line ends; a
// table holds a record count, a header length and a state byte of 0 or 1
// there), ShorterThanHeader for any other, a table cut short.
Problem shorter_than_header(const unsigned char* first, std::size_t count);

// "open" or "sealed".
const char* target_word(SealState target);

// A byte as "0x0A".
std::string hex_byte(unsigned value);

// The first keys of a JSON object for a table at `path` with its flag file
// at `flag_path`: "format" (the version of the tool's keys and their
// meanings), "path", "path_bytes", "flag_path", "flag_path_bytes",
// "flag_present" and "flag_age_seconds" (for a present flag file, else
// null); the opening brace first, no comma after the last.
std::string json_table_keys(int format, const std::string& path,
                            const std::string& flag_path, bool flag_present,
                            std::int64_t flag_age_seconds);

// What an undo file that `fit` the table says, for people ("its writer
// was cut off before its first write to the table").
const char* undo_fit_text(UndoFit fit);

// Who wrote the file at the undo path, as both tools name it: "dbfseal
// 120", "dbfseal 119", "dbfseal-mend", "dbfseal" (a damaged journal),
// "dbfseal 1.3.0 or 1.4.0" (a bare former header that fits its length);
// empty where nothing shows it to be an undo file.
std::string undo_writer_word(const UndoJudgement& judged);

// The words of an undo file for people: its writer ("(of dbfseal 120), "),
// then its fit.
std::string undo_file_text(const std::string& writer, UndoFit fit);

// The keys of an undo file: "undo_path" (null where the table has none),
// "undo_present", "undo_fit" and "undo_writer" (null where none is there,
// or where nothing shows who wrote it); a comma first.
std::string json_undo_keys(const std::string& undo_path, bool undo_present,
                           UndoFit undo_fit, const std::string& writer);

// What a cut verdict says happened, in a few words ("a seal stopped after
// its version write"); the verdict's word for any other.
const char* cut_words(HeaderCheck check);

// The command that completes the explanation `cut` of the table at
// `path`, naming its plain version ("dbfseal-mend --to
// version-sealed-but-plain:0x30 PATH"), the path as the system gave it.
// Where a flag file holds the table (`flag_present`), the command takes
// it over ("dbfseal-mend --take-flag --to ..."): without, the mend waits
// for it and leaves the table as it is.
std::string completing_command(const Explanation& cut, const std::string& path,
                               bool flag_present = false);

// The cuts that the bytes of a whole table are exactly too, as a JSON
// array of {"header_check", "target", "plain_version", "command"}, the
// command in UTF-8.
std::string json_also_fits(const std::vector<Explanation>& also_fits,
                           const std::string& path, bool flag_present = false);

// The candidates of a header, as a JSON array of {"header_check",
// "target", "plain_version"}: every candidate of an undecided reading, []
// for any other.
std::string json_candidates(HeaderCheck check,
                            const std::vector<Explanation>& candidates);
