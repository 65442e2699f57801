"""What the end-to-end tests of dbfseal share: the program under test,
natively or under wine, the tables and their sealed form worked out here
independently, a fresh temporary directory for each test, and the driver's
main. Each test_*.py beside it holds the tests of one concern:

  test_seal.py      sealing, unsealing, the operation code, damaged tables,
                    the command line
  test_messages.py  the three messages, their bytes, pauses and streams
  test_lock.py      the flag-file lock and the wait
  test_faults.py    faults injected at every transfer: the fault hook, a
                    FUSE file system, failed allocations
  test_windows.py   what only the Windows build has
  test_power_cut.py the crash states of a power cut, on a model of one

Each driver takes:

  --program build/release/dbfseal [--faulty build/release/dbfseal_faulty]
  --program build/windows/dbfseal.exe --emulator wine64 --helper ...

With --emulator the program is a Windows console program: table paths are
given in Windows form (Z: stands for the Linux root) and a run can go
through a raw command line, exactly as a Windows caller would write it.
"""
import argparse
import os
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# The bytes that dbfseal writes to standard output, line feeds already
# turned into carriage return and line feed.
TABLE_NOT_OPENED = bytes.fromhex(
    "0d0a2048e520eceee3f320eef2eaf0fbf2fc20c1c0c7d320c4c0cdcddbd520")
NO_MEMORY = bytes.fromhex(
    "0d0a202048e5f220eeefe5f0e0f2e8e2edeee920efe0ecfff2e8")
FLAG_NOT_DELETED = b"\r\n  File flajok NE udalen"

SCRAMBLE_STEP = 0xA7
SEAL, UNSEAL = "120", "119"

# Exit statuses.
(DONE, NOT_OPENED, USAGE, DENIED, NO_MEMORY_END, DAMAGED, FLAG_STAYED,
 HALF_WRITTEN, UNDO_NOT_MADE, UNDO_STAYED, NO_DIGIT) = range(11)

# A run that pauses takes at least PAUSE_AT_LEAST and less than
# PAUSE_AT_MOST (one pause, not two); one that does not, less than
# NO_PAUSE_BELOW. The margins are generous: these are not speed checks.
PAUSE_AT_LEAST = 2.9
PAUSE_AT_MOST = 6.0
NO_PAUSE_BELOW = 2.5

PROGRAM = None  # set in main()
LOCALES = subprocess.run(["locale", "-a"], capture_output=True,
                         text=True).stdout.split()
JAPANESE_LOCALE = "ja_JP.utf8" in LOCALES
# Under it wine's ANSI code page is Windows-1251.
RUSSIAN_LOCALE = "ru_RU.utf8" in LOCALES
# Under it wine's ANSI code page is Windows-1252.
WESTERN_LOCALE = "en_US.utf8" in LOCALES
FAULTY = None  # the program with the fault hook compiled in, if built


def wait_for(check, what, seconds=60, every=0.01):
    """Waits until `check()` is true, for at most `seconds`, and fails
    naming `what` it waited for. Returns what `check()` gave. The bound is
    generous: it only stops a test that would otherwise hang."""
    deadline = time.monotonic() + seconds
    while True:
        seen = check()
        if seen:
            return seen
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (seconds, what))
        time.sleep(every)


def waiting_at(gate):
    """The process number of the test build's run that waits at the gate
    file `gate` (a host path), once the run has said so by the file
    GATE.PID."""
    folder, name = os.path.split(gate)

    def said():
        return [int(n[len(name) + 1:]) for n in os.listdir(folder)
                if n.startswith(name + ".") and n[len(name) + 1:].isdigit()]
    return wait_for(said, "a run waiting at " + name)[0]


class Outcome:
    def __init__(self, status, stdout, stderr, seconds):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds


class RecordedProcess(subprocess.Popen):
    """A started run that the case's report shows if the case fails: its
    command, its status (or that it was still running), and what it wrote,
    as far as the test read it through communicate()."""

    def __init__(self, command, **popen):
        super().__init__(command, **popen)
        self.command = command
        self.began = time.monotonic()
        self.ended = None
        self.seen_stdout = None
        self.seen_stderr = None
        STARTED.append(self)

    def communicate(self, *arguments, **options):
        stdout, stderr = super().communicate(*arguments, **options)
        self.ended = time.monotonic()
        self.seen_stdout, self.seen_stderr = stdout, stderr
        return stdout, stderr

    def describe(self):
        status = self.poll()
        took = ("%.2f s" % (self.ended - self.began) if self.ended
                else "still running" if status is None else "ended")
        lines = ["  $ " + " ".join(str(part) for part in self.command),
                 "    status %s (%s)" % (status, took)]
        for name, data in [("stdout", self.seen_stdout),
                           ("stderr", self.seen_stderr)]:
            if data:
                lines.append("    %s %r" % (name, shown_briefly(data)))
        return "\n".join(lines)


