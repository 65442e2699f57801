// The operating-system services that dbfseal uses: files, the flag-file
// directory entry, standard output and standard error, sleeping and the
// process's command line and exit. One implementation file per system
// (platform_posix.cpp, platform_win32.cpp); the build picks one.
//
// Every path is a string of bytes, passed to the system as it is: on POSIX
// the bytes of the name; on Windows UTF-8 text, which the platform layer
// gives the system in UTF-16, so that every name, in any script, opens the
// file it names.
#pragma once

#include <cstddef>
#include <cstdint>

// What a caller must tell apart about the outcome of a file operation.
enum class Result {
  Ok,
  PermissionDenied,  // the system refused access to an existing entry
  OtherFailure,      // anything else: missing file, bad name, I/O error
  Exists,            // create_exclusive found something at the path
  Short,             // fewer bytes transferred than asked (end of file)
  Closed,            // written to a pipe whose reader has gone
};

// A Result and the system's own error code beside it (errno or
// GetLastError()); the code is 0 when nothing failed.
struct Status {
  Result result;
  int os_code;
};

// Memory from the general heap of the process, or null when none can be
// had (also, in the test build, when the fault hook fails this request).
// Given back with release_memory.
void* allocate_memory(std::size_t size);
void release_memory(void* memory);

// An open file, and its size as the open found it (the open learns it in
// any case, so it costs no call): a caller that reads the start of a small
// file asks for no more than it holds, and so makes one transfer. Only the
// platform layer looks inside `value`.
struct FileHandle {
  std::intptr_t value;
  std::uint64_t size;
  std::uint32_t links = 1;  // the file's names (hard links) at its open,
                            // where the open's look tells them (POSIX)
};

// What a directory entry at a flag path means to the lock.
enum class PathEntry {
  Nothing,  // no entry, or the look failed: the lock is free
  Counts,   // a file that holds runs off
  Ignored,  // an entry that never counts (a directory; on Windows also a
            // hidden or system file, except under wine a name beginning
            // with a point, which wine always calls hidden)
};

// Opens an existing file for reading and writing, shared with others for
// reading and writing, positioned at its start, without creating or
// truncating it. Only regular files are opened: anything else is refused
// as PermissionDenied. Fails with PermissionDenied when the system refuses
// access, OtherFailure otherwise.
Status open_existing_shared(const char* path, FileHandle* file);

// Opens an existing regular file for reading only, shared with others for
// reading and writing (a table another program has open for writing
// still opens) and, on Windows, for deletion and renaming, so that a
// reader (the inspector at a journal) never keeps the file's writer from
// deleting it. Fails as open_existing_shared does.
Status open_existing_read_only(const char* path, FileHandle* file);

// True when the system would refuse this user the open for writing that
// open_existing_shared makes, told without writing anything: on POSIX no
// right to write the file (as the effective user), a read-only file
// system, or no write bit at all (which that open refuses root too), asked
// without opening it; on Windows the read-only attribute, or access
// denied to an open for writing that is closed at once (a file another
// program holds without sharing writing is not read-only: false). False
// too where the look fails.
bool write_refused(const char* path);

// Reads exactly `count` bytes at absolute `offset`. Short when the file ends
// first; the bytes past what was read are then unspecified.
Status read_at(FileHandle file, std::uint32_t offset, unsigned char* bytes,
               std::size_t count);

// Reads `count` bytes at absolute `offset` as read_at does, and sets `got`
// to how many were read: all of them for Ok, fewer for Short, 0 for a
// failure. One transfer, so that a caller that needs only the first few
// bytes of a short file can tell how far it goes.
Status read_prefix(FileHandle file, std::uint32_t offset, unsigned char* bytes,
                   std::size_t count, std::size_t* got);

// Writes exactly `count` bytes at absolute `offset`. Short when the system
// takes fewer.
Status write_at(FileHandle file, std::uint32_t offset,
                const unsigned char* bytes, std::size_t count);

// Closes the file. Fails (OtherFailure) when the system reports an error
// at the close: a network client may report there the writes it could not
// make, which its writes had acknowledged. The file is closed either way.
Status close_file(FileHandle file);

