// Folder listing and entry ages on POSIX: readdir, and stat's mtime against
// the clock.
#if !defined(_WIN32)

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/folders.h"

bool list_folder(const char* folder, std::vector<FolderEntry>* entries) {
  DIR* listing = opendir(folder);
  if (listing == nullptr) return false;
  const std::string prefix = std::string(folder) + "/";
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries->push_back(FolderEntry{name, is_folder((prefix + name).c_str())});
  }
  closedir(listing);
  return true;
}

bool is_folder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::int64_t entry_age_seconds(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0) return -1;
  const time_t now = time(nullptr);
  return now >= info.st_mtime ? static_cast<std::int64_t>(now - info.st_mtime)
                              : 0;
}

char path_separator() { return '/'; }

#endif  // !defined(_WIN32)
