#include "run/flag_lock.h"

#include "platform/platform.h"
#include "run/console.h"

namespace {

constexpr std::size_t kFlagExtensionLength = 3;

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void wait_while_present(const std::string& flag_path) {
  while (look_at_path(flag_path.c_str()) == PathEntry::Counts) {
    pause_seconds(0);
  }
}

}  // namespace

std::string flag_path_for(const std::string& table_path) {
  const std::size_t colon = table_path.rfind(':');
  const std::size_t start =
      (colon == std::string::npos || colon == 0) ? 0 : colon - 1;
  std::string flag_path = table_path.substr(start);
  const std::size_t point = flag_path.rfind('.');
  if (point == std::string::npos) {
    flag_path.push_back('.');
    return flag_path.append(kFlagExtensionLength, 'c');
  }
  for (std::size_t i = point + 1; i <= point + kFlagExtensionLength; ++i) {
    if (i < flag_path.size()) {
      flag_path[i] = 'c';
    } else {
      flag_path.push_back('c');
    }
  }
  return flag_path;
}

bool flag_path_is_table(const std::string& flag_path,
                        const std::string& table_path) {
  if (flag_path.size() != table_path.size()) return false;
  for (std::size_t i = 0; i < flag_path.size(); ++i) {
    if (lower_ascii(flag_path[i]) != lower_ascii(table_path[i])) return false;
  }
  return true;
}

void acquire_flag(const std::string& flag_path) {
  for (;;) {
    wait_while_present(flag_path);
    const Result created = create_exclusive(flag_path.c_str()).result;
    if (created != Result::Exists) return;  // held, or not to be had
    // Something got to the flag path first. Only a flag file that counts
    // means another run holds the lock; an entry that vanished again was
    // its flag file being deleted, so test once more rather than go in
    // beside a run that may just have taken it anew.
    const PathEntry entry = look_at_path(flag_path.c_str());
    if (entry == PathEntry::Ignored) return;
  }
}

bool release_flag(const std::string& flag_path, bool report_failure) {
  const bool deleted = delete_file(flag_path.c_str());
  if (!deleted && report_failure) {
    show_message(ConsoleMessage::FlagNotDeleted, std::string());
    pause_seconds(kMessagePauseSeconds);
  }
  return deleted;
}
