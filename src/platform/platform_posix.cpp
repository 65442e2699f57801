// POSIX services. The arguments come as a ready list, so there is no
// command line to split; there are no share modes (an ordinary open lets
// others read and write) and no hidden or system attributes, so every entry
// but a directory counts at a flag path. Folder changes are reported by
// inotify on Linux, and not at all elsewhere.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

#include <cstdio>
#include <cstring>

#include "platform/fault_hook.h"
#include "platform/platform.h"

namespace {

// The one place where errno becomes a Result. These are the ways in which
// the system refuses access to an entry that exists.
Result result_from_errno(int code) {
  switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return Result::PermissionDenied;
    case EEXIST:
      return Result::Exists;
    default:
      return Result::OtherFailure;
  }
}

Status failure_from_errno() { return Status{result_from_errno(errno), errno}; }

int descriptor(FileHandle file) { return static_cast<int>(file.value); }

}  // namespace

namespace {

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

Status open_regular_file(const char* path, int access, FileHandle* file) {
  // O_NONBLOCK keeps the open of a FIFO or a device from waiting; such
  // entries are refused below, before anything is read from them.
  const int fd = open(path, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure_from_errno();
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const Status status = failure_from_errno();
    close(fd);
    return status;
  }
  if (!S_ISREG(info.st_mode)) {
    // A FIFO would hang the run and a device would be written to.
    close(fd);
    return Status{Result::PermissionDenied, 0};
  }
  if (access != O_RDONLY && (info.st_mode & kAnyWriteBit) == 0) {
    // Root may write a file that nobody may write; a table marked
    // read-only stays unchanged whoever runs the program.
    close(fd);
    return Status{Result::PermissionDenied, EACCES};
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file->value = fd;
  file->size = static_cast<std::uint64_t>(info.st_size);
  file->links = static_cast<std::uint32_t>(info.st_nlink);
  return Status{Result::Ok, 0};
}

}  // namespace

Status open_existing_shared(const char* path, FileHandle* file) {
  return open_regular_file(path, O_RDWR, file);
}

Status open_existing_read_only(const char* path, FileHandle* file) {
  return open_regular_file(path, O_RDONLY, file);
}

bool write_refused(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  if ((info.st_mode & kAnyWriteBit) == 0) return true;
  // AT_EACCESS: the rights of the effective user, whom the open has.
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) return false;
  return result_from_errno(errno) == Result::PermissionDenied;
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
  if (plan.fail) return Status{Result::OtherFailure, EIO};
  std::size_t done = 0;
  while (done < plan.count) {
    const ssize_t read =
        pread(descriptor(file), bytes + done, plan.count - done,
              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return failure_from_errno();
    if (read == 0) break;
    done += static_cast<std::size_t>(read);
  }
  *got = done;
  if (done < count) return Status{Result::Short, 0};
  return Status{Result::Ok, 0};
}

Status write_at(FileHandle file, std::uint32_t offset,
                const unsigned char* bytes, std::size_t count) {
  const TransferPlan plan = plan_transfer(count);
  if (plan.fail) return Status{Result::OtherFailure, EIO};
  std::size_t done = 0;
  while (done < plan.count) {
    const ssize_t put =
        pwrite(descriptor(file), bytes + done, plan.count - done,
               static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return failure_from_errno();
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  if (plan.end_after) transfer_torn();
  if (done < count) return Status{Result::Short, 0};
  return Status{Result::Ok, 0};
}

Status close_file(FileHandle file) {
  const bool faulted = close_faulted();
  // No retry on EINTR: on Linux the descriptor is gone whatever close says,
  // and a second close could close another file's. EINTR still means the
  // outcome of delayed writes is unknown, so it counts as a failure.
  if (close(descriptor(file)) != 0) return failure_from_errno();
  // cppcheck-suppress knownConditionTrueFalse ; only the test build's hook
  // makes a close fail
  if (faulted) return Status{Result::OtherFailure, EIO};
  return Status{Result::Ok, 0};
}

Status create_exclusive(const char* path) {
  // Mode 0666 before the umask: an ordinary writable file.
  const int fd =
      open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return failure_from_errno();
  close(fd);
  return Status{Result::Ok, 0};
}

namespace {

// Writes the first `count` bytes of the spans at the start of `fd`, as few
// calls as the system takes them in.
Status write_spans(int fd, const ByteSpan* spans, std::size_t span_count,
                   std::size_t count) {
  constexpr std::size_t kMostSpans = 8;
  if (span_count > kMostSpans) return Status{Result::OtherFailure, EINVAL};
  std::size_t done = 0;
  while (done < count) {
    struct iovec pieces[kMostSpans];
    int used = 0;
    std::size_t skip = done;
    std::size_t left = count - done;
    for (std::size_t i = 0; i < span_count && left > 0; ++i) {
      if (skip >= spans[i].count) {
        skip -= spans[i].count;
        continue;
      }
      const std::size_t take =
          spans[i].count - skip < left ? spans[i].count - skip : left;
      pieces[used].iov_base =
          const_cast<unsigned char*>(spans[i].bytes + skip);  // NOLINT
      pieces[used].iov_len = take;
      ++used;
      left -= take;
      skip = 0;
    }
    const ssize_t put = pwritev(fd, pieces, used, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return failure_from_errno();
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return Status{done < count ? Result::Short : Result::Ok, 0};
}

}  // namespace

namespace {

// Writes the spans into the open file `fd` as one transfer and makes them
// durable (unless `durable` is false): what create_file_with does between
// the creation and the close.
Status write_and_flush(int fd, const ByteSpan* spans, std::size_t span_count,
                       bool durable = true) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < span_count; ++i) count += spans[i].count;
  const TransferPlan plan = plan_transfer(count);
  Status written{Result::OtherFailure, EIO};
  if (!plan.fail) {
    written = write_spans(fd, spans, span_count, plan.count);
    if (plan.end_after) transfer_torn();
    if (written.result == Result::Ok && plan.count < count) {
      written = Status{Result::Short, 0};
    }
  }
  if (written.result == Result::Ok && durable) {
    written = flush_file(FileHandle{fd, 0});
  }
  return written;
}

// The first failure of a write and of the close after it.
Status write_then_close(int fd, const Status& written) {
  const Status closed = close_file(FileHandle{fd, 0});
  return written.result != Result::Ok ? written : closed;
}

}  // namespace

namespace {

// Room for a folder's path on the stack: PATH_MAX on Linux. A longer one is
// made the named way.
constexpr std::size_t kFolderBytes = 4096;

// The identity of the open file `fd`, as create_file_with gives it.
FileIdentity identity_of_descriptor(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0
             ? FileIdentity{static_cast<std::uint64_t>(info.st_dev) + 1u,
                            static_cast<std::uint64_t>(info.st_ino)}
             : FileIdentity{0, 0};
}

}  // namespace

namespace {

Status create_and_write(const char* path, const ByteSpan* spans,
                        std::size_t span_count, bool* created,
                        FileIdentity* made, bool durable) {
  *created = false;
  const int fd = open(
      path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
      0666);
  if (fd < 0) return failure_from_errno();
  *created = true;
  if (made != nullptr) *made = identity_of_descriptor(fd);
  return write_then_close(fd, write_and_flush(fd, spans, span_count, durable));
}

}  // namespace

Status create_file_with(const char* path, const ByteSpan* spans,
                        std::size_t span_count, bool* created,
                        FileIdentity* made) {
  return create_and_write(path, spans, span_count, created, made, true);
}

#if defined(O_TMPFILE)

namespace {

// A failure after the file was created and before it got its name: an
// entry found at the path keeps its kind (Exists); anything else is
// OtherFailure, so that the caller never takes it for a folder that
// refuses new files.
Status failure_after_creation(const Status& failure) {
  if (failure.result == Result::Ok || failure.result == Result::Exists) {
    return failure;
  }
  return Status{Result::OtherFailure, failure.os_code};
}

// Makes the entries of `folder` durable, so that a name just given there
// survives a power cut.
Status sync_folder(const char* folder) {
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failure_from_errno();
  const Status synced =
      fsync(dir) == 0 ? Status{Result::Ok, 0} : failure_from_errno();
  close(dir);
  return synced;
}

// Whether a link that failed with `code` says that this way of naming a
// nameless file is not allowed here (the kernel's rule for AT_EMPTY_PATH,
// a missing /proc), rather than that the naming failed.
bool way_refused(int code) {
  return code == ENOENT || code == EPERM || code == EINVAL;
}

enum class Naming { Named, NoWay, Failed };

// Gives the nameless file `fd` the name `path` while it is open (a closed
// nameless file is gone); a link never replaces an entry. First by the
// descriptor itself (AT_EMPTY_PATH, which older kernels allow only to a
// process that holds CAP_DAC_READ_SEARCH and newer ones also to the one
// that opened the file), then through /proc/self/fd. NoWay where neither
// is allowed (no such right, and no /proc: a chroot, a small container);
// Failed, with `failure`, where the naming itself failed.
Naming name_nameless_file(int fd, const char* path, Status* failure) {
  if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return Naming::Named;
  if (way_refused(errno)) {
    char self[64];
    static_cast<void>(std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd));
    if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
      return Naming::Named;
    }
    if (way_refused(errno)) return Naming::NoWay;
  }
  *failure = failure_from_errno();
  return Naming::Failed;
}

// How many names of its own beside a path a process tries: each taken one
// was left by a killed process of the same number.
constexpr unsigned kOwnNames = 16;

// Creates the process's own file beside `path`, its name in `name` (`size`
// bytes): PATH.PID.new, or where that is taken the next free of
// PATH.PID.2.new, PATH.PID.3.new ... A file already there is never used
// or deleted: it was left by a killed process with the same number (two
// live ones never share one), or, in a folder that several machines share,
// it may be another machine's; either way it is not this process's.
// Returns the descriptor, or -1 with `failure`.
int create_own_file(const char* path, char* name, std::size_t size,
                    Status* failure) {
  for (unsigned taken = 0; taken < kOwnNames; ++taken) {
    const int length =
        taken == 0
            ? std::snprintf(name, size, "%s.%lu.new", path, process_number())
            : std::snprintf(name, size, "%s.%lu.%u.new", path, process_number(),
                            taken + 1);
    if (length < 0 || static_cast<std::size_t>(length) >= size) {
      *failure = Status{Result::OtherFailure, ENAMETOOLONG};
      return -1;
    }
    const int fd = open(
        name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
        0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      *failure = failure_from_errno();
      return -1;
    }
  }
  *failure = Status{Result::OtherFailure, EEXIST};
  return -1;
}

// Whether a link that failed with `code` says that the file system makes
// no links (a share without them, a FUSE file system that offers none).
bool links_refused(int code) {
  return code == EPERM || code == EOPNOTSUPP || code == ENOSYS;
}

// Whether the link from `own` was made all the same: over NFS a link whose
// answer was lost is sent again, and the second answer says the path is
// taken, by the first. The own file then has two names.
bool linked_after_all(const char* own) {
  struct stat info;
  return lstat(own, &info) == 0 && info.st_nlink == 2;
}

// The identity of the file at `path`, as the file system names it there
// (`otherwise` where it cannot be looked at): a FUSE file system that
// numbers files itself gives each name its own number, so that a path
// just linked is not numbered as the file it was linked from.
FileIdentity identity_at(const char* path, FileIdentity otherwise) {
  struct stat info;
  return lstat(path, &info) == 0
             ? FileIdentity{static_cast<std::uint64_t>(info.st_dev) + 1u,
                            static_cast<std::uint64_t>(info.st_ino)}
             : otherwise;
}

// The named way to make the file whole before it gets its name, where a
// nameless file cannot be named (no /proc; a network client or FUSE, which
// make no nameless files): the process's own file beside `path`, written,
// made durable and closed, then linked to the path (a link never replaces
// an entry), its own name removed, and the folder made durable. Where the
// file system makes no links, the own file goes and the file is made at
// the path and then written, as by create_file_with.
Status publish_through_own_file(const char* path, const char* folder,
                                const ByteSpan* spans, std::size_t span_count,
                                bool* created, FileIdentity* made, bool durable,
                                Publication* kept) {
  char own[kFolderBytes + 64];
  Status failure{Result::Ok, 0};
  const int fd = create_own_file(path, own, sizeof own, &failure);
  if (fd < 0) return failure;
  *made = identity_of_descriptor(fd);
  Status written =
      write_then_close(fd, write_and_flush(fd, spans, span_count, durable));
  if (written.result == Result::Ok) {
    if (link(own, path) == 0) {
      *created = true;
    } else {
      written = failure_from_errno();
      if (linked_after_all(own)) {
        *created = true;
        written = Status{Result::Ok, 0};
      } else if (links_refused(written.os_code)) {
        unlink(own);
        if (kept != nullptr) kept->made_at_path = true;
        return create_and_write(path, spans, span_count, created, made,
                                durable);
      }
    }
  }
  // Looked at at once: no run deletes a file that a live process has just
  // named (a flag file, or a journal under the lock).
  if (*created) *made = identity_at(path, *made);
  // The own name goes in any case: once linked, the path keeps the file.
  if (unlink(own) != 0 && written.result == Result::Ok) {
    written = failure_from_errno();
  }
  if (written.result == Result::Ok && durable) written = sync_folder(folder);
  return *created ? written : failure_after_creation(written);
}

}  // namespace

#endif  // defined(O_TMPFILE)

namespace {

// What a publication flushes: nothing (a lock's file that a power cut may
// take), the file and its folder (a journal, durable with its name), or
// the file alone before it is named (a lock's file whose name a later
// flush of its folder makes durable).
enum class Flushes { Nothing, FileAndFolder, FileBeforeName };

Status publish(const char* path, const ByteSpan* spans, std::size_t span_count,
               bool* created, FileIdentity* made, Flushes flushes,
               Publication* kept) {
  *created = false;
  const bool durable = flushes != Flushes::Nothing;
#if defined(O_TMPFILE)
  char folder[kFolderBytes];
  const char* slash = std::strrchr(path, '/');
  const std::size_t length =
      slash == nullptr ? 1 : (slash == path ? 1 : slash - path);
  if (length < sizeof folder) {
    std::memcpy(folder, slash == nullptr ? "." : path, length);
    folder[length] = '\0';
    const int fd =
        open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      *made = identity_of_descriptor(fd);
      Status written = write_and_flush(fd, spans, span_count, durable);
      if (written.result == Result::Ok) {
        switch (name_nameless_file(fd, path, &written)) {
          case Naming::Named:
            *created = true;
            if (flushes == Flushes::FileAndFolder) {
              written = sync_folder(folder);
            }
            if (kept != nullptr && written.result == Result::Ok) {
              kept->open = true;
              kept->file = FileHandle{fd, 0};
              for (std::size_t i = 0; i < span_count; ++i) {
                kept->file.size += spans[i].count;
              }
              return written;
            }
            break;
          case Naming::NoWay:
            // The nameless file goes with its descriptor (a close that
            // is no transfer: nothing it held is kept); its bytes are
            // written again, under a name of the process's own.
            close(fd);
            return publish_through_own_file(path, folder, spans, span_count,
                                            created, made, durable, kept);
          case Naming::Failed:
            break;
        }
      }
      const Status closed = write_then_close(fd, written);
      return *created ? closed : failure_after_creation(closed);
    }
    // Only a file system without nameless files goes on the named way; any
    // other refusal is the creation's own.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL &&
        errno != ENOSYS) {
      return failure_from_errno();
    }
    return publish_through_own_file(path, folder, spans, span_count, created,
                                    made, durable, kept);
  }
#endif
  if (kept != nullptr) kept->made_at_path = true;
  return create_and_write(path, spans, span_count, created, made, durable);
}

}  // namespace

