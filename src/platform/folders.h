// The services that only the inspector needs: listing a folder, the age of
// a directory entry. One implementation file per system, as for the rest
// of the platform layer; linked into dbfseal-info alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  bool is_folder;
};

// The entries directly in `folder`, but "." and "..", in the order the
// system gives them. False when the folder cannot be listed.
bool list_folder(const char* folder, std::vector<FolderEntry>* entries);

// True when `path` names a folder (after symbolic links).
bool is_folder(const char* path);

// Seconds since the entry at `path` was last written; -1 when unknown.
std::int64_t entry_age_seconds(const char* path);

// The separator the system writes between a folder and a name.
char path_separator();
