// Folder listing and entry ages on Windows: FindFirstFileW over
// "folder\*", names in UTF-8, and the last write time against the system
// clock.
#if defined(_WIN32)

#include <windows.h>

#include "platform/folders.h"
#include "platform/unicode_win32.h"

// Appends to `entries` without clearing it. Both flags come from the attributes the search
// returns, so no entry needs a second look.
bool list_folder(const char* folder, std::vector<FolderEntry>* entries) {
  const std::wstring pattern = utf16_of(folder) + L"\\*";
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW is
  // asked for another.
  do {
    const std::string name = text_in_code_page(
        CP_UTF8, entry.cFileName, static_cast<int>(lstrlenW(entry.cFileName)));
    // An entry whose converted name is empty is left out, since a caller could not address it.
    if (name == "." || name == ".." || name.empty()) continue;
    entries->push_back(FolderEntry{
        name, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return true;
}

bool is_folder(const char* path) {
  const std::wstring name = utf16_of(path);
  if (name.empty()) return false;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool folder_identity(const char* path, FileIdentity* identity) {
  const std::wstring name = utf16_of(path);
  if (name.empty()) return false;
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. An access of 0 is enough to
  // query the identity, and sharing everything keeps this brief open from blocking other programs.
  const HANDLE handle = CreateFileW(
      name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  // Closed before the outcome is tested, so that the failure path does not leak the handle.
  CloseHandle(handle);
  if (!known) return false;
  *identity = FileIdentity{
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
          information.nFileIndexLow};
  return true;
}

namespace {

// Joins the two halves into one count of 100 ns units. The high half is widened first, because a
// 32-bit value cannot be shifted by 32.
std::int64_t ticks(const FILETIME& time) {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
      time.dwLowDateTime);
}

constexpr std::int64_t kTicksPerSecond = 10000000;  // of 100 ns

}  // namespace

std::int64_t entry_age_seconds(const char* path) {
  const std::wstring name = utf16_of(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (name.empty() ||
      !GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    return -1;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::int64_t age = ticks(now) - ticks(data.ftLastWriteTime);
  // Whole seconds, rounded down: 25000000 ticks give 2. A write time ahead of the clock gives 0,
  // so -1 still means only that the look failed.
  return age > 0 ? age / kTicksPerSecond : 0;
}

char path_separator() { return '\\'; }

#endif  // defined(_WIN32)