// Creates an empty file with normal attributes, failing with Exists if any
// entry is already at the path, and closes it again at once. The test for
// an existing entry and the creation are one step.
Status create_exclusive(const char* path);

// Bytes held somewhere else, to be written in turn with others.
struct ByteSpan {
  const unsigned char* bytes;
  std::size_t count;
};

// Creates a new file at `path` (never an existing entry, never through a
// link), writes the `span_count` spans into it one after the other, in one
// transfer where the system takes several buffers at once, makes them
// durable (they reach stable storage before it returns) and closes it.
// The write and the close are transfers, which the fault hook of the test
// builds may strike. `created` tells whether this call made the file: a
// failure that followed the creation may leave it, and only then is it the
// caller's; a failure of the creation itself leaves whatever was there.
// Where `made` is not null, it is set to the identity of the file this
// call made, as the system gives it through the open file (zeros where it
// gives none), for delete_file_of.
struct FileIdentity;
Status create_file_with(const char* path, const ByteSpan* spans,
                        std::size_t span_count, bool* created,
                        FileIdentity* made = nullptr);

// As create_file_with, but where the system lets a file be made whole
// before it gets its name, so that the path holds either nothing or every
// byte, durable, and never an existing entry replaced:
// - on Linux a nameless file in the folder (O_TMPFILE), written, then
//   linked in place by its descriptor (AT_EMPTY_PATH), or where the kernel
//   refuses that, through /proc/self/fd; where /proc is missing, or
//   nameless files are not made (a network client, FUSE), a file of the
//   process's own beside the path, PATH.PID.new, written, then linked to
//   the path and unlinked;
// - on Windows PATH.PID.new, held open so that no other program opens it
//   meanwhile, written, moved in place, then flushed under its new name.
// The file beside the path is never one that is already there (one a
// killed process left): the next free of PATH.PID.2.new, PATH.PID.3.new
// ... is taken instead, and the one there left alone. Where the file
// system makes no links either (a share without them), the file is made
// at the path and then written, as by create_file_with. A process killed
// while it writes the file beside the path leaves it, which holds nothing
// a table needs.
//
// PermissionDenied only where the creation itself was refused (as
// folder_refuses_creation tells); Exists only where an entry is at the path
// (the creation at the path, or the naming, found one). A failure of
// anything after the creation (a write, a flush, a move that another
// program refuses) is OtherFailure, with the system's code beside it.
//
// With `durable` false nothing is flushed (neither the file nor its
// folder), and a power cut may take the file or its name back. The file
// is still whole before it is named, for whoever looks while the machine
// runs; on Windows it is linked at the path rather than moved there, since
// a move without replacing is not one step on every file system a Windows
// program meets (under wine on a share it is a look and then a rename).
//
// Where `kept` is given, it says how the file was named. Where that was
// through the descriptor that wrote it (a nameless file on Linux), the
// descriptor stays open for writing, for the caller to write more without
// opening the path again, and to close with close_file; elsewhere nothing
// stays open. `made_at_path` where the file was made at its path and then
// written (a share that makes no links): a kill between the two leaves it
// short.
struct Publication {
  bool open = false;
  FileHandle file = {};
  bool made_at_path = false;
};
Status publish_file_with(const char* path, const ByteSpan* spans,
                         std::size_t span_count, bool* created,
                         FileIdentity* made, bool durable = true,
                         Publication* kept = nullptr);

// As publish_file_with, for a lock's file (a flag file), with its bytes on
// stable storage before it has its name, and the creation exclusive as the
// lock needs it. On Linux the nameless file of publish_file_with, flushed
// before it is linked; its folder is not flushed (the caller's next
// durable publication in that folder flushes it), but where that way
// cannot be had, publish_file_with with `durable`. On Windows the file
// beside the path, flushed, linked at the path as publish_file_with links
// a lock's file (a move without replacing is not one step on every file
// system a Windows program meets), and flushed again under its new name;
// no folder is flushed (Windows XP gives a program no flush of a folder).
// `kept` as for publish_file_with.
Status publish_lock_file_durably(const char* path, const ByteSpan* spans,
                                 std::size_t span_count, bool* created,
                                 FileIdentity* made,
                                 Publication* kept = nullptr);

