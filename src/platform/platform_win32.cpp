// Win32 services: the wide (UTF-16) calls of KERNEL32 alone, every path
// and text inside the program kept in UTF-8 and converted at the call, so
// that a name outside the ANSI code page reaches the file it names. The
// command line comes as one text to be split by the program's own rules;
// the table is opened with share modes; an entry at a flag path counts only if
// it is neither a directory nor a hidden or system file; a file that another
// run is deleting refuses, for a moment, the creation of a new one; a file
// that another program holds without sharing it refuses its deletion or move
// (a sharing violation), which is tried again for a moment; folder changes
// come through a change notification handle; and a process is known by its
// creation time, the machine by the registry's MachineGuid (ADVAPI32,
// loaded at run time) and the boot by nothing but its moment.
#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/fault_hook.h"
#include "platform/platform.h"

namespace {

// The one place where a system error code becomes a Result. These are the
// codes with which the system refuses access to a file.
Result result_from_error(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DRIVE:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
      return Result::PermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Result::Exists;
    default:
      return Result::OtherFailure;
  }
}

Status last_failure() {
  const DWORD code = GetLastError();
  return Status{result_from_error(code), static_cast<int>(code)};
}

HANDLE handle_of(FileHandle file) {
  return reinterpret_cast<HANDLE>(file.value);
}

// The longest path the wide calls take, in UTF-16 units.
constexpr int kWideChars = 32768;

// A path as the UTF-16 that the system takes, in a buffer that its caller
// owns (on the caller's stack: each call of the system converts its own).
struct WidePath {
  wchar_t text[kWideChars];
};

// `path`, UTF-8, into `out`; false (with ERROR_INVALID_NAME) for bytes that
// are not UTF-8, so that a name is never opened as some other name.
bool to_wide(const char* path, WidePath* out) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out->text,
                          kWideChars) == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

// UTF-16 `text` of `length` units as UTF-8 in `out` of `size` bytes, ended
// by a NUL; what does not fit is left out.
void utf8_of(const wchar_t* text, int length, char* out, int size) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, out, size - 1,
                                    nullptr, nullptr);
  out[n > 0 ? n : 0] = '\0';
}

bool position_at(HANDLE file, std::uint32_t offset) {
  LONG high = 0;
  const DWORD low =
      SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

Status write_handle(DWORD which, const unsigned char* bytes,
                    std::size_t count) {
  const HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return Status{Result::OtherFailure, ERROR_INVALID_HANDLE};
  }
  std::size_t done = 0;
  while (done < count) {
    DWORD put = 0;
    if (!WriteFile(out, bytes + done, static_cast<DWORD>(count - done), &put,
                   nullptr)) {
      const DWORD code = GetLastError();
      // A pipe takes what is written, or has lost its reader (the code
      // for that differs between systems and wine).
      if (GetFileType(out) == FILE_TYPE_PIPE || code == ERROR_NO_DATA ||
          code == ERROR_BROKEN_PIPE) {
        return Status{Result::Closed, static_cast<int>(code)};
      }
      return Status{Result::OtherFailure, static_cast<int>(code)};
    }
    if (put == 0) return Status{Result::OtherFailure, 0};
    done += put;
  }
  return Status{Result::Ok, 0};
}

}  // namespace