Status publish_file_with(const char* path, const ByteSpan* spans,
                         std::size_t span_count, bool* created,
                         FileIdentity* made, bool durable, Publication* kept) {
  return publish(path, spans, span_count, created, made,
                 durable ? Flushes::FileAndFolder : Flushes::Nothing, kept);
}

Status publish_lock_file_durably(const char* path, const ByteSpan* spans,
                                 std::size_t span_count, bool* created,
                                 FileIdentity* made, Publication* kept) {
  // The nameless way, with the bytes flushed before the link and the
  // folder left: a name lost at a power cut leaves no flag file, which
  // holds no run off, and a name kept has its record. The one caller, a
  // run that keeps an undo file, flushes the folder with that file's name
  // before it writes the table. The named ways flush their folder.
  return publish(path, spans, span_count, created, made,
                 Flushes::FileBeforeName, kept);
}

Status flush_file(FileHandle file) {
  // The data, and the size that finds it: what a reader after a power cut
  // needs (the times may be lost).
  if (fdatasync(descriptor(file)) != 0) return failure_from_errno();
  return Status{Result::Ok, 0};
}

std::uint64_t file_size_at(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

bool peek_at_file(const char* path, std::uint32_t offset, unsigned char* bytes,
                  std::size_t count) {
  FileHandle file{};
  if (open_regular_file(path, O_RDONLY, &file).result != Result::Ok) {
    return false;
  }
  ssize_t read;
  do {
    read = pread(descriptor(file), bytes, count, static_cast<off_t>(offset));
  } while (read < 0 && errno == EINTR);
  close(descriptor(file));
  return read == static_cast<ssize_t>(count);
}

Presence presence_at(const char* path) {
  struct stat info;
  if (lstat(path, &info) == 0) return Presence::Present;
  if (errno == ENAMETOOLONG) return Presence::CannotExist;
  return errno == ENOENT || errno == ENOTDIR ? Presence::Absent
                                             : Presence::Unknown;
}

bool folder_refuses_creation(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return access(".", W_OK | X_OK) != 0 &&
           (errno == EACCES || errno == EROFS || errno == EPERM);
  }
  const std::size_t length = slash == path ? 1 : slash - path;
  char* folder = static_cast<char*>(allocate_memory(length + 1));
  // Without memory the folder cannot be asked: it is taken to let files be
  // made, so that the writer never goes on without its undo file on a guess.
  if (folder == nullptr) return false;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  const bool refused = access(folder, W_OK | X_OK) != 0 &&
                       (errno == EACCES || errno == EROFS || errno == EPERM);
  release_memory(folder);
  return refused;
}