// Makes what was written to `file` durable: it reaches stable storage
// before this returns (fdatasync, FlushFileBuffers). A failure means the
// writes may be lost at a power cut.
Status flush_file(FileHandle file);

// The size in bytes of the regular file at `path` (after symbolic links),
// from a look at its entry without opening it; 0 where the look fails or
// the entry is no regular file.
std::uint64_t file_size_at(const char* path);

// Reads `count` bytes at `offset` of the regular file at `path`, opened for
// reading (shared as open_existing_read_only shares it) and closed again:
// a look before a run's work, not one of its transfers, so the fault hook
// of the test builds neither counts nor strikes it. True where every byte
// was read.
bool peek_at_file(const char* path, std::uint32_t offset, unsigned char* bytes,
                  std::size_t count);

// Whether an entry of any kind is at `path`, as the system answers:
// CannotExist where the path is longer than the system lets any entry's
// path be (past MAX_PATH on Windows), so that nothing can be there;
// Unknown when the look failed for another reason than that nothing is
// there.
enum class Presence { Absent, Present, Unknown, CannotExist };
Presence presence_at(const char* path);

// Whether the folder that would hold a new file at `path` refuses new files
// by right: the user may not create files there, the file system or the
// medium is read-only, or (Windows) the name publish_file_with makes the
// file under is too long for the system. False where it would let them be
// made (a creation refused there all the same has another reason: on a
// share, an entry its client does not see yet; on Windows a file another
// program holds). POSIX asks access(); Windows asks by trying: it creates
// the file publish_file_with would make, deleted again as it is closed,
// and takes only "access denied" for a name that nothing holds, "write
// protected" and a name too long for a refusal.
bool folder_refuses_creation(const char* path);

// The system's own words for its error code `os_code` (errno, or
// GetLastError()), in `text` of `size` bytes, ended by a NUL; "error N"
// where it has none.
void describe_os_error(int os_code, char* text, std::size_t size);

// How many bytes of `path` the system uses when it looks the path up: on
// Windows the path less the trailing blanks and points of its last
// component, which the system drops ("T.DBF " and "T.DBF." open T.DBF),
// unless the path begins with \\?\, which turns that off; elsewhere the
// whole path.
std::size_t resolved_length(const char* path);

// What tells one file at a path from another that took its place: its
// file number where the system gives one in the look, and its times. Some
// clients give a path the same number whatever file is there, and keep
// times to the second only: two stamps that differ name two files, two
// that are equal may still.
struct EntryStamp {
  std::uint64_t file;
  std::uint64_t created;  // change time on POSIX, creation time on Windows
  std::uint64_t written;
};

inline bool same_stamp(const EntryStamp& a, const EntryStamp& b) {
  return a.file == b.file && a.created == b.created && a.written == b.written;
}

// Looks at the directory entry at `path` without opening it, and where
// `stamp` is not null and an entry is found, fills it in. Every failure of
// the look gives Nothing.
PathEntry look_at_path(const char* path, EntryStamp* stamp = nullptr);

// True when `a` and `b` both name an existing entry and it is one and the
// same file (after symbolic links), as the file system identifies files:
// device and inode on POSIX, volume serial number and file index on
// Windows (see same_file). Every failure to look gives false.
bool paths_name_one_file(const char* a, const char* b);

// How the file system identifies a file: the volume (device) and the file
// on it (inode, or file index). Some network redirectors report 0 for
// either, for every file.
struct FileIdentity {
  std::uint64_t volume;
  std::uint64_t file;
};

// True when both identities are known (no volume or file of 0) and equal: an
// identity of 0 says nothing, so two such files are never taken for one.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  const bool known =
      a.volume != 0 && a.file != 0 && b.volume != 0 && b.file != 0;
  return known && a.volume == b.volume && a.file == b.file;
}