STARTED = []  # the processes the running case started, oldest first


def shown_briefly(data, most=600):
    return data if len(data) <= most else (
        data[:most // 2] + b" ... " + data[-most // 2:])


class Program:
    """How to start the program under test, natively or under wine."""

    def __init__(self, path, emulator, helper, prefix=(), environment=None,
                 directory=None):
        self.path = os.path.abspath(path)
        self.directory = directory  # the working directory of every run
        self.environment = dict(environment or {})  # set for every run
        self.emulator = emulator
        self.helper = os.path.abspath(helper) if helper else None
        self.windows = bool(emulator)
        self.prefix = tuple(prefix)  # what every command starts with
        self.here = os.path.dirname(os.path.abspath(__file__))

    def table_path(self, host_path):
        """The path a caller of this build would give for a host file."""
        if not self.windows:
            return host_path
        return "Z:" + host_path.replace("/", "\\")

    def start(self, arguments, raw=None, **popen):
        """Starts one run. `raw`, when given, is the whole command line after
        the program name, handed to the program unchanged (Windows only)."""
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen["env"] = dict(os.environ, **self.environment)
        popen.setdefault("cwd", self.directory)
        if not self.windows:
            assert raw is None, "a raw command line needs the Windows build"
            return RecordedProcess(
                list(self.prefix) + [self.path] + list(arguments), **popen)
        if raw is None:
            # wine builds the command line from the argument list itself.
            return RecordedProcess(
                list(self.prefix) + [self.emulator, self.path] +
                list(arguments), **popen)
        program = self.table_path(self.path)
        popen["env"]["DBFSEAL_COMMAND_LINE"] = (
            quote_windows(program) + (" " + raw if raw else ""))
        return RecordedProcess(self.helper_command("run", program), **popen)

    def run(self, arguments, raw=None, timeout=60):
        return self.finish(lambda: self.start(arguments, raw), timeout)

    def finish(self, start, timeout=60):
        """Runs the process that `start` starts to its end. Under wine a
        start now and then hangs in wine's own loader before the program
        runs, and on a loaded machine wine now and then fails to start a
        process, or its loader fails an assertion of the system's dynamic
        linker as the process ends (wine_failed): such a run is shown (with
        wine's processes, for a hang) and started once more (counted in
        WINE_RESTARTS); a second failure fails."""
        for attempt in (1, 2):
            began = time.monotonic()
            process = start()
            try:
                stdout, stderr = process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                if self.windows and attempt == 1:
                    show_wine_processes(timeout)
                process.kill()
                process.communicate()
                if not self.windows or attempt == 2:
                    raise
                WINE_RESTARTS.append(timeout)
                continue
            outcome = Outcome(process.returncode, stdout, stderr,
                              time.monotonic() - began)
            if self.windows and attempt == 1 and wine_failed(outcome):
                print("\nwine: its loader failed (status %d, %r); starting "
                      "the run again" % (outcome.status, outcome.stderr),
                      file=sys.stderr)
                WINE_RESTARTS.append(timeout)
                continue
            return outcome

    def helper_command(self, *arguments):
        return list(self.prefix) + [self.emulator, self.helper] + list(arguments)


WINE_RESTARTS = []  # the timeouts of runs that wine failed once

# What the system's dynamic linker says when wine's loader trips one of its
# assertions; no program of this project writes it.
WINE_LOADER_FAILURE = b"Inconsistency detected by ld.so"


# Wine's own words when it cannot set a new process up, as on a loaded
# machine ("err:virtual:virtual_alloc_first_teb wine: failed to map the
# shared user data: c0000018"); no program of this project writes them.
WINE_START_FAILURE = re.compile(rb"^(err:[a-z]+:[a-z_]+ )?wine: ")


def wine_failed(outcome):
    """True for a run that wine itself failed, not the program: the linker's
    words on standard error, or status 1 with nothing on standard output
    and on standard error nothing at all or only wine's own words that it
    could not start the process, which wine gives on a loaded machine;
    every program here that ends with status 1 says why on standard
    output."""
    if outcome.stderr is not None and WINE_LOADER_FAILURE in outcome.stderr:
        return True
    if outcome.status != 1 or outcome.stdout != b"":
        return False
    lines = (outcome.stderr or b"").splitlines()
    return all(WINE_START_FAILURE.match(line) for line in lines)


def wine_processes():
    listing = subprocess.run(["ps", "-eo", "pid,ppid,stat,etime,args"],
                             capture_output=True, text=True).stdout
    return [line for line in listing.splitlines()
            if "wine" in line.lower() or ".exe" in line.lower()]


def show_wine_processes(timeout):
    print("\nwine: a run did not end within %d s; starting it again. Wine's "
          "processes:\n  %s" % (timeout, "\n  ".join(wine_processes())),
          file=sys.stderr)


SHOWN_RUNS = 12  # the latest runs of a failing case that its report shows


def what_the_case_saw():
    """The report of a failing case: its latest runs, each with its command,
    status and output, and under wine the processes that were running."""
    lines = ["what this case's runs saw (latest %d of %d):" %
             (min(SHOWN_RUNS, len(STARTED)), len(STARTED))]
    lines += [process.describe() for process in STARTED[-SHOWN_RUNS:]]
    if PROGRAM is not None and PROGRAM.windows:
        lines.append("wine's processes now:")
        lines += ["  " + line for line in wine_processes()]
    return "\n".join(lines)


class CaseResult(unittest.TextTestResult):
    """Prints, beside each failure and error, what the case's runs saw, so
    that a failure seen once in a CI log can be understood from it alone."""

    def startTest(self, test):
        del STARTED[:]
        super().startTest(test)

    def report(self, test):
        self.stream.writeln("\n--- %s failed\n%s" % (test, what_the_case_saw()))
        self.stream.flush()

    def addFailure(self, test, error):
        super().addFailure(test, error)
        self.report(test)

    def addError(self, test, error):
        super().addError(test, error)
        self.report(test)

    def addSubTest(self, test, subtest, error):
        super().addSubTest(test, subtest, error)
        if error is not None:
            self.report(subtest)


def run_cases(module, argv):
    """Runs the cases of `module` (unittest's command line in `argv`) with
    CaseResult; returns whether all passed."""
    runner = unittest.TextTestRunner(verbosity=2, resultclass=CaseResult)
    tests = unittest.main(module=module, argv=argv, testRunner=runner,
                          exit=False)
    return tests.result.wasSuccessful()


def quote_windows(argument):
    """Quotes one argument so that the program's own splitting gives it back
    (for the arguments these tests use: no quote before a backslash)."""
    if argument and not any(c in argument for c in ' \t"'):
        return argument
    return '"' + argument.replace('"', '\\"') + '"'


def pattern(length, seed=1):
    """Bytes that differ from position to position and reach every value."""
    state = seed
    out = bytearray(length)
    for i in range(length):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (state >> 16) & 0xFF
    return out


# dBASE IV with memo: 0x8C, one up, is dBASE 7's, whose descriptors lie
# elsewhere, and no table is written with 0x8A: every cut of such a table
# reads as that cut alone. (0x03 + 1 is Perl XBase's version 4: a 0x03 seal
# cut after its version write is, byte for byte, a whole table of it.)
CUT_ONLY_VERSION = 0x8B


def cut_only(data):
    """`data` with the version byte CUT_ONLY_VERSION."""
    return bytes([CUT_ONLY_VERSION]) + data[1:]


def make_table(header_length=321, version=3, state=0, size=None, seed=1):
    """A table file's bytes: a patterned header with the given fields, the
    terminator as the last header byte, and some record bytes after it."""
    data = pattern(size if size is not None else header_length + 150, seed)
    if len(data) > 0:
        data[0] = version
    if len(data) > 9:
        data[8:10] = header_length.to_bytes(2, "little")
    if len(data) > 12:
        data[12] = state
    if 0 < header_length <= len(data):
        data[header_length - 1] = 0x0D
    return bytes(data)


def wide_table(fields, version=0x03, backlink=0):
    """A table with `fields` one-byte character fields (a header of 64 KiB
    for 2000 of them), `backlink` bytes of backlink area, and two
    records."""
    header_length = 32 + 32 * fields + 1 + backlink
    data = bytearray(header_length)
    data[0] = version
    data[1:4] = bytes([124, 12, 24])
    data[4:8] = (2).to_bytes(4, "little")
    data[8:10] = header_length.to_bytes(2, "little")
    data[10:12] = (fields + 1).to_bytes(2, "little")
    for i in range(fields):
        at = 32 + 32 * i
        name = b"F%04d" % i
        data[at:at + len(name)] = name
        data[at + 11] = ord("C")
        data[at + 16] = 1
    data[32 + 32 * fields] = 0x0D
    records = b"".join(b" " + bytes([65 + (r + i) % 26 for i in range(fields)])
                       for r in range(2))
    return bytes(data) + records + b"\x1a"


# What the first read of a run asks for, at most: for a header of up to
# that many bytes it holds the region too, and the run reads once.
FIRST_READ = 4096

# The points of a run that applies, named as the tests cut it.
VERSION_WRITE, STATE_WRITE, REGION_WRITE, CLOSE = (
    "version write", "state write", "region write", "close")
UNDO_WRITE, UNDO_CLOSE = "undo write", "undo close"

# A region that reaches past the first page may be torn by a write cut
# part-way: a run keeps the former header in an undo file while it writes.
PAGE = 4096


def region_may_tear(table):
    return (table[8] | table[9] << 8) >= PAGE + 2


def undo_path(table_path):
    return table_path + ".undo"


# The undo file's format, read back as another tool would read it from the
# README's table of offsets.
JOURNAL_MARK = b"DBFSUNDO"
JOURNAL_HEAD = 40


class Journal:
    """An undo file read by its offsets: writer (1 run, 2 mend), operation,
    fields (1 version, 2 state, 4 region), header length, the bytes after,
    the table's identity, the header before (bytes 0 to L - 2), a mend's
    region after, and whether the checksum holds."""

    def __init__(self, data):
        import zlib
        self.data = bytes(data)
        self.marked = self.data[:8] == JOURNAL_MARK
        head = self.data
        self.format = head[8] if len(head) > 8 else None
        self.writer = head[9] if len(head) > 9 else None
        self.operation = head[10] if len(head) > 10 else None
        self.fields = head[11] if len(head) > 11 else None
        self.header_length = (head[12] | head[13] << 8) if len(head) > 13 \
            else 0
        self.version_after = head[14] if len(head) > 14 else None
        self.state_after = head[15] if len(head) > 15 else None
        self.identity_kind = head[16] if len(head) > 16 else None
        self.identity = (int.from_bytes(head[24:32], "little"),
                         int.from_bytes(head[32:40], "little"))
        length = self.header_length
        self.before = head[JOURNAL_HEAD:JOURNAL_HEAD + length - 1]
        self.region_after = head[JOURNAL_HEAD + length - 1:-4]
        self.checksum_ok = (len(head) >= JOURNAL_HEAD + 4 and
                            zlib.crc32(head[:-4]) ==
                            int.from_bytes(head[-4:], "little"))


def journal_before(data):
    """The header before that an undo file holds: a journal's, checked, or
    an older version's bare bytes."""
    journal = Journal(data)
    if not journal.marked:
        return bytes(data)
    assert journal.checksum_ok, "the journal's checksum is wrong"
    return journal.before


def make_journal(writer, operation, fields, before, version_after,
                 state_after, region_after=b"", identity=(0, 0, 0)):
    """An undo file in the format, made as another tool could make it."""
    import zlib
    kind, volume, file = identity
    head = bytearray(JOURNAL_HEAD)
    head[:8] = JOURNAL_MARK
    head[8] = 1
    head[9] = writer
    head[10] = operation
    head[11] = fields
    length = len(before) + 1
    head[12:14] = length.to_bytes(2, "little")
    head[14] = version_after
    head[15] = state_after
    head[16] = kind
    head[24:32] = volume.to_bytes(8, "little")
    head[32:40] = file.to_bytes(8, "little")
    body = bytes(head) + bytes(before) + bytes(region_after)
    return body + zlib.crc32(body).to_bytes(4, "little")


FLAG_MARK = b"DBFSFLAG"
FLAG_RECORD = 160  # the record's bytes; a carried journal follows them
# Who a record names (byte 9).
FLAG_RUN, FLAG_MEND, FLAG_TAKING_OVER = 1, 2, 3


class FlagRecord:
    """A flag file's record read by its offsets, as another tool would read
    it from the README's table; changed by its fields and made into bytes
    again (bytes()), with its checksum worked out anew unless `checksum`
    is set, and `journal` after it."""

    def __init__(self, data):
        import zlib
        data = bytes(data)
        self.marked = data[:8] == FLAG_MARK and len(data) >= FLAG_RECORD
        data = data.ljust(FLAG_RECORD, b"\0")
        self.format = data[8]
        self.holder = data[9]
        self.operation = data[10]
        self.process = int.from_bytes(data[12:16], "little")
        self.started = int.from_bytes(data[16:24], "little")
        self.process_space = int.from_bytes(data[24:32], "little")
        self.boot = data[32:48]
        self.machine = data[48:64]
        self.boot_started = int.from_bytes(data[64:72], "little")
        self.made = int.from_bytes(data[72:80], "little")
        self.host = data[80:144].rstrip(b"\0")
        self.checksum_ok = (zlib.crc32(data[:156]) ==
                            int.from_bytes(data[156:160], "little"))
        self.checksum = None
        self.journal = data[FLAG_RECORD:]

    def __bytes__(self):
        import zlib
        head = bytearray(FLAG_RECORD)
        head[:8] = FLAG_MARK
        head[8] = self.format
        head[9] = self.holder
        head[10] = self.operation
        head[12:16] = self.process.to_bytes(4, "little")
        head[16:24] = self.started.to_bytes(8, "little")
        head[24:32] = self.process_space.to_bytes(8, "little")
        head[32:48] = self.boot
        head[48:64] = self.machine
        head[64:72] = self.boot_started.to_bytes(8, "little")
        head[72:80] = self.made.to_bytes(8, "little")
        head[80:80 + len(self.host)] = self.host
        checksum = (self.checksum if self.checksum is not None
                    else zlib.crc32(head[:156]))
        head[156:160] = checksum.to_bytes(4, "little")
        return bytes(head) + bytes(self.journal)

    def takeover_name(self, flag_name):
        """The takeover file of this record beside the flag file
        `flag_name`: FLAG.XXXXXXXX.take."""
        import zlib
        return "%s.%08x.take" % (flag_name,
                                 zlib.crc32(bytes(self)[:156]))


def flag_path(table_path):
    """The flag path of a table path with a three-letter extension."""
    return table_path[:-3] + "ccc"


def age_flag(table_path, seconds=60):
    """Makes the flag file of `table_path`, where there is one, look as a
    flag file left that many seconds ago does: what a person finds who
    comes to a table whose run was killed (a mend takes over only a flag
    file that has stayed longer than a run takes)."""
    flag = flag_path(table_path)
    if os.path.exists(flag):
        then = time.time() - seconds
        os.utime(flag, (then, then))


def run_transfers(table):
    """The transfers that a run that applies makes (its bytes `table`), in
    order, as (what, offset, length): the first read (no more than the
    file holds), the region's read where the first did not hold it, the
    undo file's write and close for a region that may tear, the three
    writes, and the close last (a transfer to the fault hook)."""
    header_length = table[8] | table[9] << 8
    region = header_length - 17
    transfers = [("read", 0, min(FIRST_READ, len(table)))]
    if 16 + region > FIRST_READ:
        transfers.append(("read", 16, region))
    if region_may_tear(table):
        transfers += [(UNDO_WRITE, 0, header_length - 1),
                      (UNDO_CLOSE, None, 0)]
    return transfers + [(VERSION_WRITE, 0, 1), (STATE_WRITE, 12, 1),
                        (REGION_WRITE, 16, region), (CLOSE, None, 0)]


def transfer_number(table, point):
    """The number, counted from 1, of the transfer at `point` of a run on
    `table`; past the close for "end" (a fault there strikes nothing)."""
    names = [what for what, _, _ in run_transfers(table)] + ["end"]
    return names.index(point) + 1


def reads_of_run(table):
    return sum(what == "read" for what, _, _ in run_transfers(table))


def sealed_form(plain):
    """The sealed bytes of an open table, worked out here independently."""
    header_length = plain[8] | plain[9] << 8
    n = header_length - 17
    out = bytearray(plain)
    out[0] = (plain[0] + 1) % 256
    out[12] = 1
    region = plain[16:16 + n]
    scrambled = bytearray(n)
    for i in range(n):
        scrambled[n - 1 - i] = (region[i] + i * SCRAMBLE_STEP) % 256
    out[16:16 + n] = scrambled
    return bytes(out)


def others_may_enter(folder):
    """Whether every folder on the way to `folder` lets other users pass
    through (the execute bit for others)."""
    folder = os.path.realpath(folder)
    while True:
        try:
            if not os.stat(folder).st_mode & stat.S_IXOTH:
                return False
        except OSError:
            return False
        if folder == os.path.dirname(folder):
            return True
        folder = os.path.dirname(folder)


def shared_temp_root():
    """The folder in which the tests make their temporary folders. As root
    some runs drop to nobody (unprivileged_program), which must reach the
    tables and its own copy of the program: a TMPDIR that other users may
    not enter (mode 0700, as many users and CI systems set it) gives way
    to the first of /tmp and /var/tmp that they may. A user who is not
    root runs every test as itself, in TMPDIR as it is."""
    own = tempfile.gettempdir()
    if os.geteuid() != 0 or others_may_enter(own):
        return own
    for folder in ("/tmp", "/var/tmp"):
        if os.path.isdir(folder) and others_may_enter(folder):
            return folder
    return own


TEMP_ROOT = shared_temp_root()


FAULTFS = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "faultfs.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's python3-fusepy is for


def why_no_faultfs():
    """None when the tests' FUSE file system can be mounted here, else one
    line saying why."""
    if os.geteuid() != 0:
        return "mounting the tests' FUSE file system needs root"
    if not os.path.exists("/dev/fuse"):
        return "no FUSE here (/dev/fuse is missing)"
    found = subprocess.run([SYSTEM_PYTHON, "-c", "import fusepy"],
                           capture_output=True)
    if found.returncode != 0:
        return "no python3-fusepy (apt-get install python3-fusepy)"
    return None


def mounted(path):
    with open("/proc/mounts") as mounts:
        return any(line.split()[1] == path for line in mounts)


class FaultFs:
    """A mount of the tests' FUSE file system (faultfs.py): `source` passed
    through at `mount`, its faults chosen by the file `control`."""

    def __init__(self, root):
        self.root = root
        self.source = os.path.join(root, "source")
        self.mount = os.path.join(root, "mount")
        self.control = os.path.join(root, "control")
        self.server = None
        self.log = None


def start_faultfs():
    """Mounts the tests' FUSE file system over a new temporary folder and
    waits until it is mounted; stop_faultfs ends it."""
    mount = FaultFs(tempfile.mkdtemp(prefix="dbfseal-faultfs-"))
    os.mkdir(mount.source)
    os.mkdir(mount.mount)
    os.chmod(mount.source, 0o777)
    mount.log = open(os.path.join(mount.root, "faultfs.log"), "wb")
    mount.server = subprocess.Popen(
        [SYSTEM_PYTHON, FAULTFS, mount.source, mount.mount, mount.control],
        stdin=subprocess.DEVNULL, stdout=mount.log, stderr=subprocess.STDOUT,
        start_new_session=True)
    deadline = time.monotonic() + 15
    while not mounted(mount.mount):
        if time.monotonic() > deadline or mount.server.poll() is not None:
            stop_faultfs(mount)
            raise RuntimeError("faultfs did not mount")
        time.sleep(0.05)
    return mount


def stop_faultfs(mount):
    """Unmounts the file system, stops its server by its process and
    deletes its folder."""
    if mounted(mount.mount):
        subprocess.run(["umount", mount.mount])
    if mount.server.poll() is None:
        mount.server.terminate()
        try:
            mount.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            mount.server.kill()
            mount.server.wait()
    if mounted(mount.mount):
        subprocess.run(["umount", "-l", mount.mount])
    mount.log.close()
    shutil.rmtree(mount.root, ignore_errors=True)


class FaultFsClass:
    """For a test class whose tests run on the tests' FUSE file system,
    mounted once for the class (`cls.faultfs`), or skipped saying why it
    cannot be here."""

    @classmethod
    def setUpClass(cls):
        why = why_no_faultfs()
        if why:
            raise unittest.SkipTest(why)
        cls.faultfs = start_faultfs()

    @classmethod
    def tearDownClass(cls):
        stop_faultfs(cls.faultfs)


class TableTest(unittest.TestCase):
    """A fresh temporary directory for each test, and helpers over it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dbfseal-e2e-", dir=TEMP_ROOT)
        os.chmod(self.dir, 0o777)  # the unprivileged runs write here too

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o777)
        shutil.rmtree(self.dir, ignore_errors=True)

    def clear_beside(self, path):
        """Deletes the flag file and the undo file of the table at `path`,
        in any case of their letters (a Windows run makes them as spelled),
        where a case, or one before it, left them."""
        for beside in (flag_path(path), undo_path(path)):
            for found in self.spelled_any_case(beside):
                os.unlink(found)

    def spelled_any_case(self, path):
        """The files whose path is `path` but for the case of the letters
        of its name."""
        folder = os.path.dirname(path)
        return [os.path.join(folder, name) for name in os.listdir(folder)
                if name.lower() == os.path.basename(path).lower()]

    def host(self, *parts):
        return os.path.join(self.dir, *parts)

    def small_tmpfs(self, name, size):
        """A tmpfs of `size` (as mount takes it) mounted at the folder
        `name`, unmounted when the test ends; skipped where not root."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        folder = self.host(name)
        os.mkdir(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o",
                        "size=%s,mode=0777" % size, "tmpfs", folder],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", folder])
        return folder

    def fill_but(self, folder, room):
        """Fills `folder`'s file system with FILLER up to `room` bytes."""
        free = os.statvfs(folder)
        self.write(os.path.join(os.path.basename(folder), "FILLER"),
                   b"\0" * (free.f_bavail * free.f_frsize - room))

    def write(self, name, data):
        path = self.host(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def run_on(self, path, *arguments, program=None, **options):
        program = program or PROGRAM
        return program.run([program.table_path(path)] + list(arguments),
                           **options)

    def run_in_crowd(self, path, code):
        """One of many runs at once. Under wine, with many processes
        starting at once, the loader now and then hangs or ends a process
        with status 1 and no output of the program's (wine_failed), which
        dbfseal never does (status 1 always shows its message): such a
        start is made again, and said."""
        for _ in range(3):
            try:
                # Generous: on a machine with few cores a run may wait long
                # for its turn among many.
                outcome = self.run_on(path, code, timeout=300)
            except subprocess.TimeoutExpired:
                if not PROGRAM.windows:
                    raise
                print("\nwine: a start hung; starting again", file=sys.stderr)
                continue
            if not (PROGRAM.windows and wine_failed(outcome)):
                return outcome
            print("\nwine: a start failed; starting again", file=sys.stderr)
        self.fail("wine could not start the program three times")

    def assert_quiet_end(self, outcome, status):
        self.assertEqual(outcome.status, status)
        self.assertEqual(outcome.stdout, b"")
        self.assertEqual(outcome.stderr, b"")
        self.assertLess(outcome.seconds, NO_PAUSE_BELOW)

    def assert_one_pause(self, seconds):
        """A run that paused once: about 3 s, not none and not two."""
        self.assertGreaterEqual(seconds, PAUSE_AT_LEAST)
        self.assertLess(seconds, PAUSE_AT_MOST)

    def assert_no_flag(self):
        self.assertEqual([n for n in os.listdir(self.dir) if ".ccc" in n], [])

    def assert_waits_without_spinning(self, path, plain, flag, program=None):
        """A run held off by `flag` (host path) for 2 s uses well under a
        quarter of that in processor time (one that spins uses all of it),
        then goes in soon after the deletion and seals the table. Wide
        margins, not a speed."""
        program = program or PROGRAM
        process = program.start([program.table_path(path), SEAL],
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        began = time.monotonic()
        time.sleep(2.0)
        self.assertIsNone(process.poll(), "the run must wait")
        os.unlink(flag)
        deleted = time.monotonic()
        _, status, usage = os.wait4(process.pid, 0)
        ended = time.monotonic()
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(process.returncode, DONE)
        self.assertEqual(self.read(path), sealed_form(plain))
        processor = usage.ru_utime + usage.ru_stime
        self.assertLess(processor, (ended - began) / 4, "the waiting run spins")
        self.assertLess(ended - deleted, 1.0)

    def assert_waits_then_goes_on(self, path, plain, release, program=None,
                                  code=SEAL):
        program = program or PROGRAM
        process = program.start([program.table_path(path), code])
        time.sleep(1.5)
        self.assertIsNone(process.poll(), "the run must wait for the flag")
        self.assertEqual(self.read(path), plain)
        release()
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout, stderr), (DONE, b"", b""))
        self.assertEqual(self.read(path),
                         sealed_form(plain) if code == SEAL else plain)
        self.assert_no_flag()


NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
UNPRIVILEGED = {}  # the program as the unprivileged user runs it


def unprivileged_program(test):
    """The program as a user that file permissions apply to runs it. Root
    may open a file without write bits for writing (under wine too), so as
    root the run goes through setpriv as nobody, on a copy of the program
    that nobody can reach, under wine with a wine prefix of nobody's own;
    without setpriv the test is skipped."""
    if os.geteuid() != 0:
        return PROGRAM
    if shutil.which("setpriv") is None:
        test.skipTest("running as root without setpriv")
    if not others_may_enter(TEMP_ROOT):
        test.skipTest("no temporary folder that other users may enter")
    if not UNPRIVILEGED:
        home = tempfile.mkdtemp(prefix="dbfseal-e2e-nobody-", dir=TEMP_ROOT)
        os.chmod(home, 0o755)
        program = shutil.copy(PROGRAM.path, home)
        helper = shutil.copy(PROGRAM.helper, home) if PROGRAM.helper else None
        owned = [home] + [os.path.join(home, name) for name in ("prefix",
                                                                "tmp")]
        for path in owned:
            os.makedirs(path, exist_ok=True)
            os.chown(path, 65534, 65534)
        prefix = NOBODY
        if PROGRAM.windows:
            # Wine makes its server's folder in TMPDIR: the user's own may
            # be one that nobody may enter.
            prefix += ("env", "HOME=" + home,
                       "WINEPREFIX=" + os.path.join(home, "prefix"),
                       "TMPDIR=" + os.path.join(home, "tmp"))
        # Runs start in the copy's folder: the user may not be able to
        # enter the one the tests were started from.
        UNPRIVILEGED.update(home=home, program=Program(
            program, PROGRAM.emulator, helper, prefix, directory=home))
        if PROGRAM.windows:
            start_wine_server(UNPRIVILEGED["program"])
    return UNPRIVILEGED["program"]


QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL)


def wine_server_command(program, flag):
    server = os.path.join(os.path.dirname(program.emulator), "wineserver")
    return list(program.prefix) + [server, flag]


def start_wine_server(program):
    """Sets the wine prefix up in full before the first case: a new prefix
    is made by wineboot, whose helpers go on for a while after it returns,
    and a run that starts meanwhile may wait on them. So wineboot runs to
    its end, then every process of the prefix (wineserver -w waits for the
    server to go). Then a server of its own is started: one started by the
    first run would inherit that run's standard output and keep its pipe
    open after the run has ended. Last a first run of the helper."""
    emulator = list(program.prefix) + [program.emulator]
    subprocess.run(emulator + ["wineboot", "--init"], cwd=program.directory,
                   timeout=600, **QUIET)
    try:
        subprocess.run(wine_server_command(program, "-w"),
                       cwd=program.directory, timeout=120, **QUIET)
    except subprocess.TimeoutExpired:
        pass  # a persistent server of another driver: it is kept
    subprocess.run(wine_server_command(program, "-p"), cwd=program.directory,
                   **QUIET)
    subprocess.run(program.helper_command(), cwd=program.directory,
                   timeout=300, **QUIET)


def stop_wine_servers():
    subprocess.run(wine_server_command(PROGRAM, "-k"), **QUIET)
    if UNPRIVILEGED:
        nobody = UNPRIVILEGED["program"]
        subprocess.run(wine_server_command(nobody, "-k"),
                       cwd=nobody.directory, **QUIET)


def remove_unprivileged_copy():
    if UNPRIVILEGED:
        shutil.rmtree(UNPRIVILEGED["home"], ignore_errors=True)


def shown_on_terminal(received):
    """The message bytes a terminal received. Under wine the console
    draws them itself: its escape sequences are dropped, and its text, the
    console code page 437 in UTF-8, is turned back into the bytes."""
    if not PROGRAM.windows:
        return received
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "",
                  received.decode("utf-8", "replace"))
    try:
        return text.encode("cp437")
    except UnicodeEncodeError:
        return received