namespace {

Status open_disk_file(const char* path, DWORD access, DWORD share,
                      FileHandle* file) {
  WidePath name;
  if (!to_wide(path, &name)) return last_failure();
  const HANDLE handle =
      CreateFileW(name.text, access, share, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_failure();
  // A device name such as NUL or COM1 opens too; it is no table and must
  // not be written to.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return Status{Result::PermissionDenied, 0};
  }
  // The system refuses writing a read-only file even to administrators;
  // where it lets one through (wine as root), the table still stays as it
  // is. A size that cannot be had is taken as unbounded: a read then asks
  // for what it wants, and ReadFile stops at the end in one call.
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  if ((access & GENERIC_WRITE) != 0 && known &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    CloseHandle(handle);
    return Status{Result::PermissionDenied, ERROR_ACCESS_DENIED};
  }
  file->value = reinterpret_cast<std::intptr_t>(handle);
  file->size =
      known ? (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                  information.nFileSizeLow
            : ~std::uint64_t{0};
  return Status{Result::Ok, 0};
}

}  // namespace

Status open_existing_shared(const char* path, FileHandle* file) {
  return open_disk_file(path, GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, file);
}

// A reader lets the file be deleted and renamed as well (Windows XP has
// FILE_SHARE_DELETE too): a journal that the inspector reads is still
// deleted by the run or the mend that owns it.
Status open_existing_read_only(const char* path, FileHandle* file) {
  return open_disk_file(path, GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        file);
}

bool write_refused(const char* path) {
  WidePath name;
  if (!to_wide(path, &name)) return false;
  const DWORD attributes = GetFileAttributesW(name.text);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return true;
  // Rights on the file or the share: only an open tells. It writes
  // nothing, so the file's times stay as they are.
  const HANDLE handle =
      CreateFileW(name.text, GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
}

Status read_at(FileHandle file, std::uint32_t offset, unsigned char* bytes,
               std::size_t count) {
  std::size_t got = 0;
  return read_prefix(file, offset, bytes, count, &got);
}

Status read_prefix(FileHandle file, std::uint32_t offset, unsigned char* bytes,
                   std::size_t count, std::size_t* got) {
  *got = 0;
  const TransferPlan plan = plan_transfer(count);
  if (plan.fail) return Status{Result::OtherFailure, ERROR_READ_FAULT};
  const HANDLE handle = handle_of(file);
  if (!position_at(handle, offset)) return last_failure();
  DWORD read = 0;
  if (!ReadFile(handle, bytes, static_cast<DWORD>(plan.count), &read,
                nullptr)) {
    return last_failure();
  }
  *got = read;
  if (read < count) return Status{Result::Short, 0};
  return Status{Result::Ok, 0};
}

Status write_at(FileHandle file, std::uint32_t offset,
                const unsigned char* bytes, std::size_t count) {
  const TransferPlan plan = plan_transfer(count);
  if (plan.fail) return Status{Result::OtherFailure, ERROR_WRITE_FAULT};
  const HANDLE handle = handle_of(file);
  if (!position_at(handle, offset)) return last_failure();
  DWORD put = 0;
  if (!WriteFile(handle, bytes, static_cast<DWORD>(plan.count), &put,
                 nullptr)) {
    return last_failure();
  }
  if (plan.end_after) transfer_torn();
  if (put < count) return Status{Result::Short, 0};
  return Status{Result::Ok, 0};
}

// A redirector reports delayed write failures at CloseHandle.
Status close_file(FileHandle file) {
  const bool faulted = close_faulted();
  if (!CloseHandle(handle_of(file))) return last_failure();
  // cppcheck-suppress knownConditionTrueFalse ; only the test build's hook
  // makes a close fail
  if (faulted) return Status{Result::OtherFailure, ERROR_WRITE_FAULT};
  return Status{Result::Ok, 0};
}

Status create_exclusive(const char* path) {
  // A file that another run is deleting refuses the creation with
  // ERROR_ACCESS_DENIED while nothing is visible; the lock tries again.
  WidePath name;
  if (!to_wide(path, &name)) return last_failure();
  const HANDLE handle = CreateFileW(name.text, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_failure();
  CloseHandle(handle);
  return Status{Result::Ok, 0};
}

namespace {
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information);
bool mark_for_deletion(HANDLE handle);
}  // namespace

namespace {

// How long, and how often, an operation is tried again that another
// program refuses because it holds the file without sharing it for that (a
// scanner, an indexer or a sync client that opens new files): the pace and
// bound in which the lock tries again a creation refused while nothing is
// seen there.
constexpr std::uint64_t kHeldRetryMilliseconds = 50;
constexpr unsigned kHeldRetrySleepMilliseconds = 1;

// The tries of one operation on a file that another program may hold.
struct HeldRetry {
  bool started = false;
  std::uint64_t since = 0;
};

// Whether to try again after the failure `code`: only where another program
// holds the file, for kHeldRetryMilliseconds from the first such failure,
// after a pause.
bool try_again_while_held(DWORD code, HeldRetry* retry) {
  if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) {
    return false;
  }
  if (!retry->started) {
    wait_at_held_gate();
    retry->started = true;
    retry->since = monotonic_milliseconds();
  }
  if (monotonic_milliseconds() - retry->since >= kHeldRetryMilliseconds) {
    return false;
  }
  sleep_milliseconds(kHeldRetrySleepMilliseconds);
  return true;
}

// Deletes the file named `name`, trying again for a moment while another
// program holds it.
bool delete_named(const wchar_t* name) {
  HeldRetry retry;
  while (DeleteFileW(name) == 0) {
    if (!try_again_while_held(GetLastError(), &retry)) return false;
  }
  return true;
}

// Writes the spans into the new file `handle` as one transfer to the fault
// hook (as on a system that takes the spans in one call; WriteFile takes
// one buffer at a time) and makes them durable (unless `durable` is false).
Status write_and_flush(HANDLE handle, const ByteSpan* spans,
                       std::size_t span_count, bool durable = true) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < span_count; ++i) count += spans[i].count;
  const TransferPlan plan = plan_transfer(count);
  if (plan.fail) return Status{Result::OtherFailure, ERROR_WRITE_FAULT};
  Status written{Result::Ok, 0};
  std::size_t left = plan.count;
  for (std::size_t i = 0; i < span_count && left > 0; ++i) {
    if (spans[i].count == 0) continue;
    const DWORD take =
        static_cast<DWORD>(spans[i].count < left ? spans[i].count : left);
    DWORD put = 0;
    if (!WriteFile(handle, spans[i].bytes, take, &put, nullptr)) {
      written = last_failure();
      break;
    }
    left -= put;
    if (put < take) break;
  }
  if (plan.end_after) transfer_torn();
  if (written.result == Result::Ok && (left > 0 || plan.count < count)) {
    written = Status{Result::Short, 0};
  }
  FileHandle file{};
  file.value = reinterpret_cast<std::intptr_t>(handle);
  if (written.result == Result::Ok && durable) written = flush_file(file);
  return written;
}

// Closes `handle` (a transfer to the fault hook) and returns the first
// failure of `written` and the close.
Status close_after(HANDLE handle, const Status& written) {
  FileHandle file{};
  file.value = reinterpret_cast<std::intptr_t>(handle);
  const Status closed = close_file(file);
  return written.result != Result::Ok ? written : closed;
}

// The identity of the open file `handle`, zeros where the system gives none.
FileIdentity identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileInformationByHandle(handle, &information) != 0
             ? identity_of(information)
             : FileIdentity{0, 0};
}

// Creates a new file at `name` (CREATE_NEW fails on any existing entry,
// and creates no file through a reparse point that is there), with its
// identity in `made` where asked for.
HANDLE create_new(const wchar_t* name, FileIdentity* made) {
  const HANDLE handle = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE && made != nullptr) {
    *made = identity_of_handle(handle);
  }
  return handle;
}

// How many names of its own beside a path a process tries: each taken one
// was left by a killed process of the same number.
constexpr unsigned kOwnNames = 16;
constexpr int kOwnSuffixChars = 40;