void describe_os_error(int os_code, char* text, std::size_t size) {
  if (size == 0) return;
  // strerror, not strerror_r: the program has one thread, and the GNU and
  // POSIX forms of strerror_r differ.
  const char* words = std::strerror(os_code);
  std::size_t i = 0;
  for (; words != nullptr && words[i] != '\0' && i + 1 < size; ++i) {
    text[i] = words[i];
  }
  text[i] = '\0';
}

std::size_t resolved_length(const char* path) { return std::strlen(path); }

namespace {

std::uint64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(time.tv_nsec);
}

}  // namespace

PathEntry look_at_path(const char* path, EntryStamp* stamp) {
  // lstat, not stat: a symbolic link at the flag path is an entry of its
  // own and counts, whatever it points at.
  struct stat info;
  if (lstat(path, &info) != 0) return PathEntry::Nothing;
  if (stamp != nullptr) {
    *stamp = EntryStamp{static_cast<std::uint64_t>(info.st_ino),
                        nanoseconds(info.st_ctim), nanoseconds(info.st_mtim)};
  }
  return S_ISDIR(info.st_mode) ? PathEntry::Ignored : PathEntry::Counts;
}

bool paths_name_one_file(const char* a, const char* b) {
  struct stat first;
  struct stat second;
  if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
  // Device 0 is a real device number here (the first of its kind).
  return same_file(FileIdentity{first.st_dev + 1u, first.st_ino},
                   FileIdentity{second.st_dev + 1u, second.st_ino});
}

