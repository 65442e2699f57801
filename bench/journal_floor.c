/* The floor of a seal that keeps a journal: the system calls that dbfseal
   makes on Linux to seal a table whose header is over 4,097 bytes, in its
   order, with its sizes, flags and flushes, and nothing else (no check of
   the header, no transform, no CRC-32). bench.py builds it statically, as
   it builds its do-nothing program, checks with strace that its calls are
   the run's, and compares the run's wall time with it.

     journal_floor TABLE_PATH FLAG_PATH UNDO_PATH FOLDER

   It writes back the bytes it read, so the table is as it was and the next
   run needs no unseal between (the kernel's work for a write and its flush
   does not depend on the bytes). On a failed call it names it on standard
   error and exits 1. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

enum {
  kFirstRead = 4096, /* the run's first read asks for no more */
  kFixed = 16,       /* version byte to state byte and beyond: bytes 0-15 */
  kJournalHead = 40, /* the journal's fields before the header it keeps */
  kCrc = 4,
  /* How the run's heap grows for the region it reads, and shrinks when it
     frees it (one brk each: glibc's allocator with its default pad). */
  kHeapGrowth = 0x22000,
  kHeapTrim = 0x10000,
};

static int fail(const char *call) {
  static const char prefix[] = "journal_floor: ";
  static const char suffix[] = " failed\n";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, call, strlen(call));
  (void)!write(2, suffix, sizeof suffix - 1);
  return 1;
}

/* "/proc/self/fd/N", built by hand: the run's own name for linkat. */
static void descriptor_path(int fd, char *out) {
  static const char stem[] = "/proc/self/fd/";
  char digits[16];
  int n = 0;
  do {
    digits[n++] = (char)('0' + fd % 10);
    fd /= 10;
  } while (fd > 0);
  memcpy(out, stem, sizeof stem - 1);
  out += sizeof stem - 1;
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

int main(int argc, char **argv) {
  if (argc != 5) return fail("arguments");
  const char *table = argv[1], *flag = argv[2], *undo = argv[3];
  const char *folder = argv[4];
  static unsigned char first[kFirstRead], head[kJournalHead], crc[kCrc];
  struct stat st;
  struct statfs sf;

  /* The start of every run: SIGPIPE ignored, a look at both outputs. */
  signal(SIGPIPE, SIG_IGN);
  fstat(1, &st);
  isatty(2);

  /* The lock: the table looked at, the flag file made and closed. */
  if (lstat(table, &st) != 0) return fail("lstat table");
  int f = open(flag, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (f < 0 || close(f) != 0) return fail("flag file");

  /* The table opened, its fixed bytes read, the undo path looked at. */
  int t = open(table, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (t < 0 || fstat(t, &st) != 0) return fail("open table");
  int flags = fcntl(t, F_GETFL);
  if (flags < 0 || fcntl(t, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail("fcntl");
  size_t asked = st.st_size < kFirstRead ? (size_t)st.st_size : kFirstRead;
  if (asked < kFixed || pread(t, first, asked, 0) != (ssize_t)asked)
    return fail("first read");
  size_t header_length = first[8] | (size_t)first[9] << 8;
  if (header_length <= kFirstRead + 1)
    return fail("header of up to 4,097 bytes (no journal)");
  size_t region = header_length - kFixed - 1; /* the terminator stays */
  if (lstat(table, &st) != 0) return fail("lstat table");
  if (lstat(undo, &st) == 0) return fail("undo path free");

  /* The region read into the heap, the table and its file system asked. */
  unsigned char *held = sbrk(kHeapGrowth);
  if (held == (void *)-1) return fail("sbrk");
  if (pread(t, held, region, kFixed) != (ssize_t)region)
    return fail("region read");
  if (fstat(t, &st) != 0 || fstatfs(t, &sf) != 0 || fstat(t, &st) != 0)
    return fail("fstat table");

  /* The journal: nameless, written in one transfer, flushed, linked in
     place, its folder flushed. */
  int j = open(folder, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_TMPFILE, 0666);
  if (j < 0 || fstat(j, &st) != 0) return fail("O_TMPFILE");
  struct iovec parts[4] = {
      {head, kJournalHead}, {first, kFixed}, {held, region}, {crc, kCrc}};
  ssize_t journal_length = kJournalHead + kFixed + (ssize_t)region + kCrc;
  if (pwritev(j, parts, 4, 0) != journal_length) return fail("pwritev");
  if (fdatasync(j) != 0) return fail("fdatasync journal");
  char named[32];
  descriptor_path(j, named);
  if (linkat(AT_FDCWD, named, AT_FDCWD, undo, AT_SYMLINK_FOLLOW) != 0)
    return fail("linkat");
  int d = open(folder, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (d < 0 || fsync(d) != 0 || close(d) != 0 || close(j) != 0)
    return fail("fsync folder");

  /* The table: version byte, state byte, region; flushed and closed. */
  if (pwrite(t, first, 1, 0) != 1 || pwrite(t, first + 12, 1, 12) != 1 ||
      pwrite(t, held, region, kFixed) != (ssize_t)region)
    return fail("table writes");
  if (fdatasync(t) != 0 || close(t) != 0) return fail("fdatasync table");
  sbrk(-kHeapTrim);

  /* The journal and the flag file deleted. */
  if (lstat(undo, &st) != 0 || unlink(undo) != 0 || unlink(flag) != 0)
    return fail("unlink");
  return 0;
}