// NAME.PID.new, or for `taken` > 0 NAME.PID.N.new with N = taken + 1, in
// `own`; false where it does not fit.
bool own_name(const wchar_t* name, unsigned taken, WidePath* own) {
  const int length = static_cast<int>(wcslen(name));
  if (length + kOwnSuffixChars >= kWideChars) return false;
  std::memcpy(own->text, name, sizeof(wchar_t) * length);
  const unsigned long number = process_number();
  if (taken == 0) {
    swprintf(own->text + length, kOwnSuffixChars, L".%lu.new", number);
  } else {
    swprintf(own->text + length, kOwnSuffixChars, L".%lu.%u.new", number,
             taken + 1);
  }
  return true;
}

// What a refused creation of a file of the process's own at `own` means.
enum class Creation { Taken, Refused, Failed };

Creation creation_refused(const wchar_t* own, DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_SHARING_VIOLATION:
      return Creation::Taken;
    case ERROR_WRITE_PROTECT:
    case ERROR_FILENAME_EXCED_RANGE:
      return Creation::Refused;
    default:
      break;
  }
  // Access is also denied to the creation at the name of a file that is
  // being deleted, which the look sees; only where nothing is there is it
  // the folder's refusal. A path past MAX_PATH is refused in several ways.
  if (GetFileAttributesW(own) != INVALID_FILE_ATTRIBUTES) {
    return Creation::Taken;
  }
  const DWORD look = GetLastError();
  if (look == ERROR_FILENAME_EXCED_RANGE) return Creation::Refused;
  if (code != ERROR_ACCESS_DENIED) return Creation::Failed;
  return look == ERROR_FILE_NOT_FOUND ? Creation::Refused : Creation::Taken;
}

// Creates the process's own file beside `name`, its name in `own`:
// NAME.PID.new, or where that is taken the next free of NAME.PID.2.new,
// NAME.PID.3.new ... A file already there is never used or deleted: it was
// left by a killed process with the same number (two live ones never share
// one), or, in a folder that several machines share, it may be another
// machine's; either way it is not this process's. The file is opened for
// writing and deletion, with `flags`, and shared for deletion alone: no
// other program can open it to read or write it, nor hold it against its
// move, while this process holds it. Fails (`failure`) with
// PermissionDenied only where the folder refuses the creation by right
// (access denied where nothing is at the name, a write-protected medium, a
// name too long for the system), else with OtherFailure.
HANDLE create_own_file(const wchar_t* name, DWORD flags, WidePath* own,
                       Status* failure) {
  for (unsigned taken = 0; taken < kOwnNames; ++taken) {
    if (!own_name(name, taken, own)) {
      *failure = Status{Result::PermissionDenied, ERROR_FILENAME_EXCED_RANGE};
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = CreateFileW(own->text, GENERIC_WRITE | DELETE,
                                      FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD code = GetLastError();
    switch (creation_refused(own->text, code)) {
      case Creation::Taken:
        continue;
      case Creation::Refused:
        *failure = Status{Result::PermissionDenied, static_cast<int>(code)};
        return INVALID_HANDLE_VALUE;
      case Creation::Failed:
        *failure = Status{Result::OtherFailure, static_cast<int>(code)};
        return INVALID_HANDLE_VALUE;
    }
  }
  *failure = Status{Result::OtherFailure, ERROR_FILE_EXISTS};
  return INVALID_HANDLE_VALUE;
}

// Moves `from`, which the caller holds open, to `to`, never over an
// existing entry (no MOVEFILE_REPLACE_EXISTING), trying again for a moment
// while another program holds the file. MOVEFILE_WRITE_THROUGH only waits
// for a move that copies; the caller flushes the moved file.
Status move_in_place(const wchar_t* from, const wchar_t* to) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH;
  HeldRetry retry;
  for (;;) {
    DWORD code = ERROR_SHARING_VIOLATION;
    if (!test_switch_on(TestSwitch::HeldMove)) {
      if (MoveFileExW(from, to, flags)) {
        return Status{Result::Ok, 0};
      }
      code = GetLastError();
    }
    if (!try_again_while_held(code, &retry)) {
      return Status{result_from_error(code), static_cast<int>(code)};
    }
  }
}

// A failure after the file beside the path was created: an entry found at
// the path keeps its kind (Exists); anything else, a move that another
// program refuses too, is OtherFailure, so that the caller never takes it
// for a folder that refuses new files.
Status failure_after_creation(const Status& failure) {
  if (failure.result == Result::Ok || failure.result == Result::Exists) {
    return failure;
  }
  return Status{Result::OtherFailure, failure.os_code};
}

// The lock's files: written beside the path as a file of the process's
// own, then linked at the path. A link never replaces an entry, and under
// wine it is the system's own link, one step; a move without replacing is
// one step on Windows's own file systems, but under wine on a share it is
// a look and then a rename, and two holders of one flag file must never
// be. Where the file system makes no links (FAT, some shares) the file is
// moved in place instead. Flushed, where `durable`, before it is named and
// again under its new name.
Status publish_linked(const wchar_t* name, const ByteSpan* spans,
                      std::size_t span_count, bool* created, FileIdentity* made,
                      bool durable) {
  WidePath own;
  Status failure{Result::Ok, 0};
  const HANDLE handle = create_own_file(name, 0, &own, &failure);
  if (handle == INVALID_HANDLE_VALUE) return failure;
  *made = identity_of_handle(handle);
  Status written = write_and_flush(handle, spans, span_count, durable);
  bool moved = false;
  if (written.result == Result::Ok) {
    if (CreateHardLinkW(name, own.text, nullptr)) {
      *created = true;
    } else {
      const DWORD code = GetLastError();
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        written = Status{Result::Exists, static_cast<int>(code)};
      } else {
        written = move_in_place(own.text, name);
        moved = written.result == Result::Ok;
        *created = moved;
      }
    }
    // The new name is on disk once the file is flushed under it (see
    // publish_file_with's move).
    if (*created && durable) {
      FileHandle named{};
      named.value = reinterpret_cast<std::intptr_t>(handle);
      written = flush_file(named);
    }
  }
  // The own name goes with the handle, linked or not (a handle deletes the
  // name it was opened by); where the system cannot mark it so (before
  // Windows Vista), by its name after the close. A moved file has no
  // other name.
  const bool marked = moved || mark_for_deletion(handle);
  const Status closed = close_after(handle, written);
  if (!marked) delete_named(own.text);
  return *created ? closed : failure_after_creation(closed);
}

}  // namespace

