// The tables that the path arguments of dbfseal-info and dbfseal-mend
// name: a path that is no folder is a table as it stands; a folder stands
// for the table files directly in it (.dbf in any case), sorted by name,
// and, for a walk into subfolders, for those of its subfolders too, each
// folder once, never through a link to a folder (as find does), so that a
// link loop ends. A folder that cannot be listed is named as such.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct NamedPath {
  std::string path;
  bool unlisted_folder = false;  // a folder that could not be listed
};

struct PathArgument {
  std::string path;              // as given
  bool folder = false;           // a folder, whose tables `named` holds
  std::size_t found = 0;         // for a folder: the table files found under it
  std::vector<NamedPath> named;  // the table, or a folder's tables (and
                                 // the folders under it not listed)
};

// Each argument and what it names, in the order given.
std::vector<PathArgument> tables_named(const std::vector<std::string>& paths,
                                       bool recursive);

// The line for people after a folder's tables: "FOLDER: 3 table files".
std::string found_line(const PathArgument& argument);
