#include "report/table_paths.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/platform.h"
#include "report/report_text.h"

namespace {

// True for a name that ends in .dbf in any case (OR-ing 0x20 lowers an
// ASCII letter, and maps no other byte to d, b or f).
bool names_a_table(const std::string& name) {
  if (name.size() < 4) return false;
  const char* extension = name.c_str() + name.size() - 4;
  return extension[0] == '.' && (extension[1] | 0x20) == 'd' &&
         (extension[2] | 0x20) == 'b' && (extension[3] | 0x20) == 'f';
}

// A walk of the folders under one argument: each folder is listed once,
// whatever the links and names that lead to it again.
struct Walk {
  bool recursive = false;
  std::vector<FileIdentity> visited;
  PathArgument* argument = nullptr;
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

// Names the table files directly in `folder`, sorted by name, then those
// of its subfolders when the walk is recursive.
void walk_folder(const std::string& folder, Walk* walk) {
  if (visited_before(walk, folder)) return;
  std::vector<FolderEntry> entries;
  std::vector<NamedPath>& named = walk->argument->named;
  if (!list_folder(folder.c_str(), &entries)) {
    NamedPath unlisted;
    unlisted.path = folder;
    unlisted.unlisted_folder = true;
    named.push_back(unlisted);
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
      NamedPath table;
      table.path = prefix + entry.name;
      named.push_back(table);
      ++walk->argument->found;
    }
  }
  if (!walk->recursive) return;
  for (const FolderEntry& entry : entries) {
    if (entry.is_folder && !entry.is_link) {
      walk_folder(prefix + entry.name, walk);
    }
  }
}

}  // namespace

std::vector<PathArgument> tables_named(const std::vector<std::string>& paths,
                                       bool recursive) {
  std::vector<PathArgument> arguments;
  for (const std::string& path : paths) {
    PathArgument argument;
    argument.path = path;
    argument.folder = is_folder(path.c_str());
    if (!argument.folder) {
      NamedPath table;
      table.path = path;
      argument.named.push_back(table);
    } else {
      Walk walk;
      walk.recursive = recursive;
      walk.argument = &argument;
      walk_folder(path, &walk);
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string found_line(const PathArgument& argument) {
  return shown_path(argument.path) + ": " + std::to_string(argument.found) +
         (argument.found == 1 ? " table file\n" : " table files\n");
}