Status create_file_with(const char* path, const ByteSpan* spans,
                        std::size_t span_count, bool* created,
                        FileIdentity* made) {
  *created = false;
  WidePath name;
  if (!to_wide(path, &name)) return last_failure();
  const HANDLE handle = create_new(name.text, made);
  if (handle == INVALID_HANDLE_VALUE) return last_failure();
  *created = true;
  return close_after(handle, write_and_flush(handle, spans, span_count));
}

// Nothing is kept open on Windows: a handle kept would keep others from
// reading the file (the own file is shared for deletion alone).
Status publish_file_with(const char* path, const ByteSpan* spans,
                         std::size_t span_count, bool* created,
                         FileIdentity* made, bool durable, Publication*) {
  *created = false;
  WidePath name;
  if (!to_wide(path, &name)) return last_failure();
  if (!durable) {
    return publish_linked(name.text, spans, span_count, created, made, false);
  }
  WidePath own;
  Status failure{Result::Ok, 0};
  const HANDLE handle = create_own_file(name.text, 0, &own, &failure);
  if (handle == INVALID_HANDLE_VALUE) return failure;
  *made = identity_of_handle(handle);
  Status written = write_and_flush(handle, spans, span_count);
  if (written.result == Result::Ok) {
    written = move_in_place(own.text, name.text);
    // The move is on disk once the moved file is flushed through the handle
    // still open on it, which names it at its new place: on NTFS that
    // writes its record, which holds the new name, and commits the volume's
    // log, in which the move is recorded. No folder is flushed: Windows XP
    // gives a program no flush of a folder.
    if (written.result == Result::Ok) {
      *created = true;
      FileHandle moved{};
      moved.value = reinterpret_cast<std::intptr_t>(handle);
      written = flush_file(moved);
    }
  }
  // The file that stayed beside the path goes with the handle; where the
  // system cannot mark it so (before Windows Vista), by its name after the
  // close.
  const bool marked = !*created && mark_for_deletion(handle);
  const Status closed = close_after(handle, written);
  if (!*created && !marked) delete_named(own.text);
  return *created ? closed : failure_after_creation(closed);
}

Status publish_lock_file_durably(const char* path, const ByteSpan* spans,
                                 std::size_t span_count, bool* created,
                                 FileIdentity* made, Publication*) {
  *created = false;
  WidePath name;
  if (!to_wide(path, &name)) return last_failure();
  return publish_linked(name.text, spans, span_count, created, made, true);
}

Status flush_file(FileHandle file) {
  if (!FlushFileBuffers(handle_of(file))) return last_failure();
  return Status{Result::Ok, 0};
}

// Asks by trying: a file of the process's own is created beside the path
// as publish_file_with would make it, and goes again as it is closed. Only
// the refusals by right count (see create_own_file); a sharing violation,
// a file being deleted or a name taken never do.
bool folder_refuses_creation(const char* path) {
  WidePath name;
  if (!to_wide(path, &name)) return false;
  WidePath own;
  Status failure{Result::Ok, 0};
  const HANDLE probe =
      create_own_file(name.text, FILE_FLAG_DELETE_ON_CLOSE, &own, &failure);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return failure.result == Result::PermissionDenied;
}

std::uint64_t file_size_at(const char* path) {
  WidePath name;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!to_wide(path, &name) ||
      !GetFileAttributesExW(name.text, GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 |
         data.nFileSizeLow;
}

bool peek_at_file(const char* path, std::uint32_t offset, unsigned char* bytes,
                  std::size_t count) {
  FileHandle file{};
  if (open_existing_read_only(path, &file).result != Result::Ok) return false;
  const HANDLE handle = handle_of(file);
  DWORD read = 0;
  const bool whole =
      position_at(handle, offset) &&
      ReadFile(handle, bytes, static_cast<DWORD>(count), &read, nullptr) != 0 &&
      read == count;
  CloseHandle(handle);
  return whole;
}

Presence presence_at(const char* path) {
  WidePath name;
  if (!to_wide(path, &name)) return Presence::Unknown;
  if (GetFileAttributesW(name.text) != INVALID_FILE_ATTRIBUTES) {
    return Presence::Present;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Presence::Absent;
    case ERROR_FILENAME_EXCED_RANGE:
      return Presence::CannotExist;
    default:
      return Presence::Unknown;
  }
}

void describe_os_error(int os_code, char* text, std::size_t size) {
  if (size == 0) return;
  wchar_t words[512];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(os_code), 0, words, 512, nullptr);
  // The system's words end with a point and a line end: neither is wanted
  // inside a line.
  while (length > 0 &&
         (words[length - 1] == L'\r' || words[length - 1] == L'\n' ||
          words[length - 1] == L' ' || words[length - 1] == L'.')) {
    --length;
  }
  if (length > 0) {
    utf8_of(words, static_cast<int>(length), text, static_cast<int>(size));
    return;
  }
  // "error N", without the formatting of USER32, which is not imported.
  char digits[16];
  std::size_t count = 0;
  auto left = static_cast<unsigned long>(os_code);
  do {
    digits[count++] = static_cast<char>('0' + left % 10);
    left /= 10;
  } while (left != 0 && count < sizeof digits);
  const char kWord[] = "error ";
  std::size_t at = 0;
  for (; kWord[at] != '\0' && at + 1 < size; ++at) text[at] = kWord[at];
  while (count > 0 && at + 1 < size) text[at++] = digits[--count];
  text[at] = '\0';
}

