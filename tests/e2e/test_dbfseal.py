#!/usr/bin/env python3
"""End-to-end tests of dbfseal: the built program, run on real tables in a
fresh temporary directory, judged by the exact bytes of the table, standard
output and standard error, and the exit status.

  test_dbfseal.py --program build/release/dbfseal
  test_dbfseal.py --program build/windows/dbfseal.exe --emulator wine64

With --emulator the program is a Windows console program: table paths are
given in Windows form (Z: stands for the Linux root) and every run goes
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
 HALF_WRITTEN) = range(8)

# A run that pauses takes at least this long; one that does not, less than
# NO_PAUSE_BELOW. Both margins are generous: these are not speed checks.
PAUSE_AT_LEAST = 2.9
NO_PAUSE_BELOW = 2.5

PROGRAM = None  # set in main()
JAPANESE_LOCALE = "ja_JP.utf8" in subprocess.run(
    ["locale", "-a"], capture_output=True, text=True).stdout
FAULTY = None  # the program with the fault hook compiled in, if built


class Outcome:
    def __init__(self, status, stdout, stderr, seconds):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds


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
            return subprocess.Popen(
                list(self.prefix) + [self.path] + list(arguments), **popen)
        if raw is None:
            # wine builds the command line from the argument list itself.
            return subprocess.Popen(
                list(self.prefix) + [self.emulator, self.path] +
                list(arguments), **popen)
        program = self.table_path(self.path)
        popen["env"]["DBFSEAL_COMMAND_LINE"] = (
            quote_windows(program) + (" " + raw if raw else ""))
        return subprocess.Popen(self.helper_command("run", program), **popen)

    def run(self, arguments, raw=None, timeout=60):
        return self.finish(lambda: self.start(arguments, raw), timeout)

    def finish(self, start, timeout=60):
        """Runs the process that `start` starts to its end. Under wine a
        start now and then hangs in wine's own loader before the program
        runs: such a run is shown with wine's processes and started once
        more (counted in WINE_RESTARTS); a second hang is the program's own
        and fails."""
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
            return Outcome(process.returncode, stdout, stderr,
                           time.monotonic() - began)

    def helper_command(self, *arguments):
        return list(self.prefix) + [self.emulator, self.helper] + list(arguments)


WINE_RESTARTS = []  # the timeouts of runs that hung once under wine


def show_wine_processes(timeout):
    listing = subprocess.run(["ps", "-eo", "pid,ppid,stat,etime,args"],
                             capture_output=True, text=True).stdout
    wine = [line for line in listing.splitlines()
            if "wine" in line.lower() or ".exe" in line.lower()]
    print("\nwine: a run did not end within %d s; starting it again. Wine's "
          "processes:\n  %s" % (timeout, "\n  ".join(wine)), file=sys.stderr)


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


class TableTest(unittest.TestCase):
    """A fresh temporary directory for each test, and helpers over it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dbfseal-e2e-")
        os.chmod(self.dir, 0o777)  # the unprivileged runs write here too

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o777)
        shutil.rmtree(self.dir, ignore_errors=True)

    def host(self, *parts):
        return os.path.join(self.dir, *parts)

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
        with status 1 and no output, which dbfseal never does (status 1
        always shows its message): such a start is made again, and said."""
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
            launcher_failed = (outcome.status == NOT_OPENED and
                               outcome.stdout == b"" and outcome.stderr == b"")
            if not (PROGRAM.windows and launcher_failed):
                return outcome
            print("\nwine: a start failed; starting again", file=sys.stderr)
        self.fail("wine could not start the program three times")

    def assert_quiet_end(self, outcome, status):
        self.assertEqual(outcome.status, status)
        self.assertEqual(outcome.stdout, b"")
        self.assertEqual(outcome.stderr, b"")
        self.assertLess(outcome.seconds, NO_PAUSE_BELOW)

    def assert_no_flag(self):
        self.assertEqual([n for n in os.listdir(self.dir) if ".ccc" in n], [])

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


class SealTest(TableTest):

    def test_seal_then_unseal_gives_back_every_byte(self):
        cases = [  # header length, version, file size
            (321, 3, None),     # 0x41 0x01: region 16..319, terminator kept
            (161, 0x83, None),  # a dBASE III table with memo, four fields
            (18, 3, None),      # region of one byte, written back unchanged
            (32768, 3, None),   # high bit set: 32768, not negative
            (65535, 0x30, None),
            (321, 255, None),   # the version byte wraps to 0
            (321, 3, 320),      # the file ends right after the region
        ]
        for header_length, version, size in cases:
            with self.subTest(header_length=header_length, version=version,
                              size=size):
                plain = make_table(header_length, version, size=size)
                path = self.write("T.DBF", plain)
                outcome = self.run_on(path, SEAL)
                self.assert_quiet_end(outcome, DONE)
                sealed = self.read(path)
                self.assertEqual(sealed, sealed_form(plain))
                self.assertEqual(sealed[0], (version + 1) % 256)
                self.assertEqual(sealed[12], 1)
                self.assertEqual(len(sealed), len(plain))
                self.assertEqual(sealed[header_length - 1:],
                                 plain[header_length - 1:])
                self.assert_no_flag()
                outcome = self.run_on(path, UNSEAL)
                self.assert_quiet_end(outcome, DONE)
                self.assertEqual(self.read(path), plain)
                self.assert_no_flag()

    def test_sample_table_round_trip(self):
        sample = os.path.join(PROGRAM.here, "..", "..", "examples",
                              "clients.dbf")
        plain = self.read(sample)
        path = self.write("CLIENTS.DBF", plain)
        self.assert_quiet_end(self.run_on(path, SEAL), DONE)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assert_quiet_end(self.run_on(path, UNSEAL), DONE)
        self.assertEqual(self.read(path), plain)

    def test_unsealing_version_zero_gives_255(self):
        plain = make_table(321, version=255)
        path = self.write("T.DBF", sealed_form(plain))
        self.assertEqual(self.read(path)[0], 0)
        self.assert_quiet_end(self.run_on(path, UNSEAL), DONE)
        self.assertEqual(self.read(path), plain)

    def test_operation_code_text(self):
        applies = ["120", "+120", "0120", "120abc", " 120", "4294967416",
                   "120 extra"]
        changes_nothing = ["-120", "abc", "", "+ 120", "0", "121", "119",
                           "4294967415"]
        for text in applies + changes_nothing:
            with self.subTest(code=text):
                plain = make_table(321)
                path = self.write("T.DBF", plain)
                outcome = self.run_on(path, text)
                self.assert_quiet_end(outcome, DONE)
                expected = sealed_form(plain) if text in applies else plain
                self.assertEqual(self.read(path), expected)
                self.assert_no_flag()
        for text in ["119", "+119", "4294967415", "119xyz"]:
            with self.subTest(code=text, sealed=True):
                plain = make_table(321)
                path = self.write("T.DBF", sealed_form(plain))
                self.assert_quiet_end(self.run_on(path, text), DONE)
                self.assertEqual(self.read(path), plain)

    def test_wrong_state_or_code_changes_nothing(self):
        cases = [  # state byte, operation code
            (1, SEAL), (0, UNSEAL), (2, SEAL), (2, UNSEAL), (255, UNSEAL),
            (0, "0"), (1, "-119"),
        ]
        for state, code in cases:
            with self.subTest(state=state, code=code):
                table = make_table(321, state=state)
                path = self.write("T.DBF", table)
                before = os.stat(path).st_mtime_ns
                self.assert_quiet_end(self.run_on(path, code), DONE)
                self.assertEqual(self.read(path), table)
                self.assertEqual(os.stat(path).st_mtime_ns, before)
                self.assert_no_flag()

    def test_further_arguments_change_nothing(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        outcome = self.run_on(path, SEAL, UNSEAL, "whatever", "*")
        self.assert_quiet_end(outcome, DONE)
        self.assertEqual(self.read(path), sealed_form(plain))

    def test_path_with_blanks_and_wildcard_characters(self):
        names = ["MY DATA/T 1.DBF", "a%sb/T%d.DBF"]
        if not PROGRAM.windows:  # not valid in a Windows file name
            names.append("q?/T*.DBF")
        for name in names:
            with self.subTest(name=name):
                plain = make_table(321)
                path = self.write(name, plain)
                self.assert_quiet_end(self.run_on(path, SEAL), DONE)
                self.assertEqual(self.read(path), sealed_form(plain))


class DamagedTableTest(TableTest):

    def test_short_or_damaged_files_are_never_written(self):
        cases = [  # description, bytes, operation code
            ("empty file", b"", SEAL),
            ("ends in the version byte", b"\x03", SEAL),
            ("ends in the header length", make_table(321, size=9), SEAL),
            ("header length below 17", make_table(16), SEAL),
            ("header length 0", make_table(0, size=64), UNSEAL),
            ("ends before the state byte", make_table(40, size=12), SEAL),
            ("ends inside the region", make_table(321, size=200), SEAL),
            ("ends one byte short of the region", make_table(321, size=318),
             SEAL),
            ("sealed, ends inside the region",
             sealed_form(make_table(321))[:100], UNSEAL),
        ]
        for description, table, code in cases:
            with self.subTest(description):
                path = self.write("T.DBF", table)
                self.assert_quiet_end(self.run_on(path, code), DAMAGED)
                self.assertEqual(self.read(path), table)
                self.assert_no_flag()

    def test_header_length_17_is_the_no_memory_end_for_every_code(self):
        for code in [SEAL, UNSEAL, "0"]:
            with self.subTest(code=code):
                table = make_table(17, state=1 if code == UNSEAL else 0)
                path = self.write("T.DBF", table)
                outcome = self.run_on(path, code)
                self.assertEqual(outcome.status, NO_MEMORY_END)
                self.assertEqual(outcome.stdout, NO_MEMORY)
                self.assertEqual(outcome.stderr, b"")
                self.assertGreaterEqual(outcome.seconds, PAUSE_AT_LEAST)
                self.assertEqual(self.read(path), table)
                self.assert_no_flag()


class OpenFailureTest(TableTest):

    def test_missing_table_is_reported_with_its_path(self):
        names = ["NONE.DBF", "no dir/T.DBF", "50% off/%s.DBF",
                 "/".join(["d" * 60] * 4) + "/" + "T" * 50 + ".DBF"]
        for name in names:
            with self.subTest(name=name[:20]):
                table_path = PROGRAM.table_path(self.host(name))
                outcome = self.run_on(self.host(name), SEAL)
                self.assertEqual(outcome.status, NOT_OPENED)
                self.assertEqual(outcome.stdout,
                                 TABLE_NOT_OPENED + table_path.encode())
                self.assertEqual(outcome.stderr, b"")
                self.assertLess(outcome.seconds, NO_PAUSE_BELOW)
                self.assertFalse(os.path.exists(self.host(name)))
                self.assert_no_flag()

    def test_line_feed_in_the_path_goes_out_as_crlf(self):
        if PROGRAM.windows:
            self.skipTest("no line feed in a Windows file name")
        table_path = self.host("two\nlines", "T.DBF")
        outcome = self.run_on(table_path, SEAL)
        self.assertEqual(outcome.status, NOT_OPENED)
        self.assertEqual(outcome.stdout, TABLE_NOT_OPENED +
                         table_path.replace("\n", "\r\n").encode())

    def test_long_path_is_shown_whole(self):
        name = "/".join(["p" * 70] * 4)
        table_path = PROGRAM.table_path(self.host(name))
        outcome = self.run_on(self.host(name), SEAL)
        self.assertEqual(outcome.status, NOT_OPENED)
        self.assertGreater(len(table_path), 300)
        self.assertEqual(len(outcome.stdout), 31 + len(table_path))
        self.assertTrue(outcome.stdout.endswith(table_path.encode()))

    def test_directory_is_refused_without_a_word(self):
        os.mkdir(self.host("DIR.DBF"))
        self.assert_quiet_end(self.run_on(self.host("DIR.DBF"), SEAL), DENIED)
        self.assertTrue(os.path.isdir(self.host("DIR.DBF")))
        self.assert_no_flag()

    def test_special_files_are_refused_like_a_directory(self):
        if PROGRAM.windows:
            self.skipTest("FIFOs and devices are POSIX entries")
        os.mkfifo(self.host("FIFO.DBF"))
        os.symlink("/dev/null", self.host("NULL.DBF"))
        for name in ["FIFO.DBF", "NULL.DBF"]:
            with self.subTest(name=name):
                outcome = self.run_on(self.host(name), SEAL, timeout=10)
                self.assert_quiet_end(outcome, DENIED)
                self.assert_no_flag()

    def test_read_only_table_is_refused_without_a_word(self):
        plain = make_table(321)
        path = self.write("RO.DBF", plain)
        if PROGRAM.windows:
            subprocess.run(PROGRAM.helper_command(
                "attrib", PROGRAM.table_path(path), "r"), check=True, **QUIET)
        else:
            os.chmod(path, 0o444)
        self.assertEqual(os.stat(path).st_mode & 0o222, 0)
        nobody = unprivileged_program(self)
        for code in [SEAL, UNSEAL, "0"]:
            with self.subTest(code=code):
                outcome = self.run_on(path, code, program=nobody)
                self.assert_quiet_end(outcome, DENIED)
                self.assertEqual(self.read(path), plain)
                self.assert_no_flag()


    def test_read_only_table_is_refused_for_root_too(self):
        if os.geteuid() != 0:
            self.skipTest("not running as root")
        plain = make_table(321)
        path = self.write("RO.DBF", plain)
        os.chmod(path, 0o444)
        for code in [SEAL, "0"]:
            with self.subTest(code=code):
                self.assert_quiet_end(self.run_on(path, code), DENIED)
                self.assertEqual(self.read(path), plain)
                self.assert_no_flag()
        # Any write bit leaves the decision to the system.
        os.chmod(path, 0o244)
        self.assert_quiet_end(self.run_on(path, SEAL), DONE)
        self.assertEqual(self.read(path), sealed_form(plain))


class ClosedOutputTest(TableTest):
    """Standard output a pipe whose reader has gone: each message is lost,
    and the run ends as it would have, flag file given back."""

    def run_with_closed_pipe(self, path, code):
        def start():
            reader, writer = os.pipe()
            os.close(reader)
            try:
                return PROGRAM.start([PROGRAM.table_path(path), code],
                                     stdout=writer)
            finally:
                os.close(writer)
        outcome = PROGRAM.finish(start)
        return outcome.status, outcome.stderr

    def test_each_message_is_lost_and_the_run_ends_as_it_would_have(self):
        cases = [  # description, table name, its bytes, status
            ("cannot open", "NONE.DBF", None, NOT_OPENED),
            ("no memory", "T.DBF", make_table(17), NO_MEMORY_END),
            ("flag not deleted", "V1.DIR/TABLE", make_table(321), FLAG_STAYED),
        ]
        if not PROGRAM.windows:  # such a path is too long for Windows
            long_folder = "/".join(["p" * 70] * 7)
            os.makedirs(self.host(long_folder))
            self.assertGreater(
                len(TABLE_NOT_OPENED) + len(self.host(long_folder)), 512)
            cases.append(("cannot open, over 512 bytes",
                          long_folder + "/T.DBF", None, NOT_OPENED))
        for description, name, table, status in cases:
            with self.subTest(description):
                path = self.host(name)
                if table is not None:
                    self.write(name, table)
                self.assertEqual(self.run_with_closed_pipe(path, SEAL),
                                 (status, b""))
                folder = os.path.dirname(path)
                self.assertEqual([n for n in os.listdir(folder)
                                  if ".ccc" in n], [])
                # The flag file is free: the next run on the table goes in.
                plain = make_table(321)
                self.write(name, plain)
                outcome = self.run_on(path, SEAL, timeout=30)
                self.assertIn(outcome.status, [DONE, FLAG_STAYED])
                self.assertEqual(self.read(path), sealed_form(plain))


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
    if not UNPRIVILEGED:
        home = tempfile.mkdtemp(prefix="dbfseal-e2e-nobody-")
        os.chmod(home, 0o755)
        program = shutil.copy(PROGRAM.path, home)
        helper = shutil.copy(PROGRAM.helper, home) if PROGRAM.helper else None
        os.mkdir(os.path.join(home, "prefix"))
        for path in [home, os.path.join(home, "prefix")]:
            os.chown(path, 65534, 65534)
        prefix = NOBODY
        if PROGRAM.windows:
            prefix += ("env", "HOME=" + home,
                       "WINEPREFIX=" + os.path.join(home, "prefix"))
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


class UsageTest(TableTest):

    def test_too_few_arguments_touch_nothing(self):
        path = self.write("T.DBF", make_table(321))
        for arguments in [[], [PROGRAM.table_path(path)]]:
            with self.subTest(count=len(arguments)):
                outcome = PROGRAM.run(arguments)
                self.assertEqual(outcome.status, USAGE)
                self.assertEqual(outcome.stdout, b"")
                self.assertTrue(outcome.stderr.startswith(b"usage: dbfseal"))
                self.assertEqual(outcome.stderr.count(b"\n"), 1)
                self.assertEqual(self.read(path), make_table(321))
                self.assert_no_flag()

    def assert_refused_as_own_flag(self, path, table_path=None):
        table = self.read(path)
        table_path = table_path or PROGRAM.table_path(path)
        outcome = PROGRAM.run([table_path, SEAL], timeout=30)
        self.assertEqual(outcome.status, USAGE)
        self.assertEqual(outcome.stdout, b"")
        self.assertEqual(outcome.stderr.count(b"\n"), 1)
        self.assertIn(table_path.encode(), outcome.stderr)
        self.assertEqual(self.read(path), table)

    def test_table_that_is_its_own_flag_is_refused(self):
        # Natively the folder decides: this one tells T.CCC from T.ccc, so
        # only the very name of the flag file is refused.
        refused = ["T.ccc", "T.cccX"]
        sealed = [] if PROGRAM.windows else ["T.CCC", "T.cCcX"]
        if PROGRAM.windows:
            refused += ["T.CCC", "T.cCcX"]
        for name in refused:
            with self.subTest(name=name):
                path = self.write(name, make_table(321))
                self.assert_refused_as_own_flag(path)
                os.unlink(path)
        for name in sealed:
            with self.subTest(name=name):
                plain = make_table(321)
                path = self.write(name, plain)
                self.assert_quiet_end(self.run_on(path, SEAL), DONE)
                self.assertEqual(self.read(path), sealed_form(plain))
                self.assert_no_flag()
                os.unlink(path)

    def test_own_flag_under_other_spellings_of_the_path(self):
        if not PROGRAM.windows:
            self.skipTest("Windows path forms")
        path = self.write("Q.ccc", make_table(321))
        table = PROGRAM.table_path(path)
        for table_path in ["\\\\?\\" + table, table.upper(),
                           "\\\\?\\" + table[:-3] + "CCC"]:
            with self.subTest(table_path=table_path):
                self.assert_refused_as_own_flag(path, table_path)
        # The same form of a path whose flag is another file goes on.
        os.unlink(path)
        plain = make_table(321)
        other = self.write("Q.DBF", plain)
        outcome = PROGRAM.run(["\\\\?\\" + PROGRAM.table_path(other), SEAL])
        self.assert_quiet_end(outcome, DONE)
        self.assertEqual(self.read(other), sealed_form(plain))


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


class CaseFoldingFolderTest(TableTest):
    """A FAT image mounted through FUSE: a folder that folds case, and that
    shows one file under two spellings with two inode numbers."""

    def setUp(self):
        if PROGRAM.windows:
            self.skipTest("the Windows build takes every name as folding")
        missing = [tool for tool in ["mkfs.vfat", "fusefat", "fusermount3"]
                   if shutil.which(tool) is None]
        if missing:
            self.skipTest("no " + ", ".join(missing))
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            self.skipTest("FUSE needs root and /dev/fuse here")
        super().setUp()
        image, self.mount = self.host("fat.img"), self.host("fat")
        os.mkdir(self.mount)
        subprocess.run(["mkfs.vfat", "-C", image, "4096"], check=True, **QUIET)
        # -f keeps it in the foreground, so that it is stopped by its id.
        self.fusefat = subprocess.Popen(
            ["fusefat", "-f", "-o", "rw+", image, self.mount], **QUIET)
        deadline = time.monotonic() + 10
        while not self.mounted() and time.monotonic() < deadline:
            time.sleep(0.05)
        if not self.mounted():
            self.skipTest("fusefat did not mount the image")

    def tearDown(self):
        self.unmount()
        super().tearDown()

    def mounted(self):
        with open("/proc/mounts") as mounts:
            return any(line.split()[1] == self.mount for line in mounts)

    def unmount(self):
        if self.mounted():
            subprocess.run(["fusermount3", "-u", self.mount], **QUIET)
        self.fusefat.terminate()
        try:
            self.fusefat.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fusefat.kill()
            self.fusefat.wait()

    def test_table_named_like_its_flag_is_refused_where_case_folds(self):
        path = os.path.join(self.mount, "T.CCC")
        with open(path, "wb") as f:
            f.write(make_table(321))
        self.assertNotEqual(os.stat(path).st_ino,
                            os.stat(os.path.join(self.mount, "T.ccc")).st_ino)
        UsageTest.assert_refused_as_own_flag(self, path)
        os.unlink(path)
        # A table with another name goes in and gives its flag file back.
        # (Its bytes are not judged: fusefat puts a write that follows a
        # read on the same open file at the wrong offset.)
        table = os.path.join(self.mount, "T.DBF")
        with open(table, "wb") as f:
            f.write(make_table(321))
        self.assert_quiet_end(self.run_on(table, "0"), DONE)
        self.assertEqual(os.listdir(self.mount), ["T.DBF"])


class MessageTest(TableTest):
    """Standard output on a pipe is buffered to the end of the run; on a
    terminal a message is there before the pause that follows it."""

    def start_no_memory_run(self, **popen):
        path = self.write("T.DBF", make_table(17))
        return PROGRAM.start([PROGRAM.table_path(path), SEAL], **popen)

    def test_pipe_receives_the_message_only_at_the_end(self):
        began = time.monotonic()
        process = self.start_no_memory_run()
        readable, _, _ = select.select([process.stdout], [], [], 1.5)
        self.assertEqual(readable, [])
        self.assertIsNone(process.poll())
        stdout, stderr = process.communicate(timeout=30)
        self.assertGreaterEqual(time.monotonic() - began, PAUSE_AT_LEAST)
        self.assertEqual((process.returncode, stdout, stderr),
                         (NO_MEMORY_END, NO_MEMORY, b""))

    def test_file_receives_the_same_bytes(self):
        out_path = self.host("out.txt")
        with open(out_path, "wb") as out:
            process = self.start_no_memory_run(stdout=out)
            process.communicate(timeout=30)
        self.assertEqual(process.returncode, NO_MEMORY_END)
        self.assertEqual(self.read(out_path), NO_MEMORY)

    def test_terminal_receives_the_message_before_the_pause(self):
        import pty
        import termios
        master, slave = pty.openpty()
        # Raw output: the terminal must show the program's own bytes.
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        try:
            process = self.start_no_memory_run(stdout=slave)
            os.close(slave)
            received = b""
            deadline = time.monotonic() + 2.0
            while time.monotonic() < deadline and not (
                    shown_on_terminal(received).endswith(NO_MEMORY)):
                readable, _, _ = select.select([master], [], [], 0.1)
                if readable:
                    received += os.read(master, 1000)
            self.assertEqual(shown_on_terminal(received), NO_MEMORY)
            self.assertIsNone(process.poll(), "the pause follows the message")
            process.communicate(timeout=30)
            self.assertEqual(process.returncode, NO_MEMORY_END)
        finally:
            os.close(master)

    def test_null_device_output_does_not_change_the_run(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        with open(os.devnull, "wb") as null:
            process = PROGRAM.start([PROGRAM.table_path(path), SEAL],
                                    stdout=null)
            process.communicate(timeout=30)
        self.assertEqual(process.returncode, DONE)
        self.assertEqual(self.read(path), sealed_form(plain))


class LockTest(TableTest):

    def start_seal(self, path):
        return PROGRAM.start([PROGRAM.table_path(path), SEAL])

    def test_present_flag_file_holds_the_run_off(self):
        # T.DBT shares the flag file of T.DBF.
        for table, flag_mode in [("T.DBF", 0o644), ("T.DBT", 0o644),
                                 ("T.DBF", 0o444)]:
            with self.subTest(table=table, mode=oct(flag_mode)):
                plain = make_table(321)
                path = self.write(table, plain)
                flag = self.write("T.ccc", b"")
                os.chmod(flag, flag_mode)
                self.assert_waits_then_goes_on(path, plain,
                                               lambda: os.unlink(flag))

    def test_flag_file_of_any_size_counts(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        flag = self.write("T.ccc", b"held by someone else")
        self.assert_waits_then_goes_on(path, plain, lambda: os.unlink(flag))

    def test_directory_at_the_flag_path_does_not_hold_the_run(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        os.mkdir(self.host("T.ccc"))
        outcome = self.run_on(path, SEAL)
        self.assertEqual(outcome.status, FLAG_STAYED)
        self.assertEqual(outcome.stdout, FLAG_NOT_DELETED)
        self.assertGreaterEqual(outcome.seconds, PAUSE_AT_LEAST)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertTrue(os.path.isdir(self.host("T.ccc")))

    def test_missing_flag_directory_gives_flag_not_deleted(self):
        # The last point lies in a directory name: V1.DIR/TABLE has its flag
        # at V1.ccc/TABLE, and there is no such directory.
        plain = make_table(321)
        path = self.write("V1.DIR/TABLE", plain)
        outcome = self.run_on(path, SEAL)
        self.assertEqual(outcome.status, FLAG_STAYED)
        self.assertEqual(outcome.stdout, FLAG_NOT_DELETED)
        self.assertEqual(outcome.stderr, b"")
        self.assertGreaterEqual(outcome.seconds, PAUSE_AT_LEAST)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertFalse(os.path.exists(self.host("V1.ccc")))

    def test_flag_file_is_there_during_the_no_memory_pause(self):
        table = make_table(17)
        path = self.write("T.DBF", table)
        flag = self.host("T.ccc")
        process = self.start_seal(path)
        deadline = time.monotonic() + 2.0
        while not os.path.exists(flag) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(os.path.exists(flag))
        self.assertIsNone(process.poll())
        # Deleted from outside meanwhile: the run says nothing about it.
        os.unlink(flag)
        stdout, _ = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout),
                         (NO_MEMORY_END, NO_MEMORY))
        self.assert_no_flag()

    def test_waiting_run_goes_in_with_notification_off(self):
        if FAULTY is None:
            self.skipTest("no build with the fault hook")
        polling = Program(FAULTY, PROGRAM.emulator, PROGRAM.helper,
                          environment={"DBFSEAL_TEST": "no-notify"})
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        flag = self.write("T.ccc", b"")
        self.assert_waits_then_goes_on(path, plain, lambda: os.unlink(flag),
                                       program=polling)

    def test_flag_replaced_while_the_run_waits_keeps_it_out(self):
        # Each replacement wakes the waiting run (the folder changed), yet
        # a flag file is always there: the run must wait on.
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        flag = self.write("T.ccc", b"")
        process = self.start_seal(path)
        time.sleep(1.0)
        for _ in range(20):
            os.replace(self.write("T.new", b""), flag)
            time.sleep(0.05)
        time.sleep(0.5)
        self.assertIsNone(process.poll(), "the run must wait for the flag")
        self.assertEqual(self.read(path), plain)
        os.unlink(flag)
        stdout, _ = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout), (DONE, b""))
        self.assertEqual(self.read(path), sealed_form(plain))

    def test_any_operation_code_waits_for_the_flag(self):
        table = make_table(321)
        path = self.write("T.DBF", table)
        flag = self.write("T.ccc", b"")
        self.assert_waits_then_goes_on(path, table, lambda: os.unlink(flag),
                                       code="7")

    def start_stalled_run(self, path):
        """A run of the test build that stalls two seconds before its
        second transfer (the region read), holding the flag file, with the
        table open."""
        if FAULTY is None:
            self.skipTest("no build with the fault hook")
        program = Program(FAULTY, PROGRAM.emulator, PROGRAM.helper,
                          environment={"DBFSEAL_FAULT": "2:stall"})
        process = program.start([program.table_path(path), SEAL])
        flag = self.host("T.ccc")
        deadline = time.monotonic() + 20
        while not os.path.exists(flag) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(os.path.exists(flag), "the run took no flag file")
        return process, flag

    def test_flag_file_is_empty_and_plain(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        process, flag = self.start_stalled_run(path)
        self.assertEqual(os.stat(flag).st_size, 0)
        if PROGRAM.windows:
            shown = subprocess.run(
                PROGRAM.helper_command("attributes", PROGRAM.table_path(flag)),
                capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
            # Archive (0x20) or normal (0x80), never read-only, hidden or
            # system.
            self.assertIn(int(shown.stdout, 16), [0x20, 0x80])
        else:
            self.assertNotEqual(os.stat(flag).st_mode & 0o200, 0)
        stdout, _ = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout), (DONE, b""))
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assert_no_flag()

    def test_flag_file_deleted_from_outside_is_reported(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        process, flag = self.start_stalled_run(path)
        os.unlink(flag)
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout, stderr),
                         (FLAG_STAYED, FLAG_NOT_DELETED, b""))
        self.assertEqual(self.read(path), sealed_form(plain))

    def test_every_run_takes_and_gives_back_the_flag(self):
        # Failed opens give the flag back as well, without a report.
        self.run_on(self.host("NONE.DBF"), SEAL)
        self.assert_no_flag()
        table = make_table(321, state=2)
        path = self.write("T.DBF", table)
        self.assert_quiet_end(self.run_on(path, "7"), DONE)
        self.assert_no_flag()

    def test_many_runs_at_once_keep_the_table_whole(self):
        plain = make_table(4000)
        path = self.write("T.DBF", plain)
        other_plain = make_table(500, seed=7)
        other = self.write("T.DBT", other_plain)  # the same flag file
        statuses = []
        lock = threading.Lock()
        runs_each = 25 if not PROGRAM.windows else 8

        def worker(index):
            for k in range(runs_each):
                target = other if (index + k) % 5 == 0 else path
                code = SEAL if (index + k) % 2 == 0 else UNSEAL
                outcome = self.run_in_crowd(target, code)
                with lock:
                    statuses.append(outcome.status)

        threads = [threading.Thread(target=worker, args=(i,))
                   for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(statuses, [DONE] * (16 * runs_each))
        self.assertIn(self.read(path), [plain, sealed_form(plain)])
        self.assertIn(self.read(other),
                      [other_plain, sealed_form(other_plain)])
        self.assert_no_flag()


class FaultTest(TableTest):
    """Every transfer of a run in turn fails or comes up short (the fault
    hook of the test build); nothing may be written after the fault. A fault
    before the first write leaves the table as it was (status 5); from the
    first write on, including a close that reports lost writes, the run
    says the table may be half-written (status 7)."""

    @staticmethod
    def transfers(n):
        """The transfers of a run that applies, in order: offset, length and
        whether it writes; the close last (offset None)."""
        return [(0, 16, False), (16, n, False), (0, 1, True), (12, 1, True),
                (16, n, True), (None, 0, False)]

    def assert_half_written_end(self, outcome, path):
        self.assertEqual(outcome.status, HALF_WRITTEN)
        self.assertEqual(outcome.stdout, b"")
        self.assertEqual(
            outcome.stderr.replace(b"\r\n", b"\n"),
            b"dbfseal: the table may be left half-written: " +
            PROGRAM.table_path(path).encode() +
            b"\ndbfseal: dbfseal-mend TABLE_PATH completes the operation\n")
        self.assertLess(outcome.seconds, NO_PAUSE_BELOW)

    def test_a_fault_at_any_transfer_stops_all_writing(self):
        if FAULTY is None:
            self.skipTest("no build with the fault hook")
        header_length = 321
        n = header_length - 17
        plain = make_table(header_length)
        for before, code in [(plain, SEAL), (sealed_form(plain), UNSEAL)]:
            after = sealed_form(plain) if code == SEAL else plain
            transfers = self.transfers(n)
            for strike in range(1, len(transfers) + 1):
                for kind in ["fail", "short"]:
                    with self.subTest(code=code, transfer=strike, kind=kind):
                        path = self.write("T.DBF", before)
                        program = Program(FAULTY, PROGRAM.emulator,
                                          PROGRAM.helper, environment={
                                              "DBFSEAL_FAULT":
                                              "%d:%s" % (strike, kind)})
                        outcome = self.run_on(path, code, program=program)
                        if strike <= 2:
                            self.assert_quiet_end(outcome, DAMAGED)
                        else:
                            self.assert_half_written_end(outcome, path)
                        self.assert_no_flag()
                        # The writes before the fault went through; a short
                        # write put down the first half of its bytes.
                        expected = bytearray(before)
                        for index, (offset, length, writes) in enumerate(
                                transfers[:strike], start=1):
                            if not writes:
                                continue
                            if index == strike:
                                length = length // 2 if kind == "short" else 0
                            expected[offset:offset + length] = \
                                after[offset:offset + length]
                        self.assertEqual(self.read(path), bytes(expected))
            with self.subTest(code=code, transfer="none"):
                path = self.write("T.DBF", before)
                program = Program(FAULTY, PROGRAM.emulator, PROGRAM.helper,
                                  environment={"DBFSEAL_FAULT": "7:fail"})
                self.assert_quiet_end(self.run_on(path, code, program=program),
                                      DONE)
                self.assertEqual(self.read(path), after)

    def test_a_failed_close_after_no_write_changes_nothing(self):
        # A run that writes nothing (the read of the fixed header, then the
        # close) leaves the table as it was, whatever its close says.
        if FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = make_table(321)
        program = Program(FAULTY, PROGRAM.emulator, PROGRAM.helper,
                          environment={"DBFSEAL_FAULT": "2:fail"})
        for code in [UNSEAL, "7"]:
            with self.subTest(code=code):
                path = self.write("T.DBF", plain)
                self.assert_quiet_end(
                    self.run_on(path, code, program=program), DONE)
                self.assertEqual(self.read(path), plain)
                self.assert_no_flag()


class WindowsTest(TableTest):
    """What only the Windows build has: the raw command line and its
    splitting, share modes, file attributes and the import table."""

    def setUp(self):
        if not PROGRAM.windows:
            self.skipTest("Windows build only")
        super().setUp()

    def helper(self, *arguments, **popen):
        return subprocess.run(PROGRAM.helper_command(*arguments),
                              stdin=subprocess.DEVNULL, timeout=60, **popen)

    def set_attributes(self, path, letters):
        outcome = self.helper("attrib", PROGRAM.table_path(path), letters)
        self.assertEqual(outcome.returncode, 0, "attributes not set")

    def test_raw_command_line_is_split_by_the_programs_rules(self):
        plain = make_table(321)
        path = self.write("MY DATA/T 1.DBF", plain)
        table = PROGRAM.table_path(path)
        cases = [  # raw command line after the program name, applies
            ('"%s" 120' % table, True),
            ('\t "%s"\t\t120  ' % table, True),
            ('"%s" "1"20 ignored' % table, True),
            ('"%s" " 120"' % table, True),
            ('"%s" ""' % table, False),
            ('"%s" "+ 120"' % table, False),
            # Quoted stretches may stand anywhere within an argument.
            (table.replace(" ", '" "') + " 120", True),
        ]
        for raw, applies in cases:
            with self.subTest(raw=raw):
                self.write("MY DATA/T 1.DBF", plain)
                outcome = PROGRAM.run([], raw=raw)
                self.assertEqual(outcome.status, DONE, outcome.stdout)
                self.assertEqual(self.read(path),
                                 sealed_form(plain) if applies else plain)

    def test_doubled_quote_inside_a_quoted_stretch_gives_nothing(self):
        # "a""b" is ab here: the stretch closes and a new one opens (the C
        # runtime would read a quote character).
        plain = make_table(321)
        path = self.write("MY DATA/T1.DBF", plain)
        table = PROGRAM.table_path(path)
        raw = '"%s""%s" 120' % (table[:-5], table[-5:])
        outcome = PROGRAM.run([], raw=raw)
        self.assertEqual(outcome.status, DONE, outcome.stdout)
        self.assertEqual(self.read(path), sealed_form(plain))

    def test_trail_byte_of_a_double_byte_character_is_no_backslash(self):
        # In code page 932 the pair 0x95 0x5C is one character; its second
        # byte must not turn the closing quote into a quote character.
        if not JAPANESE_LOCALE:
            self.skipTest("no ja_JP.UTF-8 locale (locale-gen ja_JP.UTF-8)")
        plain = make_table(321)
        name = "MY DATA/A\u8868"
        path = self.write(name, plain)
        program = Program(PROGRAM.path, PROGRAM.emulator, PROGRAM.helper,
                          environment={"LANG": "ja_JP.UTF-8",
                                       "LC_ALL": "ja_JP.UTF-8"})
        # The blanks after the code are skipped by the splitting; they are
        # there because wine loses one byte of a variable's text for each
        # character that is shorter in the code page than in UTF-8.
        raw = '"%s" 120   ' % program.table_path(path)
        outcome = program.run([], raw=raw)
        self.assertEqual(outcome.status, DONE, outcome.stderr)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assert_no_flag()

    def test_backslash_before_the_closing_quote_keeps_the_quote(self):
        # The quote after a trailing backslash is part of the argument, so
        # the operation code becomes part of the table path.
        os.mkdir(self.host("MY DIR"))
        raw = '"%s\\" 120' % PROGRAM.table_path(self.host("MY DIR"))
        outcome = PROGRAM.run([], raw=raw)
        self.assertEqual(outcome.status, USAGE)
        self.assertEqual(outcome.stdout, b"")

    def test_file_held_without_write_sharing_is_refused_without_a_word(self):
        plain = make_table(321)
        path = self.write("HELD.DBF", plain)
        holder = subprocess.Popen(
            PROGRAM.helper_command("hold", PROGRAM.table_path(path)),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            self.assert_quiet_end(self.run_on(path, SEAL), DENIED)
            self.assertEqual(self.read(path), plain)
            self.assert_no_flag()
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
        self.assert_quiet_end(self.run_on(path, SEAL), DONE)
        self.assertEqual(self.read(path), sealed_form(plain))

    def test_hidden_or_system_flag_file_does_not_hold_the_run(self):
        for letters in ["h", "s", "hs"]:
            with self.subTest(attributes=letters):
                plain = make_table(321)
                path = self.write("T.DBF", plain)
                flag = self.write("T.ccc", b"")
                self.set_attributes(flag, letters)
                outcome = self.run_on(path, SEAL, timeout=30)
                self.assertLess(outcome.seconds, NO_PAUSE_BELOW)
                self.assertEqual(self.read(path), sealed_form(plain))
                if os.path.exists(flag):
                    os.unlink(flag)

    def test_read_only_flag_file_holds_the_run(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        flag = self.write("T.ccc", b"")
        self.set_attributes(flag, "r")
        self.assert_waits_then_goes_on(path, plain, lambda: os.unlink(flag))

    def test_wildcard_in_the_flag_path_matches_no_other_file(self):
        # T?.ccc would match TX.ccc as a search pattern; as a name it names
        # nothing, so the run does not wait (and the table cannot be opened).
        self.write("TX.ccc", b"")
        table = PROGRAM.table_path(self.host("T?.DBF"))
        outcome = PROGRAM.run([table, SEAL], timeout=30)
        self.assertEqual(outcome.status, NOT_OPENED)
        self.assertEqual(outcome.stdout, TABLE_NOT_OPENED + table.encode())
        self.assertTrue(os.path.exists(self.host("TX.ccc")))

    def test_device_names_end_the_run_at_once(self):
        # The search for NUL.ccc finds the device: a run would wait for
        # ever. Windows resolves these names in any folder, in any case and
        # with any extension.
        names = (["CON", "PRN", "AUX", "NUL"] +
                 ["COM%d" % i for i in range(1, 10)] +
                 ["LPT%d" % i for i in range(1, 10)])
        spellings = []
        for i, name in enumerate(names):
            spellings.append([name + ".DBF", name.lower() + ".dbf", name,
                              name.capitalize() + ".X"][i % 4])
        spellings += ["nul .dbf", "NUL.DBF.BAK"]
        for spelling in spellings:
            with self.subTest(table=spelling):
                table = PROGRAM.table_path(self.host(spelling))
                self.assert_quiet_end(PROGRAM.run([table, SEAL], timeout=30),
                                      DENIED)
        self.assert_no_flag()

    def test_program_imports_only_what_windows_xp_has(self):
        """Every program starts on Windows XP SP3 and later: it imports
        KERNEL32 and msvcrt alone, every KERNEL32 function it imports (the C
        runtime's start-up code's too) is declared by the Windows headers
        at the XP level, it imports none of the msvcrt functions that came
        with Windows Vista, and its image asks for subsystem 5.1 (32-bit)
        or 5.2 (64-bit, the first 64-bit XP)."""
        objdump = (shutil.which("x86_64-w64-mingw32-objdump") or
                   shutil.which("i686-w64-mingw32-objdump"))
        if objdump is None:
            self.skipTest("no mingw-w64 objdump")
        others = [os.path.join(os.path.dirname(PROGRAM.path), name)
                  for name in ["dbfseal-info.exe", "dbfseal-mend.exe"]]
        for program in [PROGRAM.path] + others:
            if not os.path.exists(program):
                continue
            imports = pe_imports(objdump, program)
            self.assertIn("kernel32.dll", imports, program)
            self.assertLessEqual(set(imports), {"kernel32.dll", "msvcrt.dll"},
                                 program)
            self.assertEqual(
                undeclared_at_xp_level(imports["kernel32.dll"],
                                       pe_machine(program)), [], program)
            self.assertEqual([f for f in imports.get("msvcrt.dll", [])
                              if f in VISTA_MSVCRT or f.endswith("_s")],
                             [], program)
            listing = subprocess.run([objdump, "-p", program],
                                     capture_output=True, text=True,
                                     check=True).stdout
            version = re.search(r"MajorSubsystemVersion\s+(\d+)\s+"
                                r"MinorSubsystemVersion\s+(\d+)", listing)
            wanted = (5, 1) if pe_machine(program) == 0x14C else (5, 2)
            self.assertEqual((int(version.group(1)), int(version.group(2))),
                             wanted, program)


# msvcrt functions that Windows XP's msvcrt.dll lacks (besides the _s
# functions of the secure library, all from Vista).
VISTA_MSVCRT = {"_set_invalid_parameter_handler",
                "_get_invalid_parameter_handler", "_set_abort_behavior",
                "_wassert", "_get_output_format", "_set_output_format",
                "__p__mbctype"}


def pe_machine(path):
    with open(path, "rb") as f:
        image = f.read(4096)
    at = int.from_bytes(image[0x3C:0x40], "little")
    return int.from_bytes(image[at + 4:at + 6], "little")


def pe_imports(objdump, program):
    """{dll name, lower case: [function names]} of a Windows program."""
    listing = subprocess.run([objdump, "-p", program], capture_output=True,
                             text=True, check=True).stdout
    imports = {}
    dll = None
    for line in listing.splitlines():
        if "DLL Name:" in line:
            dll = line.split(":", 1)[1].strip().lower()
            imports[dll] = []
        elif dll and re.match(r"^\t[0-9a-f]+\s+\d+\s+\S+$", line):
            imports[dll].append(line.split()[-1])
    return imports


def undeclared_at_xp_level(functions, machine):
    """The functions that the mingw-w64 Windows headers do not declare when
    _WIN32_WINNT and WINVER say Windows XP."""
    compiler = shutil.which("%s-w64-mingw32-gcc-posix" %
                            ("i686" if machine == 0x14C else "x86_64"))
    source = "#include <windows.h>\n" + "".join(
        "void *use_%d = (void *)&%s;\n" % (i, name)
        for i, name in enumerate(functions))
    checked = subprocess.run(
        [compiler, "-x", "c", "-fsyntax-only", "-D_WIN32_WINNT=0x0501",
         "-DWINVER=0x0501", "-"], input=source, capture_output=True,
        text=True, env=dict(os.environ, LC_ALL="C"))
    return sorted(set(re.findall(r"'(\w+)' undeclared", checked.stderr)))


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
        tests = unittest.main(module=module, argv=[sys.argv[0]] + rest,
                              verbosity=2, exit=False)
        if WINE_RESTARTS:
            print("wine: %d runs hung in wine's start and were started again"
                  % len(WINE_RESTARTS), file=sys.stderr)
    finally:
        if PROGRAM.windows:
            stop_wine_servers()
        remove_unprivileged_copy()
    sys.exit(0 if tests.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
