#include "run/flag_path.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr std::size_t kFlagExtensionLength = 3;

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char toggle_case(char c) {
  return (c >= 'A' && c <= 'Z') ? lower_ascii(c)
                                : static_cast<char>(c - 'a' + 'A');
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A byte that continues a UTF-8 character (10xxxxxx).
bool continues_character(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The end of the character that starts at `at`: its first byte and the
// bytes that continue it, at most three (a stray one stands alone).
const char* character_end(const char* at) {
  const char* end = at + 1;
  if (continues_character(*at)) return end;
  for (int more = 0; more < 3 && continues_character(*end); ++more) ++end;
  return end;
}

// The nearest ASCII letter to `at` in the same path component, other than
// the one at `at`; `length` when there is none.
std::size_t other_letter_of_component(const char* path, std::size_t length,
                                      std::size_t at) {
  for (std::size_t i = at + 1; i < length && !is_separator(path[i]); ++i) {
    if (is_ascii_letter(path[i])) return i;
  }
  for (std::size_t i = at; i > 0 && !is_separator(path[i - 1]); --i) {
    if (is_ascii_letter(path[i - 1])) return i - 1;
  }
  return length;
}

}  // namespace

char* flag_path_for(const char* table_path) {
  // The path as the system resolves it: on Windows "T.DBF." and "T.DBF "
  // open T.DBF, and so take its flag file.
  const std::size_t resolved = resolved_length(table_path);
  const char* colon = nullptr;
  for (std::size_t i = resolved; i > 0 && colon == nullptr; --i) {
    if (table_path[i - 1] == ':') colon = table_path + i - 1;
  }
  const char* start =
      (colon == nullptr || colon == table_path) ? table_path : colon - 1;
  // The whole character before the colon, not the last byte of it.
  while (start > table_path && continues_character(*start)) --start;
  const std::size_t length =
      resolved - static_cast<std::size_t>(start - table_path);
  // Room for the copy, a point and three letters that may be appended; the
  // three characters after the point become three bytes, never more.
  char* flag_path = static_cast<char*>(
      allocate_memory(length + 1 + kFlagExtensionLength + 1));
  if (flag_path == nullptr) return nullptr;
  std::memcpy(flag_path, start, length);
  flag_path[length] = '\0';

  char* point = std::strrchr(flag_path, '.');
  char* end = flag_path + length;
  if (point == nullptr) {
    point = end;
    *end++ = '.';
    *end = '\0';
  }
  // Each of the three characters (UTF-8 code points: a Cyrillic or other
  // letter of several bytes is one) after the point becomes "c"; what
  // follows them moves up to stand right after the three letters.
  const char* rest = point + 1;
  for (std::size_t i = 0; i < kFlagExtensionLength && rest < end; ++i) {
    rest = character_end(rest);
  }
  const std::size_t kept = static_cast<std::size_t>(end - rest);
  std::memmove(point + 1 + kFlagExtensionLength, rest, kept);
  std::memset(point + 1, 'c', kFlagExtensionLength);
  point[1 + kFlagExtensionLength + kept] = '\0';
  return flag_path;
}

void release_flag_path(char* flag_path) { release_memory(flag_path); }

char* flag_folder_for(const char* flag_path) {
  std::size_t end = 0;
  for (std::size_t i = 0; flag_path[i] != '\0'; ++i) {
    if (is_separator(flag_path[i])) end = i + 1;
  }
  const bool keeps_separator = end == 1 || (end == 3 && flag_path[1] == ':');
  if (end > 1 && !keeps_separator) --end;
  if (end == 0 && flag_path[0] != '\0' && flag_path[1] == ':') end = 2;
  char* folder = static_cast<char*>(allocate_memory(end == 0 ? 2 : end + 1));
  if (folder == nullptr) return nullptr;
  if (end == 0) {
    folder[0] = '.';
    end = 1;
  } else {
    std::memcpy(folder, flag_path, end);
  }
  folder[end] = '\0';
  return folder;
}

bool names_match_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower_ascii(*a) != lower_ascii(*b)) return false;
  }
  return *a == *b;
}

char* third_spelling(const char* flag_path, const char* table_path) {
  const std::size_t length = std::strlen(flag_path);
  std::size_t first = 0;
  while (first < length && flag_path[first] == table_path[first]) ++first;
  if (first == length) return nullptr;
  std::size_t second = first + 1;
  while (second < length && flag_path[second] == table_path[second]) ++second;
  // With two places where the names differ, the flag path with the first
  // of them changed differs from both. With one, another letter of the same
  // component is changed instead.
  std::size_t change = first;
  if (second == length) {
    change = other_letter_of_component(flag_path, length, first);
    if (change == length) return nullptr;
  }
  char* spelling = static_cast<char*>(allocate_memory(length + 1));
  if (spelling == nullptr) return nullptr;
  std::memcpy(spelling, flag_path, length + 1);
  spelling[change] = toggle_case(spelling[change]);
  return spelling;
}

bool flag_path_names_table(const char* flag_path, const char* table_path) {
  if (std::strcmp(flag_path, table_path) == 0) return true;
  if (paths_name_one_file(flag_path, table_path)) return true;
  if (!names_match_ignoring_case(flag_path, table_path)) return false;
  if (names_always_fold_case()) return true;
  // Two spellings that name two files on a case-sensitive folder, or one
  // file that a file system shows under two identities (a FUSE FAT mount
  // gives each spelling its own inode): a third spelling that is found as
  // well tells that the folder folds case.
  if (look_at_path(flag_path) == PathEntry::Nothing ||
      look_at_path(table_path) == PathEntry::Nothing) {
    return false;
  }
  char* spelling = third_spelling(flag_path, table_path);
  if (spelling == nullptr) return false;
  const bool folds = look_at_path(spelling) != PathEntry::Nothing;
  release_flag_path(spelling);
  return folds;
}