std::size_t resolved_length(const char* path) {
  std::size_t length = static_cast<std::size_t>(lstrlenA(path));
  if (std::strncmp(path, "\\\\?\\", 4) == 0) return length;
  while (length > 0 && (path[length - 1] == ' ' || path[length - 1] == '.')) {
    --length;
  }
  return length;
}

namespace {

// Wine reports every file whose name begins with a point as hidden, as
// Unix does; Windows itself never does. Wine says who it is through a
// function of its own in ntdll.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether the hidden attribute of the entry may be the one that wine gives
// a name beginning with a point, which is no sign of anything.
bool hidden_by_its_name(const WIN32_FIND_DATAW& entry) {
  static const bool wine = running_under_wine();
  return wine && entry.cFileName[0] == L'.';
}

// Only a disk file holds runs off: never a folder, a device the system
// reports at the path, or a hidden or system file.
bool counts_as_flag(const WIN32_FIND_DATAW& entry) {
  DWORD never_counts =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  if (!hidden_by_its_name(entry)) never_counts |= FILE_ATTRIBUTE_HIDDEN;
  return (entry.dwFileAttributes & never_counts) == 0;
}

std::uint64_t ticks_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

}  // namespace

PathEntry look_at_path(const char* path, EntryStamp* stamp) {
  // No file name holds a wildcard, so such a flag path names nothing; a
  // search for it would match other files.
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '*' || *c == '?') return PathEntry::Nothing;
  }
  // A search for a device's name finds the device, which is no flag file.
  if (names_a_device(path)) return PathEntry::Ignored;
  WidePath name;
  if (!to_wide(path, &name)) return PathEntry::Nothing;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(name.text, &entry);
  if (search == INVALID_HANDLE_VALUE) return PathEntry::Nothing;
  PathEntry found = PathEntry::Ignored;
  do {
    if (counts_as_flag(entry)) {
      found = PathEntry::Counts;
      break;
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  // A search gives no file number; a new file has new times, though the
  // system may hand a file made under a name just deleted the old one's
  // creation time.
  if (stamp != nullptr) {
    *stamp = EntryStamp{0, ticks_of(entry.ftCreationTime),
                        ticks_of(entry.ftLastWriteTime)};
  }
  return found;
}

namespace {

// Opens an entry for its attributes only, sharing everything, so that a
// file another program holds, or a folder, can still be identified.
bool identify(const char* path, BY_HANDLE_FILE_INFORMATION* identity) {
  WidePath name;
  if (!to_wide(path, &name)) return false;
  const HANDLE handle = CreateFileW(
      name.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, identity) != 0;
  CloseHandle(handle);
  return known;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
          information.nFileIndexLow};
}

}  // namespace

bool shared_file_identity(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle_of(file), &information) == 0) {
    return false;
  }
  *identity = identity_of(information);
  return identity->volume != 0 && identity->file != 0;
}

namespace {

// SetFileInformationByHandle, where the system has it (from Windows Vista
// on), looked up at run time: the program also runs where it is missing.
using SetInformation = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);

SetInformation set_information_by_handle() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<SetInformation>(reinterpret_cast<void (*)()>(
      GetProcAddress(kernel, "SetFileInformationByHandle")));
}

// Marks the file of `handle`, opened with DELETE access, to be deleted as
// the handle closes (FileDispositionInfo, 4). False where that failed, or
// where the system lacks SetFileInformationByHandle.
bool mark_for_deletion(HANDLE handle) {
  constexpr int kFileDispositionInfo = 4;
  struct Disposition {
    BOOLEAN delete_file;
  } disposition{TRUE};
  const SetInformation set = set_information_by_handle();
  return set != nullptr && set(handle, kFileDispositionInfo, &disposition,
                               sizeof disposition) != 0;
}

}  // namespace

std::uint8_t shared_identity_kind() { return 2; }

bool delete_file_of(const char* path, const FileIdentity& identity,
                    Status* why) {
  if (identity.volume == 0 || identity.file == 0) {
    return delete_file(path, why);
  }
  Status ignored{};
  Status* reason = why != nullptr ? why : &ignored;
  WidePath name;
  if (!to_wide(path, &name)) {
    *reason = last_failure();
    return false;
  }
  HeldRetry retry;
  HANDLE handle = INVALID_HANDLE_VALUE;
  do {
    handle = CreateFileW(name.text, DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  } while (handle == INVALID_HANDLE_VALUE &&
           try_again_while_held(GetLastError(), &retry));
  if (handle == INVALID_HANDLE_VALUE) {
    *reason = last_failure();
    return false;
  }
  const bool own = same_file(identity_of_handle(handle), identity);
  const bool can_mark = set_information_by_handle() != nullptr;
  const bool deleted = own && can_mark && mark_for_deletion(handle);
  if (!deleted) {
    *reason = own ? last_failure() : Status{Result::OtherFailure, 0};
  }
  CloseHandle(handle);
  // Without SetFileInformationByHandle the entry is deleted by its name,
  // just after its identity was seen.
  if (own && !can_mark) return delete_file(path, why);
  return deleted;
}

bool paths_name_one_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return identify(a, &first) && identify(b, &second) &&
         same_file(identity_of(first), identity_of(second));
}

