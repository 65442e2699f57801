// Folder listing and entry ages on POSIX: readdir, and stat's mtime against
// the clock.
#if !defined(_WIN32)

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/folders.h"

// Appends to `entries` without clearing it. An entry that vanishes before it is looked at is still
// listed, with both flags false.
bool list_folder(const char* folder, std::vector<FolderEntry>* entries) {
  DIR* listing = opendir(folder);
  if (listing == nullptr) return false;
  const std::string prefix = std::string(folder) + "/";
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    struct stat own;
    // lstat looks at the link itself while is_folder follows it, so a link to a folder has both
    // flags set.
    const bool link = lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    entries->push_back(FolderEntry{name, is_folder(path.c_str()), link});
  }
  closedir(listing);
  return true;
}

bool is_folder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The device number is raised by one because same_file takes a volume of 0 as unknown: device 0
// becomes 1. Compare the result only with identities that carry the same offset.
bool folder_identity(const char* path, FileIdentity* identity) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  // Device 0 is a real device number here (the first of its kind).
  *identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev) + 1u,
                           static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

std::int64_t entry_age_seconds(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0) return -1;
  const time_t now = time(nullptr);
  // A time ahead of the clock counts as age 0, which keeps -1 for a failed look.
  return now >= info.st_mtime ? static_cast<std::int64_t>(now - info.st_mtime)
                              : 0;
}

char path_separator() { return '/'; }

#endif  // !defined(_WIN32)