bool entry_is_file(const char* path, const FileIdentity& identity) {
  struct stat info;
  if (lstat(path, &info) != 0) return false;
  return same_file(FileIdentity{static_cast<std::uint64_t>(info.st_dev) + 1u,
                                static_cast<std::uint64_t>(info.st_ino)},
                   identity);
}

const char* other_own_name(const char* path) {
  // The link chain is followed in the buffer; a target is taken relative
  // to the folder of the link that names it.
  static char current[PATH_MAX];
  std::size_t length = std::strlen(path);
  if (length >= sizeof current) return nullptr;
  std::memcpy(current, path, length + 1);
  bool followed = false;
  // As many links as the system follows in one lookup.
  constexpr int kMostLinks = 40;
  for (int i = 0; i < kMostLinks; ++i) {
    struct stat info;
    if (lstat(current, &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t got = readlink(current, target, sizeof target);
    if (got <= 0 || static_cast<std::size_t>(got) >= sizeof target) break;
    const char* slash = std::strrchr(current, '/');
    const std::size_t folder =
        target[0] == '/' || slash == nullptr
            ? 0
            : static_cast<std::size_t>(slash - current) + 1;
    if (folder + static_cast<std::size_t>(got) >= sizeof current) break;
    std::memcpy(current + folder, target, static_cast<std::size_t>(got));
    length = folder + static_cast<std::size_t>(got);
    current[length] = '\0';
    followed = true;
  }
  return followed ? current : nullptr;
}

std::uint32_t link_count(FileHandle file) { return file.links; }

bool names_a_device(const char*) { return false; }

// Case-sensitive, case-insensitive and case-folding folders may all be
// mounted side by side; only a look at the folder can tell.
bool names_always_fold_case() { return false; }

// unlink, not remove: a directory at the flag path must survive a run.
bool slash_begins_options() { return false; }

bool delete_file(const char* path, Status* why) {
  if (unlink(path) == 0) return true;
  if (why != nullptr) *why = failure_from_errno();
  return false;
}

bool deletion_refused_by_right(const Status& why) {
  return why.result == Result::PermissionDenied;
}

bool open_files_keep_their_names() { return false; }

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

namespace {

// Reads up to `size` - 1 bytes of the small file at `path` (a /proc or
// /etc file) into `text`, ended by a NUL. False where it cannot be read.
bool read_small_file(const char* path, char* text, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ssize_t got;
  do {
    got = read(fd, text, size - 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0) return false;
  text[got] = '\0';
  return true;
}

// The value of each hexadecimal digit, 16 for any other byte: a look-up,
// as a run reads two identities of 32 digits.
struct HexDigits {
  unsigned char value[256] = {};
};

constexpr HexDigits make_hex_digits() {
  HexDigits digits{};
  for (int c = 0; c < 256; ++c) {
    digits.value[c] = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 16;
  }
  return digits;
}

constexpr HexDigits kHexDigits = make_hex_digits();

// The 16 bytes of an identity written as 32 hexadecimal digits, with or
// without the dashes of a UUID. False where fewer digits stand there.
bool parse_hex_identity(const char* text, unsigned char* bytes) {
  const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
  for (unsigned i = 0; i < 16; ++i) {
    if (*c == '-') ++c;
    const unsigned high = kHexDigits.value[c[0]];
    if (high == 16) return false;
    const unsigned low = kHexDigits.value[c[1]];
    if (low == 16) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
    c += 2;
  }
  return true;
}

// What /proc/PID/stat says of a process: whether it has ended (a zombie
// not yet reaped) and when it started, in clock ticks since boot (field
// 22, counted after the name's closing parenthesis, which a name may hold).
struct ProcStat {
  bool ended = false;
  std::uint64_t started = 0;
};

bool parse_proc_stat(const char* text, ProcStat* stat) {
  const char* field = std::strrchr(text, ')');
  if (field == nullptr || field[1] != ' ') return false;
  field += 2;
  stat->ended = *field == 'Z' || *field == 'X';
  // The state is field 3; the start is 19 fields further.
  for (int skip = 0; skip < 19; ++skip) {
    field = std::strchr(field, ' ');
    if (field == nullptr) return false;
    ++field;
  }
  std::uint64_t value = 0;
  if (*field < '0' || *field > '9') return false;
  for (; *field >= '0' && *field <= '9'; ++field) {
    value = value * 10 + static_cast<std::uint64_t>(*field - '0');
  }
  stat->started = value;
  return true;
}

bool read_proc_stat(const char* path, ProcStat* stat) {
  char text[1024];
  return read_small_file(path, text, sizeof text) &&
         parse_proc_stat(text, stat);
}

}  // namespace

bool own_process_identity(ProcessIdentity* me) {
  *me = ProcessIdentity{};
  if (gethostname(me->host, sizeof me->host - 1) != 0) me->host[0] = '\0';
  me->host[sizeof me->host - 1] = '\0';
  char text[64];
  if (!(read_small_file("/etc/machine-id", text, sizeof text) &&
        parse_hex_identity(text, me->machine)) &&
      !(read_small_file("/var/lib/dbus/machine-id", text, sizeof text) &&
        parse_hex_identity(text, me->machine))) {
    std::memset(me->machine, 0, sizeof me->machine);
  }
  me->process = static_cast<std::uint32_t>(getpid());
#if defined(__linux__)
  if (!(read_small_file("/proc/sys/kernel/random/boot_id", text, sizeof text) &&
        parse_hex_identity(text, me->boot))) {
    std::memset(me->boot, 0, sizeof me->boot);
  }
  struct timespec wall;
  struct timespec booted;
  if (clock_gettime(CLOCK_REALTIME, &wall) == 0 &&
      clock_gettime(CLOCK_BOOTTIME, &booted) == 0 &&
      wall.tv_sec > booted.tv_sec) {
    me->boot_started = static_cast<std::uint64_t>(wall.tv_sec - booted.tv_sec);
  }
  struct stat space;
  if (stat("/proc/self/ns/pid", &space) == 0) {
    me->process_space = static_cast<std::uint64_t>(space.st_ino);
  }
  ProcStat own;
  if (!read_proc_stat("/proc/self/stat", &own)) return false;
  me->started = own.started;
  return true;
#else
  return false;
#endif
}

ProcessLife process_life(std::uint32_t process, std::uint64_t started) {
#if defined(__linux__)
  char path[40];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%lu/stat",
                                  static_cast<unsigned long>(process)));
  ProcStat other;
  errno = 0;
  if (read_proc_stat(path, &other)) {
    return other.ended || other.started != started ? ProcessLife::Gone
                                                   : ProcessLife::Alive;
  }
  // No such entry proves nothing where /proc is not there at all.
  if (errno == ENOENT && access("/proc/self/stat", F_OK) == 0) {
    return ProcessLife::Gone;
  }
#else
  static_cast<void>(started);
#endif
  if (kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH) {
    return ProcessLife::Gone;
  }
  return ProcessLife::Unknown;
}

std::uint64_t wall_clock_seconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec > 0 ? static_cast<std::uint64_t>(now.tv_sec) : 0;
}