const char* other_own_name(const char* path) {
  const std::size_t length = resolved_length(path);
  // The folder part ends at the last separator, or at a drive's colon.
  std::size_t folder = length;
  while (folder > 0 && path[folder - 1] != '\\' && path[folder - 1] != '/' &&
         path[folder - 1] != ':') {
    --folder;
  }
  // As many UTF-8 bytes as the longest path's UTF-16 units can take.
  static char own[kWideChars * 3];
  static WidePath name;
  if (length + 1 > sizeof own) return nullptr;
  for (std::size_t i = folder; i < length; ++i) {
    if (path[i] == '*' || path[i] == '?') return nullptr;
  }
  std::memcpy(own, path, length);
  own[length] = '\0';
  // The long name, from a search for the entry (which Windows XP has, and
  // which gives the name as stored).
  WIN32_FIND_DATAW entry;
  if (!to_wide(own, &name)) return nullptr;
  const HANDLE search = FindFirstFileW(name.text, &entry);
  if (search == INVALID_HANDLE_VALUE) return nullptr;
  FindClose(search);
  const wchar_t* last = name.text + lstrlenW(name.text);
  while (last > name.text && last[-1] != L'\\' && last[-1] != L'/' &&
         last[-1] != L':') {
    --last;
  }
  if (lstrcmpiW(last, entry.cFileName) == 0) return nullptr;
  utf8_of(entry.cFileName, -1, own + folder,
          static_cast<int>(sizeof own - folder));
  // A long name that does not fit is no name: the name given stands.
  return own[folder] != '\0' ? own : nullptr;
}

std::uint32_t link_count(FileHandle file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle_of(file), &information) == 0) return 1;
  return information.nNumberOfLinks;
}

bool entry_is_file(const char* path, const FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  return identify(path, &information) &&
         same_file(identity_of(information), identity);
}

namespace {

// The console's own names open the console too: CONIN$ and CONOUT$ (and
// CONERR$ on newer systems), with or without an extension.
constexpr const char* kDeviceNames[] = {"CON",    "PRN",     "AUX",    "NUL",
                                        "CONIN$", "CONOUT$", "CONERR$"};
constexpr const char* kNumberedDevices[] = {"COM", "LPT"};

char upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

bool same_letters(const char* name, std::size_t length, const char* device) {
  std::size_t i = 0;
  for (; i < length && device[i] != '\0'; ++i) {
    if (upper(name[i]) != device[i]) return false;
  }
  return i == length && device[i] == '\0';
}

}  // namespace

bool names_a_device(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  }
  // The name before its first point, less trailing blanks: "nul .txt" is
  // NUL too.
  std::size_t length = 0;
  while (name[length] != '\0' && name[length] != '.') ++length;
  while (length > 0 && name[length - 1] == ' ') --length;
  const bool named = std::any_of(
      std::begin(kDeviceNames), std::end(kDeviceNames),
      [&](const char* device) { return same_letters(name, length, device); });
  const bool numbered =
      length == 4 && name[3] >= '1' && name[3] <= '9' &&
      std::any_of(
          std::begin(kNumberedDevices), std::end(kNumberedDevices),
          [&](const char* device) { return same_letters(name, 3, device); });
  return named || numbered;
}

// The system looks names up without regard to case on every volume.
bool names_always_fold_case() { return true; }

bool slash_begins_options() { return true; }

bool delete_file(const char* path, Status* why) {
  WidePath name;
  if (to_wide(path, &name) && delete_named(name.text)) return true;
  if (why != nullptr) *why = last_failure();
  return false;
}

bool deletion_refused_by_right(const Status& why) {
  // A sharing violation is another program's hold, which passes; these
  // stay until a person acts.
  return why.os_code == ERROR_ACCESS_DENIED ||
         why.os_code == ERROR_WRITE_PROTECT ||
         why.os_code == ERROR_NETWORK_ACCESS_DENIED;
}

bool open_files_keep_their_names() { return true; }

unsigned long process_number() {
  return static_cast<unsigned long>(GetCurrentProcessId());
}

namespace {

// FILETIME counts 100-nanosecond ticks since 1601; this many of them lie
// before 1970.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerMillisecond = 10000;
constexpr std::uint64_t kMillisecondsPerSecond = 1000;

std::uint64_t unix_milliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks = ticks_of(now);
  return ticks > kUnixEpochTicks
             ? (ticks - kUnixEpochTicks) / kTicksPerMillisecond
             : 0;
}

// A function of `module` looked up at run time, as the type of its
// declaration; null where the module lacks it.
template <typename Function>
Function function_of(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Milliseconds since the boot. GetTickCount64 (from Windows Vista on) is
// looked up at run time; monotonic_milliseconds cannot serve, since a
// process just started has seen none of the wraps of GetTickCount before
// it, so that on a machine up for more than 49.7 days two runs would name
// two boots. On Windows XP GetTickCount is all there is.
std::uint64_t milliseconds_since_boot() {
  using TickCount64 = ULONGLONG(WINAPI*)();
  const auto tick_count_since_boot = function_of<TickCount64>(
      GetModuleHandleW(L"kernel32.dll"), "GetTickCount64");
  return tick_count_since_boot != nullptr ? tick_count_since_boot()
                                          : GetTickCount();
}

// The computer's DNS host name, else its NetBIOS name, in UTF-8 in `host`
// of `size` bytes, cut between characters to fit; empty where the system
// gives neither.
void read_host_name(char* host, std::size_t size) {
  constexpr DWORD kNameChars = 256;
  wchar_t name[kNameChars];
  DWORD length = kNameChars;
  if (GetComputerNameExW(ComputerNameDnsHostname, name, &length) == 0) {
    length = kNameChars;
    if (GetComputerNameW(name, &length) == 0) length = 0;
  }
  char text[kNameChars * 3 + 1];
  utf8_of(name, static_cast<int>(length), text, sizeof text);
  std::size_t cut = std::strlen(text);
  if (cut > size - 1) {
    cut = size - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;
    }
  }
  std::memcpy(host, text, cut);
  host[cut] = '\0';
}