// The identity of the open file `file` where every client of its file
// system sees it alike: device and inode on a local disk (not through a
// network client or FUSE, whose numbers are the client's own), the volume
// serial number and file index on Windows. False where there is none.
bool shared_file_identity(FileHandle file, FileIdentity* identity);

// The kind of identity shared_file_identity gives, as undo files record
// it: 1 device and inode, 2 volume serial number and file index.
std::uint8_t shared_identity_kind();

// Deletes the file at `path` only while it is still the file `identity`
// names (what create_file_with made): on Windows by a handle opened on the
// entry, whose identity is compared before the deletion through it;
// elsewhere by a look at the entry just before the deletion. Where the
// identity is unknown (zeros), the file at the path is deleted as by
// delete_file. On Windows a file that another program holds without
// letting it be deleted is tried again for a moment, as delete_file does.
// True when it was deleted.
bool delete_file_of(const char* path, const FileIdentity& identity,
                    Status* why = nullptr);

// True when the entry at `path` is the file `identity` names, as the system
// identifies files (see same_file); false where nothing is there, another
// file is, or the identity is unknown (zeros) or the look fails.
bool entry_is_file(const char* path, const FileIdentity& identity);

// The path of the file at `path` under the file's own name, where that is
// another than `path`, so that every spelling of a table reaches the same
// files beside it: where the last component is a symbolic link (POSIX),
// the path it leads to (a chain followed to its end); where it is a short
// 8.3 name (Windows), the folder with the file's long name. Null where
// `path` is the file's own name already (on Windows a name that differs
// only in letter case is), or where the look fails. The path is held in
// one buffer of the platform layer's, good until the next call.
const char* other_own_name(const char* path);

// How many names (hard links) the open file has, as the system counts
// them; 1 where it cannot tell. On POSIX it is what the open's own look
// found, which costs no further call (on a share, no round trip).
std::uint32_t link_count(FileHandle file);

// True when `path` names a device rather than a file, as the system
// resolves names: on Windows a last component whose name before its first
// point (and before trailing blanks) is CON, PRN, AUX, NUL, COM1 to COM9 or
// LPT1 to LPT9, in any case, whatever its extension and folder. False on
// POSIX, where a device is an entry like any other.
bool names_a_device(const char* path);

// True where every file name is looked up without regard to letter case,
// whatever the folder (Windows); false where it depends on the file system.
bool names_always_fold_case();

// True where a program's options may also begin with a slash ("/?" asks
// for help), as on Windows; false where a slash begins a path.
bool slash_begins_options();

// Deletes the file at `path`; never removes a directory. Returns true when
// the file was deleted; where `why` is not null, a failure's reason goes
// there (delete_file_of does the same). On Windows, where another program that
// holds the file without sharing it for deletion (a scanner, an indexer, a sync
// client) refuses it with a sharing violation, it is tried again every
// millisecond for 50 milliseconds, the pace and bound in which the lock
// tries a refused creation again.
bool delete_file(const char* path, Status* why = nullptr);

// Whether a deletion that failed with `why` (from delete_file or
// delete_file_of) was refused by right: the user may not delete files in
// that folder, or the medium is read-only; a person with that right, or
// another medium, is needed, and trying again changes nothing.
bool deletion_refused_by_right(const Status& why);

// The number of this process, unique among the live processes of the
// machine (getpid, GetCurrentProcessId).
unsigned long process_number();

// Who a process is, as a flag file's record names the run that holds it,
// so that a later run can tell whether that process is gone: on this host
// (its name and the machine's identity), in this boot, the process with
// this number that started at this moment. Zeros where the system gives
// none of a field.
struct ProcessIdentity {
  char host[64] = {};               // the host name, cut to 63 bytes
  unsigned char machine[16] = {};   // /etc/machine-id; Windows MachineGuid
  unsigned char boot[16] = {};      // Linux boot_id; zeros on Windows
  std::uint64_t boot_started = 0;   // when this boot began, Unix seconds
  std::uint32_t process = 0;        // the process number
  std::uint64_t started = 0;        // the process's start: clock ticks
                                    // since boot (Linux), FILETIME (Windows)
  std::uint64_t process_space = 0;  // Linux: the process-number namespace's
                                    // inode; 0 elsewhere
};

