// dbfseal-info PATH...: shows, for each table, whether it is open, sealed
// or damaged, its header fields, whether its flag file is present, and its
// field list. Reads only; never writes a table or creates a flag file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "info/report_format.h"
#include "info/table_report.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "report/table_paths.h"
#include "report/tool_arguments.h"

namespace {

constexpr const char kUsage[] =
    "usage: dbfseal-info [--json] [-r] PATH...\n"
    "       dbfseal-info --version\n"
    "Shows whether each dBASE table is open, sealed, or left half-written by\n"
    "a run that was cut off, its header fields, its flag file and its field\n"
    "list. A folder shows the table files (*.dbf in any case) directly in\n"
    "it. Reads only.\n"
    "  --json      one JSON document for scripts\n"
    "  -r          go into the subfolders of a folder too (not through links)\n"
    "  --version   print the version\n"
    "  -h, --help  print this text\n"
    "Exit status: 0 every table and folder was read, 1 one was not, 2 usage\n"
    "error, 3 the output could not be written.\n";

constexpr int kUnreadableStatus = 1;
constexpr int kUsageStatus = 2;
constexpr int kOutputStatus = 3;

TableReport unlisted_folder(const std::string& folder) {
  TableReport report;
  report.path = folder;
  report.problem = Problem::FolderNotListed;
  return report;
}

// The text for people: a block per report, and after the tables of each
// folder argument a line that says how many it found.
struct Listing {
  std::string text;
  void add(const std::string& block) {
    text += (text.empty() ? "" : "\n") + block;
  }
};

// Writes the output; a failure to write it is the run's failure.
int write_output(const std::string& text, int status, bool json = false) {
  const bool written = json ? write_output_json(text, "dbfseal-info")
                            : write_output_text(text, "dbfseal-info");
  return written ? status : kOutputStatus;
}

int run(int argc, char** argv) {
  bool json = false;
  bool recursive = false;
  const ToolArguments arguments = read_tool_arguments(
      program_arguments(argc, argv), [&](const char* option, std::size_t*) {
        if (std::strcmp(option, "--json") == 0) {
          json = true;
        } else if (std::strcmp(option, "-r") == 0) {
          recursive = true;
        } else {
          return false;
        }
        return true;
      });
  switch (arguments.asked) {
    case Asked::Help:
      return write_output(kUsage, 0);
    case Asked::Version:
      return write_output("dbfseal-info " DBFSEAL_VERSION "\n", 0);
    case Asked::UsageError:
      say_usage_error("dbfseal-info",
                      "unknown option '" + shown_path(arguments.wrong) + "'");
      return kUsageStatus;
    case Asked::Work:
      break;
  }
  const std::vector<std::string>& paths = arguments.paths;
  if (paths.empty()) {
    say_usage_line(kUsage);
    return kUsageStatus;
  }

  Listing listing;
  std::vector<TableReport> reports;
  for (const PathArgument& argument : tables_named(paths, recursive)) {
    for (const NamedPath& named : argument.named) {
      reports.push_back(named.unlisted_folder ? unlisted_folder(named.path)
                                              : inspect_table(named.path));
      listing.add(format_text(reports.back()));
    }
    if (argument.folder) listing.add(found_line(argument));
  }
  const bool all_read = std::all_of(
      reports.begin(), reports.end(),
      [](const TableReport& r) { return r.problem == Problem::None; });
  return write_output(json ? format_json(reports) : listing.text,
                      all_read ? 0 : kUnreadableStatus, json);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away ends the output, not the process: the status
  // says what happened.
  ignore_closed_output();
  exit_process(run(argc, argv));
}
