// What dbfseal-mend says of each table: a line for people, with notes on
// the flag file and the undo file beside it, or one JSON object for
// scripts; and the line on standard error that names a flag file the mend
// waits for.
#pragma once

#include <cstdint>
#include <string>

#include "mend/mend_table.h"

// The text for people: the path, the verdict and what became of the table,
// ended by a line feed; then the candidates of an undecided header, and a
// line each for a flag file or an undo file that the report must name.
std::string report_text(const MendReport& report);

// The exit status bits of an outcome (fsck's: 1 mended, 4 left unchanged,
// 8 could not be done), and of a report: its outcome's, and Failed's where
// a flag file or an undo file it should have deleted stays.
int exit_bits(Outcome outcome);
int exit_bits(const MendReport& report);

// One JSON object, every key in it, with no separator after it.
std::string report_json(const MendReport& report);

// Says at once, on standard error, that a flag file of `age_seconds` (-1:
// unknown) at `flag_path` holds the table at `path`, and how the mend waits
// for it: for the run that holds it to end, or, with --take-flag, until it
// has stayed long enough to be taken over; or, where its record proves its
// holder gone (`holder_gone`), that it is taken over now.
void say_flag_present(const std::string& path, const std::string& flag_path,
                      std::int64_t age_seconds, bool take_flag,
                      bool holder_gone = false);
