#include "run/flag_lock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/fault_hook.h"
#include "platform/platform.h"
#include "run/console.h"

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

// How a waiting run spends the time between two presence tests: for the
// first moment it only yields, so that a hand-over between two runs, which
// takes well under a millisecond, costs no more; then it sleeps, for an
// interval that doubles up to a small cap, and wakes early when the folder
// reports a change of its names. A watched folder wakes the run at once,
// so its cap only bounds how long a change the watch missed can go unseen;
// it is longer, since each wake of a waiting run under wine costs a few
// round trips to the wine server.
struct WaitPace {
  const char* flag_path;
  std::uint64_t started;  // monotonic milliseconds
  unsigned interval;      // milliseconds of the next sleep
  bool watch_tried;
  bool watched;
  FolderWatch watch;
};

constexpr std::uint64_t kYieldingMilliseconds = 2;
constexpr unsigned kFirstSleepMilliseconds = 1;
constexpr unsigned kPollingCapMilliseconds = 8;
constexpr unsigned kWatchedCapMilliseconds = 64;

// How long a creation that fails while nothing is visible at the flag path
// is tried again: a flag file deleted a moment ago, or a share's client
// that has not yet seen another client's new file. Past it, the lock cannot
// be had here (a folder where the user may not create files).
constexpr std::uint64_t kVanishedRetryMilliseconds = 50;
constexpr unsigned kVanishedRetrySleepMilliseconds = 1;

WaitPace start_wait(const char* flag_path) {
  return WaitPace{flag_path,
                  monotonic_milliseconds(),
                  kFirstSleepMilliseconds,
                  false,
                  false,
                  {}};
}

// The watch on the flag file's folder is set up only when the run is about
// to sleep: a run that goes in at once, or within its yielding moments,
// never pays for it (closing an inotify instance waits for the kernel to
// finish with it, which took milliseconds here and slowed every hand-over).
// The caller tests again right after it is set up, so no deletion slips
// between the watch and the presence test.
bool set_up_watch(WaitPace* pace) {
  pace->watch_tried = true;
  if (test_switch_on(TestSwitch::NoNotification)) return false;
  char* folder = flag_folder_for(pace->flag_path);
  if (folder == nullptr) return false;
  pace->watched = watch_folder(folder, &pace->watch);
  std::free(folder);
  return pace->watched;
}

void pause_before_next_test(WaitPace* pace) {
  if (monotonic_milliseconds() - pace->started < kYieldingMilliseconds) {
    pause_seconds(0);
    return;
  }
  if (!pace->watch_tried && set_up_watch(pace)) return;
  if (pace->watched) {
    wait_for_folder_change(pace->watch, pace->interval);
  } else {
    sleep_milliseconds(pace->interval);
  }
  const unsigned cap =
      pace->watched ? kWatchedCapMilliseconds : kPollingCapMilliseconds;
  pace->interval = pace->interval * 2 > cap ? cap : pace->interval * 2;
}

// What a run does after its creation of the flag file failed, decided by
// looking at the flag path whatever the error was.
enum class AfterFailure { Wait, RetryCreation, GoOnWithout };

AfterFailure after_failed_creation(const char* flag_path, Result failure,
                                   std::uint64_t* nothing_since) {
  if (test_switch_on(TestSwitch::ExistsOnly) && failure != Result::Exists) {
    return AfterFailure::GoOnWithout;
  }
  switch (look_at_path(flag_path)) {
    case PathEntry::Counts:
      return AfterFailure::Wait;  // another run holds the lock
    case PathEntry::Ignored:
      return AfterFailure::GoOnWithout;  // a directory: no lock here
    case PathEntry::Nothing:
      break;
  }
  // "Exists" is proof of presence even where the look cannot see the flag
  // file (a folder that may not be listed, a client cache behind the
  // server): wait on the creation's own answer, for as long as it says so.
  if (failure == Result::Exists) return AfterFailure::Wait;
  const std::uint64_t now = monotonic_milliseconds();
  if (*nothing_since == 0) *nothing_since = now;
  return now - *nothing_since < kVanishedRetryMilliseconds
             ? AfterFailure::RetryCreation
             : AfterFailure::GoOnWithout;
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

char* flag_folder_for(const char* flag_path) {
  std::size_t end = 0;
  for (std::size_t i = 0; flag_path[i] != '\0'; ++i) {
    if (is_separator(flag_path[i])) end = i + 1;
  }
  const bool keeps_separator = end == 1 || (end == 3 && flag_path[1] == ':');
  if (end > 1 && !keeps_separator) --end;
  if (end == 0 && flag_path[0] != '\0' && flag_path[1] == ':') end = 2;
  char* folder = static_cast<char*>(std::malloc(end == 0 ? 2 : end + 1));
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
  char* spelling = static_cast<char*>(std::malloc(length + 1));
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

FlagWatch acquire_flag(const char* flag_path) {
  WaitPace pace = start_wait(flag_path);
  std::uint64_t nothing_since = 0;  // 0 while the flag path was not empty
  for (;;) {
    if (look_at_path(flag_path) == PathEntry::Counts) {
      nothing_since = 0;
      pause_before_next_test(&pace);
      continue;
    }
    const Result created = create_exclusive(flag_path).result;
    if (created == Result::Ok) break;
    const AfterFailure next =
        after_failed_creation(flag_path, created, &nothing_since);
    if (next == AfterFailure::GoOnWithout) break;
    if (next == AfterFailure::Wait) {
      nothing_since = 0;
      pause_before_next_test(&pace);
    } else {
      sleep_milliseconds(kVanishedRetrySleepMilliseconds);
    }
  }
  return FlagWatch{pace.watched, pace.watch};
}

bool release_flag(const char* flag_path, FlagWatch* watch,
                  bool report_failure) {
  const bool deleted = delete_file(flag_path);
  if (watch->watched) close_folder_watch(watch->watch);
  watch->watched = false;
  if (!deleted && report_failure) {
    show_message(ConsoleMessage::FlagNotDeleted, "");
    pause_seconds(kMessagePauseSeconds);
  }
  return deleted;
}