std::uint8_t shared_identity_kind() { return 1; }

bool delete_file_of(const char* path, const FileIdentity& identity,
                    Status* why) {
  if (identity.volume == 0 || identity.file == 0) {
    return delete_file(path, why);
  }
  struct stat info;
  if (lstat(path, &info) != 0) {
    if (why != nullptr) *why = failure_from_errno();
    return false;
  }
  const FileIdentity there{static_cast<std::uint64_t>(info.st_dev) + 1u,
                           static_cast<std::uint64_t>(info.st_ino)};
  if (!same_file(there, identity)) {
    if (why != nullptr) *why = Status{Result::OtherFailure, 0};
    return false;
  }
  return delete_file(path, why);
}

void yield_time_slice() { sched_yield(); }

void sleep_milliseconds(unsigned milliseconds) {
  if (pauses_skipped()) return;
  struct timespec left;
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // No signal handlers are installed, but a stopped and continued process
  // sees EINTR: sleep on for what is left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::uint64_t monotonic_milliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec / 1000000L);
}

#if defined(__linux__)

bool is_network_file_system(std::uint64_t type) {
  switch (type & 0xFFFFFFFFUL) {
    case 0x65735546UL:  // FUSE
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x73757245UL:  // Coda
      return true;
    default:
      return false;
  }
}

