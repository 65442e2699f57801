// dbfseal-info PATH...: shows, for each table, whether it is open, sealed
// or damaged, its header fields, whether its flag file is present, and its
// field list. Reads only; never writes a table or creates a flag file.
#include <cstring>
#include <string>
#include <vector>

#include "info/report_format.h"
#include "info/table_report.h"
#include "platform/platform.h"

namespace {

constexpr const char kUsage[] =
    "usage: dbfseal-info [--json] PATH...\n"
    "Shows whether each dBASE table is open, sealed or damaged, its header\n"
    "fields, its flag file and its field list. Exit status 0 when every\n"
    "path was read as a table, 1 when any was not, 2 for a usage error.\n";

void write_text(const std::string& text) {
  write_stdout(reinterpret_cast<const unsigned char*>(text.data()),
               text.size());
}

int run(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> paths;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!options_done && std::strcmp(argument, "--") == 0) {
      options_done = true;
    } else if (!options_done && (std::strcmp(argument, "-h") == 0 ||
                                 std::strcmp(argument, "--help") == 0)) {
      write_text(kUsage);
      return 0;
    } else if (!options_done && std::strcmp(argument, "--json") == 0) {
      json = true;
    } else if (!options_done && argument[0] == '-' && argument[1] != '\0') {
      write_stderr("dbfseal-info: unknown option ");
      write_stderr(argument);
      write_stderr("\n");
      write_stderr(kUsage);
      return 2;
    } else {
      paths.emplace_back(argument);
    }
  }
  if (paths.empty()) {
    write_stderr(kUsage);
    return 2;
  }

  std::vector<TableReport> reports;
  bool all_readable = true;
  for (const std::string& path : paths) {
    reports.push_back(inspect_table(path));
    all_readable = all_readable && reports.back().problem == Problem::None;
  }
  if (json) {
    write_text(format_json(reports));
  } else {
    for (std::size_t i = 0; i < reports.size(); ++i) {
      write_text((i == 0 ? "" : "\n") + format_text(reports[i]));
    }
  }
  return all_readable ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { exit_process(run(argc, argv)); }
