#include "run/flag_lock.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "run/console.h"

namespace {

constexpr std::size_t kFlagExtensionLength = 3;

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void wait_while_present(const char* flag_path) {
  while (look_at_path(flag_path) == PathEntry::Counts) pause_seconds(0);
}

}  // namespace

char* flag_path_for(const char* table_path) {
  const char* colon = std::strrchr(table_path, ':');
  const char* start =
      (colon == nullptr || colon == table_path) ? table_path : colon - 1;
  const std::size_t length = std::strlen(start);
  // Room for the copy, a point and three letters that may be appended.
  char* flag_path =
      static_cast<char*>(std::malloc(length + 1 + kFlagExtensionLength + 1));
  if (flag_path == nullptr) return nullptr;
  std::memcpy(flag_path, start, length + 1);

  char* point = std::strrchr(flag_path, '.');
  char* end = flag_path + length;
  if (point == nullptr) {
    point = end;
    *end++ = '.';
  }
  for (char* c = point + 1; c <= point + kFlagExtensionLength; ++c) {
    if (c == end) *end++ = 'c';
    *c = 'c';
  }
  *end = '\0';
  return flag_path;
}

void release_flag_path(char* flag_path) { std::free(flag_path); }

bool flag_path_is_table(const char* flag_path, const char* table_path) {
  for (; *flag_path != '\0' && *table_path != '\0'; ++flag_path, ++table_path) {
    if (lower_ascii(*flag_path) != lower_ascii(*table_path)) return false;
  }
  return *flag_path == *table_path;
}

void acquire_flag(const char* flag_path) {
  for (;;) {
    wait_while_present(flag_path);
    const Result created = create_exclusive(flag_path).result;
    if (created != Result::Exists) return;  // held, or not to be had
    // Something got to the flag path first. Only a flag file that counts
    // means another run holds the lock; an entry that vanished again was
    // its flag file being deleted, so test once more rather than go in
    // beside a run that may just have taken it anew.
    if (look_at_path(flag_path) == PathEntry::Ignored) return;
  }
}

bool release_flag(const char* flag_path, bool report_failure) {
  const bool deleted = delete_file(flag_path);
  if (!deleted && report_failure) {
    show_message(ConsoleMessage::FlagNotDeleted, "");
    pause_seconds(kMessagePauseSeconds);
  }
  return deleted;
}