def take_program_option(option):
    """Takes `option PATH` out of the command line and returns the program
    at PATH, started as the program under test is (the same emulator and
    helper): for the drivers of the inspector and the mend tool."""
    arguments = sys.argv[1:]
    index = arguments.index(option)
    path = arguments[index + 1]
    del arguments[index:index + 2]
    sys.argv[1:] = arguments
    options = {a: arguments[i + 1] for i, a in enumerate(arguments[:-1])
               if a in ("--emulator", "--helper")}
    return Program(path, options.get("--emulator"), options.get("--helper"))


def main(module="__main__"):
    """Runs the tests of `module` against the program the options name."""
    global PROGRAM, FAULTY
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator")
    parser.add_argument("--helper")
    parser.add_argument("--faulty")
    options, rest = parser.parse_known_args()
    PROGRAM = Program(options.program, options.emulator, options.helper)
    if options.faulty:
        FAULTY = options.faulty
    if PROGRAM.windows:
        start_wine_server(PROGRAM)
    try:
        passed = run_cases(module, [sys.argv[0]] + rest)
        if WINE_RESTARTS:
            print("wine: %d runs that wine failed were started again"
                  % len(WINE_RESTARTS), file=sys.stderr)
    finally:
        if PROGRAM.windows:
            stop_wine_servers()
        remove_unprivileged_copy()
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