bool shared_file_identity(FileHandle file, FileIdentity* identity) {
  struct statfs system;
  struct stat info;
  if (fstatfs(descriptor(file), &system) != 0 ||
      is_network_file_system(static_cast<std::uint64_t>(system.f_type)) ||
      fstat(descriptor(file), &info) != 0) {
    return false;
  }
  *identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev) + 1u,
                           static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

bool folder_on_network(const char* folder) {
  struct statfs info;
  if (statfs(folder, &info) != 0) return true;
  return is_network_file_system(static_cast<std::uint64_t>(info.f_type));
}

bool watch_folder(const char* folder, FolderWatch* watch) {
  if (folder_on_network(folder)) return false;
  // An inotify instance is memory of the kernel's, and may be refused.
  if (allocation_faulted()) return false;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  constexpr std::uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_ATTRIB |
                                         IN_DELETE_SELF | IN_MOVE_SELF;
  if (inotify_add_watch(fd, folder, kNameChanges) < 0) {
    close(fd);
    return false;
  }
  watch->value = fd;
  return true;
}

void wait_for_folder_change(FolderWatch watch, unsigned milliseconds) {
  const int fd = static_cast<int>(watch.value);
  struct pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(milliseconds)) <= 0) return;
  // What changed does not matter: the caller looks again. Drain the queue.
  alignas(struct inotify_event) char events[4096];
  while (read(fd, events, sizeof events) > 0) {
  }
}