int hex_value(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The 16 bytes of a GUID written as text, its 32 hexadecimal digits in
// the order they stand (braces and dashes skipped), as the POSIX side
// reads a machine id. False where fewer digits stand there.
bool parse_hex_identity(const wchar_t* text, unsigned char* bytes) {
  unsigned digits = 0;
  for (const wchar_t* c = text; *c != L'\0' && digits < 32; ++c) {
    if (*c == L'-' || *c == L'{') continue;
    const int value = hex_value(*c);
    if (value < 0) break;
    bytes[digits / 2] = static_cast<unsigned char>(
        digits % 2 == 0 ? value << 4 : bytes[digits / 2] | value);
    ++digits;
  }
  return digits == 32;
}

// The machine's MachineGuid into `machine`. ADVAPI32 is loaded for it at
// run time, so that the programs import KERNEL32 alone; the 64-bit view of
// the registry is asked for, so that the 32-bit build on a 64-bit system
// reads the value the 64-bit build reads (a 32-bit system ignores the
// flag). False where the value is missing or no GUID.
bool read_machine_guid(unsigned char* machine) {
  const HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  const auto open =
      function_of<decltype(&RegOpenKeyExW)>(advapi, "RegOpenKeyExW");
  const auto query =
      function_of<decltype(&RegQueryValueExW)>(advapi, "RegQueryValueExW");
  const auto close = function_of<decltype(&RegCloseKey)>(advapi, "RegCloseKey");
  wchar_t text[64] = {};
  bool read = false;
  HKEY key = nullptr;
  if (open != nullptr && query != nullptr && close != nullptr &&
      open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
           KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    // One unit short of the buffer: the value need not end in a NUL.
    DWORD size = sizeof text - sizeof text[0];
    DWORD type = 0;
    read = query(key, L"MachineGuid", nullptr, &type,
                 reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
           type == REG_SZ;
    close(key);
  }
  if (advapi != nullptr) FreeLibrary(advapi);
  return read && parse_hex_identity(text, machine);
}

// When the process of `handle` was created, and whether it has ended: its
// exit code is no longer STILL_ACTIVE, or (for one that ended with that
// very code) it has an exit time. False where the system does not say.
bool process_times(HANDLE handle, std::uint64_t* created, bool* ended) {
  FILETIME creation;
  FILETIME exit;
  FILETIME kernel;
  FILETIME user;
  DWORD code = 0;
  if (GetProcessTimes(handle, &creation, &exit, &kernel, &user) == 0 ||
      GetExitCodeProcess(handle, &code) == 0) {
    return false;
  }
  *created = ticks_of(creation);
  *ended = code != STILL_ACTIVE || ticks_of(exit) != 0;
  return true;
}

// Opens the process `process` for the questions of process_times, with
// the least right that lets them be asked (from Windows Vista on; Windows
// XP knows no such right and refuses it as access denied, where the
// older, wider right is asked for instead). Null, with the system's code
// in `code`, where it cannot be opened.
HANDLE open_process_to_query(std::uint32_t process, DWORD* code) {
  constexpr DWORD kQueryLimitedInformation = 0x1000;
  HANDLE handle = OpenProcess(kQueryLimitedInformation, FALSE, process);
  if (handle == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process);
  }
  *code = handle == nullptr ? GetLastError() : 0;
  return handle;
}

}  // namespace

bool own_process_identity(ProcessIdentity* me) {
  *me = ProcessIdentity{};
  read_host_name(me->host, sizeof me->host);
  if (!read_machine_guid(me->machine)) {
    std::memset(me->machine, 0, sizeof me->machine);
  }
  const std::uint64_t now = unix_milliseconds();
  const std::uint64_t since_boot = milliseconds_since_boot();
  if (now > since_boot) {
    me->boot_started = (now - since_boot) / kMillisecondsPerSecond;
  }
  me->process = static_cast<std::uint32_t>(GetCurrentProcessId());
  bool ended = false;
  return process_times(GetCurrentProcess(), &me->started, &ended);
}

ProcessLife process_life(std::uint32_t process, std::uint64_t started) {
  DWORD code = 0;
  const HANDLE handle = open_process_to_query(process, &code);
  if (handle == nullptr) {
    // "Invalid parameter" is how the system says that no process has the
    // number; a refusal of access says that one has, whose start cannot
    // be compared.
    return code == ERROR_INVALID_PARAMETER ? ProcessLife::Gone
                                           : ProcessLife::Unknown;
  }
  // A handle that another program keeps open keeps an ended process, and
  // its number, in the system's table: it is gone all the same.
  std::uint64_t created = 0;
  bool ended = false;
  ProcessLife life = ProcessLife::Unknown;
  if (process_times(handle, &created, &ended)) {
    life = ended || created != started ? ProcessLife::Gone : ProcessLife::Alive;
  }
  CloseHandle(handle);
  return life;
}

std::uint64_t wall_clock_seconds() {
  return unix_milliseconds() / kMillisecondsPerSecond;
}

void yield_time_slice() { Sleep(0); }

void sleep_milliseconds(unsigned milliseconds) {
  if (pauses_skipped()) return;
  Sleep(milliseconds);
}

std::uint64_t monotonic_milliseconds() {
  // GetTickCount wraps every 2^32 ms; a run asks often enough to see each
  // wrap, so counting them keeps the clock going forward.
  static DWORD last = 0;
  static std::uint64_t wraps = 0;
  const DWORD now = GetTickCount();
  if (now < last) ++wraps;
  last = now;
  return (wraps << 32) | now;
}

