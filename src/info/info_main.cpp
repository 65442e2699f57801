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

// True for a name that ends in .dbf in any case (OR-ing 0x20 lowers an
// ASCII letter, and maps no other byte to d, b or f).
bool names_a_table(const std::string& name) {
  if (name.size() < 4) return false;
  const char* extension = name.c_str() + name.size() - 4;
  return extension[0] == '.' && (extension[1] | 0x20) == 'd' &&
         (extension[2] | 0x20) == 'b' && (extension[3] | 0x20) == 'f';
}

// A walk of folders: each folder is listed once, whatever the links and
// names that lead to it again, and links to folders are not followed (as
// find and ripgrep do), so that a link loop ends.
struct Walk {
  bool recursive = false;
  std::vector<FileIdentity> visited;
  std::vector<TableReport> reports;
  std::size_t found = 0;  // tables found under the folder being walked
};

bool visited_before(Walk* walk, const std::string& folder) {
  FileIdentity identity{};
  if (!folder_identity(folder.c_str(), &identity)) return false;
  const bool seen = std::any_of(walk->visited.begin(), walk->visited.end(),
                                [&identity](const FileIdentity& other) {
                                  return same_file(other, identity);
                                });
  if (!seen) walk->visited.push_back(identity);
  return seen;
}

TableReport unlisted_folder(const std::string& folder) {
  TableReport report;
  report.path = folder;
  report.problem = Problem::FolderNotListed;
  return report;
}

// Reports the table files directly in `folder`, sorted by name, then those
// of its subfolders when the walk is recursive. A folder that cannot be
// listed is reported as such.
void walk_folder(const std::string& folder, Walk* walk) {
  if (visited_before(walk, folder)) return;
  std::vector<FolderEntry> entries;
  if (!list_folder(folder.c_str(), &entries)) {
    walk->reports.push_back(unlisted_folder(folder));
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              return a.name < b.name;
            });
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != path_separator() &&
      prefix.back() != '/') {
    prefix += path_separator();
  }
  for (const FolderEntry& entry : entries) {
    if (!entry.is_folder && names_a_table(entry.name)) {
      walk->reports.push_back(inspect_table(prefix + entry.name));
      ++walk->found;
    }
  }
  if (!walk->recursive) return;
  for (const FolderEntry& entry : entries) {
    if (entry.is_folder && !entry.is_link) {
      walk_folder(prefix + entry.name, walk);
    }
  }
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
  Walk walk;
  const ToolArguments arguments =
      read_tool_arguments(argc, argv, [&](const char* option, int*) {
        if (std::strcmp(option, "--json") == 0) {
          json = true;
        } else if (std::strcmp(option, "-r") == 0) {
          walk.recursive = true;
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
    say_usage_error("dbfseal-info", "no table or folder given");
    return kUsageStatus;
  }

  Listing listing;
  for (const std::string& path : paths) {
    if (!is_folder(path.c_str())) {
      walk.reports.push_back(inspect_table(path));
      listing.add(format_text(walk.reports.back()));
      continue;
    }
    const std::size_t first = walk.reports.size();
    walk.found = 0;
    walk.visited.clear();
    walk_folder(path, &walk);
    for (std::size_t i = first; i < walk.reports.size(); ++i) {
      listing.add(format_text(walk.reports[i]));
    }
    listing.add(shown_path(path) + ": " + std::to_string(walk.found) +
                (walk.found == 1 ? " table file\n" : " table files\n"));
  }
  const bool all_read = std::all_of(
      walk.reports.begin(), walk.reports.end(),
      [](const TableReport& r) { return r.problem == Problem::None; });
  return write_output(json ? format_json(walk.reports) : listing.text,
                      all_read ? 0 : kUnreadableStatus, json);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away ends the output, not the process: the status
  // says what happened.
  ignore_closed_output();
  exit_process(run(argc, argv));
}