void close_folder_watch(FolderWatch watch) {
  close(static_cast<int>(watch.value));
}

#else

bool is_network_file_system(std::uint64_t) { return false; }

bool folder_on_network(const char*) { return false; }

// Without a way to tell a local file system from a network client's, no
// identity is taken to be seen alike by every client.
bool shared_file_identity(FileHandle, FileIdentity*) { return false; }

bool watch_folder(const char*, FolderWatch*) { return false; }

void wait_for_folder_change(FolderWatch, unsigned milliseconds) {
  sleep_milliseconds(milliseconds);
}

void close_folder_watch(FolderWatch) {}

#endif  // defined(__linux__)

bool stdout_is_character_device() {
  struct stat info;
  return fstat(STDOUT_FILENO, &info) == 0 && S_ISCHR(info.st_mode);
}

namespace {

Status write_all(int fd, const unsigned char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = write(fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EPIPE) return Status{Result::Closed, EPIPE};
    if (put < 0) return failure_from_errno();
    if (put == 0) return Status{Result::OtherFailure, 0};
    done += static_cast<std::size_t>(put);
  }
  return Status{Result::Ok, 0};
}

}  // namespace

Status write_stdout(const unsigned char* bytes, std::size_t count) {
  return write_all(STDOUT_FILENO, bytes, count);
}

void write_stderr(const char* text) {
  write_all(STDERR_FILENO, reinterpret_cast<const unsigned char*>(text),
            std::strlen(text));
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

// Nothing can be done if this fails: the run goes on as it would anyway.
void ignore_closed_output() { (void)signal(SIGPIPE, SIG_IGN); }

const char* read_command_line() { return nullptr; }

const char* path_in_message_code_page(const char* path, char*, std::size_t) {
  return path;
}

void exit_process(int status) { _exit(status); }

#endif  // !defined(_WIN32)