// The threads library that the C++ runtime links in for its exception
// support (never used here: nothing throws) imports GetTickCount64, which
// Windows XP lacks, and the loader refuses a program with a missing import.
// The import's own pointer is defined here, so that the linker takes it
// instead of importing the function.
namespace {

ULONGLONG WINAPI tick_count_64() { return monotonic_milliseconds(); }

}  // namespace

#if defined(_WIN64)
#define DBFSEAL_TICK_COUNT_64_IMPORT "__imp_GetTickCount64"
#else
#define DBFSEAL_TICK_COUNT_64_IMPORT "__imp__GetTickCount64@0"
#endif
extern "C" ULONGLONG(WINAPI* const tick_count_64_import)() __asm__(
    DBFSEAL_TICK_COUNT_64_IMPORT);
extern "C" ULONGLONG(WINAPI* const tick_count_64_import)() = tick_count_64;

// Windows hears of every change a redirector reports, and has no file
// system type numbers.
bool is_network_file_system(std::uint64_t) { return false; }

bool folder_on_network(const char* folder) {
  WidePath name;
  WidePath root;
  if (!to_wide(folder, &name) ||
      GetVolumePathNameW(name.text, root.text, kWideChars) == 0) {
    return true;
  }
  return GetDriveTypeW(root.text) == DRIVE_REMOTE;
}

bool watch_folder(const char* folder, FolderWatch* watch) {
  // A change notification handle is memory of the system's, and may be
  // refused.
  if (allocation_faulted()) return false;
  WidePath name;
  if (!to_wide(folder, &name)) return false;
  const HANDLE handle = FindFirstChangeNotificationW(
      name.text, FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  watch->value = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

void wait_for_folder_change(FolderWatch watch, unsigned milliseconds) {
  const HANDLE handle = reinterpret_cast<HANDLE>(watch.value);
  if (WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0) {
    FindNextChangeNotification(handle);
  }
}

void close_folder_watch(FolderWatch watch) {
  FindCloseChangeNotification(reinterpret_cast<HANDLE>(watch.value));
}

bool stdout_is_character_device() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  return GetFileType(out) == FILE_TYPE_CHAR;
}

Status write_stdout(const unsigned char* bytes, std::size_t count) {
  return write_handle(STD_OUTPUT_HANDLE, bytes, count);
}

// Text for people on standard error is UTF-8 inside the program: a
// console gets its characters, a file or pipe the ANSI code page, as the
// system's own console programs write, with '?' for a character the code
// page lacks. It goes out in pieces cut between characters.
void write_stderr(const char* text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  const bool console = error != nullptr && error != INVALID_HANDLE_VALUE &&
                       GetConsoleMode(error, &mode) != 0;
  constexpr int kPiece = 1024;
  wchar_t piece[kPiece];
  char narrow[kPiece * 2];
  const char* at = text;
  while (*at != '\0') {
    int length = 0;
    while (length < kPiece - 4 && at[length] != '\0') ++length;
    // Not in the middle of a character: a continuation byte is 10xxxxxx,
    // and a character has at most three.
    for (int more = 0; more < 3 && at[length] != '\0' &&
                       (static_cast<unsigned char>(at[length]) & 0xC0) == 0x80;
         ++more) {
      ++length;
    }
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, at, length, piece, kPiece);
    if (console) {
      DWORD written = 0;
      WriteConsoleW(error, piece, static_cast<DWORD>(units), &written, nullptr);
    } else {
      const int bytes =
          WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, piece, units,
                              narrow, sizeof narrow, nullptr, nullptr);
      write_handle(STD_ERROR_HANDLE,
                   reinterpret_cast<const unsigned char*>(narrow),
                   static_cast<std::size_t>(bytes > 0 ? bytes : 0));
    }
    at += length;
  }
}

// A console answers GetConsoleMode; the null device, also a character
// device, does not.
bool stderr_is_terminal() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return error != nullptr && error != INVALID_HANDLE_VALUE &&
         GetConsoleMode(error, &mode) != 0;
}

// There is no signal for a closed pipe: the write simply fails.
void ignore_closed_output() {}

const char* read_command_line() {
  // The command line the system keeps in UTF-16, as UTF-8: every byte that
  // splits it (blank, tab, quote, backslash) is the character it is, and no
  // byte of another character is ever one of them. It is read once, and
  // kept for the whole run as the system keeps its own.
  static char line[kWideChars * 3];
  const wchar_t* text = GetCommandLineW();
  utf8_of(text, -1, line, sizeof line);
  return line;
}

// The command line is UTF-8: no byte takes the next along.
const char* path_in_message_code_page(const char* path, char* out,
                                      std::size_t size) {
  // Windows-1251, the code page of the messages; a character it lacks is
  // '?', never a look-alike.
  constexpr UINT kMessageCodePage = 1251;
  WidePath text;
  if (!to_wide(path, &text)) return path;
  // No character beyond the first 65,536 is in the code page: each such
  // one (a pair of UTF-16 units) is one '?', as every other it lacks.
  std::size_t to = 0;
  for (std::size_t at = 0; text.text[at] != L'\0'; ++at, ++to) {
    const bool pair = text.text[at] >= 0xD800 && text.text[at] <= 0xDBFF &&
                      text.text[at + 1] >= 0xDC00 &&
                      text.text[at + 1] <= 0xDFFF;
    text.text[to] = pair ? L'?' : text.text[at];
    if (pair) ++at;
  }
  text.text[to] = L'\0';
  const int length =
      WideCharToMultiByte(kMessageCodePage, WC_NO_BEST_FIT_CHARS, text.text, -1,
                          out, static_cast<int>(size), nullptr, nullptr);
  return length > 0 ? out : path;
}

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

#endif  // defined(_WIN32)
