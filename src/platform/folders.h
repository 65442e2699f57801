// The services that the inspector and the mend need and dbfseal does not:
// listing a folder, the age of a directory entry. One implementation file
// per system, as for the rest of the platform layer; linked into
// dbfseal-info and dbfseal-mend alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  bool is_folder;  // a folder, or a link to one
  bool is_link;    // a symbolic link (on Windows any reparse point)
};

// The entries directly in `folder`, but "." and "..", in the order the
// system gives them. False when the folder cannot be listed.
bool list_folder(const char* folder, std::vector<FolderEntry>* entries);

// True when `path` names a folder (after symbolic links).
bool is_folder(const char* path);

// How the file system identifies the folder at `path` (after symbolic
// links): device and inode, or volume serial number and file index. False
// when it cannot be had.
bool folder_identity(const char* path, FileIdentity* identity);

// Seconds since the entry at `path` was last written; -1 when unknown.
std::int64_t entry_age_seconds(const char* path);

// The separator the system writes between a folder and a name.
char path_separator();
