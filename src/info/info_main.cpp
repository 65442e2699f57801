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

namespace {

constexpr const char kUsage[] =
    "usage: dbfseal-info [--json] [-r] PATH...\n"
    "Shows whether each dBASE table is open, sealed or damaged, its header\n"
    "fields, its flag file and its field list. A folder shows the table\n"
    "files (*.dbf) directly in it; -r goes into its subfolders too. Exit\n"
    "status 0 when every table was read, 1 when any was not, 2 for a usage\n"
    "error. --version prints the version.\n";

void write_text(const std::string& text) {
  write_stdout(reinterpret_cast<const unsigned char*>(text.data()),
               text.size());
}

// True for a name that ends in .dbf in any case (OR-ing 0x20 lowers an
// ASCII letter, and maps no other byte to d, b or f).
bool names_a_table(const std::string& name) {
  if (name.size() < 4) return false;
  const char* extension = name.c_str() + name.size() - 4;
  return extension[0] == '.' && (extension[1] | 0x20) == 'd' &&
         (extension[2] | 0x20) == 'b' && (extension[3] | 0x20) == 'f';
}

// Adds the table files directly in `folder`, sorted by name, then those of
// its subfolders when `recursive`. Returns how many tables it added.
std::size_t add_folder(const std::string& folder, bool recursive,
                       std::vector<std::string>* paths) {
  std::vector<FolderEntry> entries;
  if (!list_folder(folder.c_str(), &entries)) return 0;
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              return a.name < b.name;
            });
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != path_separator() &&
      prefix.back() != '/') {
    prefix += path_separator();
  }
  std::size_t added = 0;
  for (const FolderEntry& entry : entries) {
    if (!entry.is_folder && names_a_table(entry.name)) {
      paths->push_back(prefix + entry.name);
      ++added;
    }
  }
  if (!recursive) return added;
  for (const FolderEntry& entry : entries) {
    // cppcheck-suppress useStlAlgorithm ; a recursion, not a sum
    if (entry.is_folder) added += add_folder(prefix + entry.name, true, paths);
  }
  return added;
}

// What one argument stands for: a table, or the tables of a folder, with a
// line that says how many were found there.
struct Target {
  std::string path;
  bool folder;
};

int run(int argc, char** argv) {
  bool json = false;
  bool recursive = false;
  std::vector<Target> targets;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!options_done && std::strcmp(argument, "--") == 0) {
      options_done = true;
    } else if (!options_done && (std::strcmp(argument, "-h") == 0 ||
                                 std::strcmp(argument, "--help") == 0)) {
      write_text(kUsage);
      return 0;
    } else if (!options_done && std::strcmp(argument, "--version") == 0) {
      write_text("dbfseal-info " DBFSEAL_VERSION "\n");
      return 0;
    } else if (!options_done && std::strcmp(argument, "--json") == 0) {
      json = true;
    } else if (!options_done && std::strcmp(argument, "-r") == 0) {
      recursive = true;
    } else if (!options_done && argument[0] == '-' && argument[1] != '\0') {
      write_stderr("dbfseal-info: unknown option ");
      write_stderr(argument);
      write_stderr("\n");
      write_stderr(kUsage);
      return 2;
    } else {
      targets.push_back(Target{argument, is_folder(argument)});
    }
  }
  if (targets.empty()) {
    write_stderr(kUsage);
    return 2;
  }

  std::vector<TableReport> reports;
  std::string text;
  for (const Target& target : targets) {
    std::vector<std::string> paths;
    std::size_t found = 0;
    if (target.folder) {
      found = add_folder(target.path, recursive, &paths);
    } else {
      paths.push_back(target.path);
    }
    for (const std::string& path : paths) {
      reports.push_back(inspect_table(path));
      text += (text.empty() ? "" : "\n") + format_text(reports.back());
    }
    if (target.folder) {
      text += (text.empty() ? "" : "\n") + escaped_for_terminal(target.path) +
              ": " + std::to_string(found) +
              (found == 1 ? " table file\n" : " table files\n");
    }
  }
  const bool all_readable = std::all_of(
      reports.begin(), reports.end(),
      [](const TableReport& r) { return r.problem == Problem::None; });
  write_text(json ? format_json(reports) : text);
  return all_readable ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { exit_process(run(argc, argv)); }
