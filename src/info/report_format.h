// The two forms of dbfseal-info's output: aligned text for people, and one
// JSON document for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "info/table_report.h"
#include "report/report_text.h"

// One block of aligned lines for a report, ended by a line feed; every
// byte from the file or the path goes through escaped_for_terminal.
std::string format_text(const TableReport& report);

// A JSON array with one object per report, ended by a line feed.
std::string format_json(const std::vector<TableReport>& reports);