// This process's identity. False where the process number or its start
// cannot be had: no record can then prove its holder gone.
bool own_process_identity(ProcessIdentity* me);

// Whether the process `process`, which started at `started`, is alive, as
// this machine answers in this boot and (Linux) this process-number
// namespace, both of which the caller has checked: Gone where no process
// has that number, or the one that has it started at another moment (the
// number was used again); Alive where that very process runs (a paused or
// stopped one included); Unknown where the system cannot tell.
enum class ProcessLife { Gone, Alive, Unknown };
ProcessLife process_life(std::uint32_t process, std::uint64_t started);

// The wall clock, in seconds since 1970 (UTC).
std::uint64_t wall_clock_seconds();

// Whether a file that a reader holds open keeps its name until that
// reader closes it, though its deletion succeeded (Windows: a deletion
// only marks it), so that readers slow the hand-over of a lock file.
bool open_files_keep_their_names();

// Gives up the rest of the current processor time slice.
void yield_time_slice();

void sleep_milliseconds(unsigned milliseconds);

// Milliseconds from some fixed moment, never going back (a monotonic clock;
// on Windows GetTickCount, which Windows XP has, carried past its wrap
// every 49.7 days).
std::uint64_t monotonic_milliseconds();

// A watch on a folder's names, through which a waiting run learns of a
// deletion at once. Only the platform layer looks inside.
struct FolderWatch {
  std::intptr_t value;
};

// True for a file system whose folders may change on another machine
// (FUSE, NFS, CIFS, SMB2, SMB, 9P, Ceph, AFS, Coda), named by the type
// number of Linux's statfs; such a folder is never watched. False for any
// other type, and on systems without such numbers.
bool is_network_file_system(std::uint64_t type);

// True where `folder` is on such a file system (on Windows, on a drive or
// path that the system reports as remote), or where its file system cannot
// be looked at; false on systems without type numbers.
bool folder_on_network(const char* folder);

// Starts reporting changes to the names in `folder` (a file created,
// deleted, renamed, or its attributes changed). Fails where the system
// cannot report them, or cannot be trusted to (a network share, whose
// other clients' changes it never sees): the caller then polls.
bool watch_folder(const char* folder, FolderWatch* watch);

// Returns when a change has been reported since the last call, or after
// `milliseconds`, whichever comes first.
void wait_for_folder_change(FolderWatch watch, unsigned milliseconds);

void close_folder_watch(FolderWatch watch);

// True when standard output is a character device (a console or terminal,
// or a device such as the null device).
bool stdout_is_character_device();

// Hands the bytes to standard output: Ok, Closed when the reader of a pipe
// has gone, OtherFailure for any other failure (a full disk). dbfseal
// itself ignores the outcome, since nothing can be done about it.
Status write_stdout(const unsigned char* bytes, std::size_t count);

// Hands the text to standard error; failures are ignored.
void write_stderr(const char* text);

// True when standard error is a terminal or a console that a person
// watches (not a file, a pipe or the null device).
bool stderr_is_terminal();

// Makes a write to a closed pipe or socket fail with an error instead of
// ending the process, so that a lost message changes nothing in the run.
void ignore_closed_output();

// The process's command line as one text, when the system hands it over
// that way (Windows, where it is the UTF-8 form of the UTF-16 text the
// system keeps); null when it gives the arguments as a ready list instead
// (POSIX).
const char* read_command_line();

// `path` as the console messages carry it: on Windows in Windows-1251, the
// code page the messages are written in, with '?' for each character it
// lacks, written to `out` (`size` bytes; kMessagePathBytes hold any path
// the system takes); elsewhere, and where it cannot be converted, `path`
// itself. Returns the one of the two that holds it.
constexpr std::size_t kMessagePathBytes = 65536;
const char* path_in_message_code_page(const char* path, char* out,
                                      std::size_t size);

// Ends the process with `status`.
[[noreturn]] void exit_process(int status);
