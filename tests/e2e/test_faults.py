#!/usr/bin/env python3
"""End-to-end tests of faults at every transfer of a run: the fault hook of
the test build, a FUSE file system that fails the real system calls, and
failed allocations. Takes the options of harness.py."""

import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness as h
from harness import (DAMAGED, DONE, HALF_WRITTEN, NO_MEMORY, NO_MEMORY_END,
                     NO_PAUSE_BELOW, Program, SEAL, TableTest, UNSEAL,
                     make_table, sealed_form)


# The system's words for EIO, as the programs name a failure's reason.
EIO_WORDS = os.strerror(errno.EIO).encode()

class FaultTest(TableTest):
    """Every transfer of a run in turn fails or comes up short (the fault
    hook of the test build); nothing may be written after the fault. A fault
    before the first write leaves the table as it was (status 5); from the
    first write on, including a close that reports lost writes, the run
    says the table may be half-written (status 7)."""

    def assert_half_written_end(self, outcome, path):
        self.assertEqual(outcome.status, HALF_WRITTEN)
        self.assertEqual(outcome.stdout, b"")
        shown = h.PROGRAM.table_path(path).encode()
        self.assertEqual(
            outcome.stderr.replace(b"\r\n", b"\n"),
            b"dbfseal: the table may be left half-written: " + shown +
            b"\ndbfseal: dbfseal-mend " + shown + b" names its state and "
            b"mends it where the bytes decide\n")
        self.assertLess(outcome.seconds, NO_PAUSE_BELOW)

    def assert_undo_not_made_end(self, outcome, path):
        """Nothing was written: the run says so, naming the undo file and
        the system's reason, with a status of its own."""
        self.assertEqual(outcome.status, h.UNDO_NOT_MADE)
        self.assertEqual(outcome.stdout, b"")
        lines = outcome.stderr.replace(b"\r\n", b"\n").split(b"\n")
        undo = h.PROGRAM.table_path(h.undo_path(path)).encode()
        self.assertTrue(lines[0].startswith(
            b"dbfseal: the undo file could not be made: " + undo + b": "),
            lines)
        self.assertGreater(len(lines[0]), len(undo) + 45, "no reason given")
        self.assertEqual(lines[1:], [
            b"dbfseal: nothing was written to the table: " +
            h.PROGRAM.table_path(path).encode(), b""])
        self.assertLess(outcome.seconds, NO_PAUSE_BELOW)

    def test_a_fault_at_any_transfer_stops_all_writing(self):
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        # A header that the first read holds whole, and one it does not,
        # whose region is read again.
        for header_length in [321, 5000]:
            plain = make_table(header_length)
            for before, code in [(plain, SEAL), (sealed_form(plain), UNSEAL)]:
                self.walk_faults(header_length, before, code, plain)
        plain = make_table(321)
        for before, code in [(plain, SEAL), (sealed_form(plain), UNSEAL)]:
            with self.subTest(code=code, transfer="none"):
                path = self.write("T.DBF", before)
                strike = h.transfer_number(before, "end")
                program = Program(h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                                  environment={"DBFSEAL_FAULT":
                                               "%d:fail" % strike})
                self.assert_quiet_end(self.run_on(path, code, program=program),
                                      DONE)
                self.assertEqual(self.read(path), sealed_form(plain)
                                 if code == SEAL else plain)

    def walk_faults(self, header_length, before, code, plain):
        after = sealed_form(plain) if code == SEAL else plain
        transfers = h.run_transfers(before)
        reads = h.reads_of_run(before)
        table_writes = [i for i, (what, _, _) in enumerate(transfers, 1)
                        if what in (h.VERSION_WRITE, h.STATE_WRITE,
                                    h.REGION_WRITE)]
        names = [what for what, _, _ in transfers]
        # The undo file is made by the time of the first table write.
        undo_made_at = (names.index(h.UNDO_CLOSE) + 1
                        if h.UNDO_CLOSE in names else len(transfers) + 1)
        for strike in range(1, len(transfers) + 1):
            for kind in ["fail", "short"]:
                with self.subTest(header_length=header_length, code=code,
                                  transfer=strike, kind=kind):
                    path = self.write("T.DBF", before)
                    program = Program(h.FAULTY, h.PROGRAM.emulator,
                                      h.PROGRAM.helper, environment={
                                          "DBFSEAL_FAULT":
                                          "%d:%s" % (strike, kind)})
                    outcome = self.run_on(path, code, program=program)
                    if strike == 1 and reads == 2 and kind == "short":
                        # Half the first read still holds the fixed header,
                        # and the region is read on its own: nothing lost.
                        self.assert_quiet_end(outcome, DONE)
                        self.assertEqual(self.read(path), after)
                        continue
                    if strike <= reads:
                        self.assert_quiet_end(outcome, DAMAGED)
                    elif names[strike - 1] in (h.UNDO_WRITE, h.UNDO_CLOSE):
                        self.assert_undo_not_made_end(outcome, path)
                    else:
                        self.assert_half_written_end(outcome, path)
                    self.assert_no_flag()
                    # The writes before the fault went through; a short
                    # write put down the first half of its bytes.
                    expected = bytearray(before)
                    for index, (what, offset, length) in enumerate(
                            transfers[:strike], start=1):
                        if index not in table_writes:
                            continue
                        if index == strike:
                            length = length // 2 if kind == "short" else 0
                        expected[offset:offset + length] = \
                            after[offset:offset + length]
                    self.assertEqual(self.read(path), bytes(expected))
                    # The undo file stays while the table may be torn, with
                    # the header as it was; a fault on it writes nothing to
                    # the table and leaves nothing.
                    undo = h.undo_path(path)
                    if strike > undo_made_at:
                        self.assertEqual(h.journal_before(self.read(undo)),
                                         before[:header_length - 1])
                        os.unlink(undo)
                    else:
                        self.assertFalse(os.path.exists(undo))

    def test_an_undo_file_is_kept_where_the_region_reaches_the_second_page(
            self):
        # The region ends at offset H - 2: a header of 4,097 bytes writes
        # it within the first page and keeps no undo file; one of 4,098
        # reaches the second page and keeps one. A run killed before its
        # close (counted as a run of each such table makes its transfers)
        # has made every write, and left its undo file where it keeps one.
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        for header_length, kept in [(4096, False), (4097, False),
                                    (4098, True)]:
            with self.subTest(header_length=header_length):
                plain = make_table(header_length)
                path = self.write("T.DBF", plain)
                self.clear_beside(path)
                strike = h.transfer_number(plain, h.CLOSE)
                program = Program(h.FAULTY, h.PROGRAM.emulator,
                                  h.PROGRAM.helper, environment={
                                      "DBFSEAL_FAULT": "%d:exit" % strike})
                outcome = self.run_on(path, SEAL, program=program)
                self.assertEqual(outcome.status, 99, outcome.stderr)
                self.assertEqual(self.read(path), sealed_form(plain))
                undo = h.undo_path(path)
                self.assertEqual(os.path.exists(undo), kept)
                if kept:
                    self.assertEqual(h.journal_before(self.read(undo)), plain[:header_length - 1])

    def test_a_failed_close_after_no_write_changes_nothing(self):
        # A run that writes nothing (the read of the fixed header, then the
        # close) leaves the table as it was, whatever its close says.
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = make_table(321)
        program = Program(h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                          environment={"DBFSEAL_FAULT": "2:fail"})
        for code in [UNSEAL, "7"]:
            with self.subTest(code=code):
                path = self.write("T.DBF", plain)
                self.assert_quiet_end(
                    self.run_on(path, code, program=program), DONE)
                self.assertEqual(self.read(path), plain)
                self.assert_no_flag()



class AllocationFaultTest(TableTest):
    """The test build fails its Nth request for memory
    (DBFSEAL_ALLOCATION_FAULT=N). A run asks, in order: on Windows for its
    arguments; for the flag path; when it must wait, for the flag file's
    folder and a watch on it; for the two working buffers. Only the flag
    path and the buffers end the run with the no-memory message and its
    pause; the arguments end it at once; a wait without a watch polls."""

    def program(self, request):
        return Program(h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                       environment={"DBFSEAL_ALLOCATION_FAULT": str(request)})

    def walk_requests(self, plain, requests):
        """Fails each request of a run on `plain` in turn (`requests` names
        them in the order the run makes them; on Windows the arguments come
        first), then none. Each failure ends the run with the table as it
        was and nothing left beside it: at once for the arguments, else with
        the no-memory message and its pause."""
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        if h.PROGRAM.windows:
            requests = ["arguments"] + requests
        for request, what in enumerate(requests + ["none"], start=1):
            with self.subTest(what):
                path = self.write("T.DBF", plain)
                outcome = self.run_on(path, SEAL,
                                      program=self.program(request))
                if what == "none":
                    self.assert_quiet_end(outcome, DONE)
                    self.assertEqual(self.read(path), sealed_form(plain))
                elif what == "arguments":
                    self.assert_quiet_end(outcome, NO_MEMORY_END)
                    self.assertEqual(self.read(path), plain)
                else:
                    self.assertEqual((outcome.status, outcome.stdout),
                                     (NO_MEMORY_END, NO_MEMORY))
                    self.assert_one_pause(outcome.seconds)
                    self.assertEqual(self.read(path), plain)
                self.assertEqual(os.listdir(self.dir), ["T.DBF"])

    def test_each_request_of_a_run_that_does_not_wait(self):
        self.walk_requests(make_table(321),
                           ["flag path", "input buffer", "output buffer"])

    def test_each_request_of_a_run_that_keeps_an_undo_file(self):
        # A 5,000-byte header's region may tear: the run asks for the undo
        # path too, after the flag path and before the buffers.
        self.walk_requests(make_table(5000), ["flag path", "undo path",
                                              "input buffer", "output buffer"])

    def test_a_wait_without_its_watch_still_goes_in(self):
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        first = 2 if h.PROGRAM.windows else 1
        for request, what in [(first + 1, "flag folder"),
                              (first + 2, "folder watch")]:
            with self.subTest(what):
                plain = make_table(321)
                path = self.write("T.DBF", plain)
                flag = self.write("T.ccc", b"")
                self.assert_waits_then_goes_on(
                    path, plain, lambda: os.unlink(flag),
                    program=self.program(request))



class FlushOrderTest(TableTest):
    """The order of a writer's system calls on a 64 KiB header, as strace
    sees them: whatever it writes under an undo file reaches stable storage
    before the undo file is deleted, so that a power cut at any moment
    leaves the undo file beside a torn table."""

    def assert_journal_whole_before_named(self, calls, table_fd):
        """The journal was written, made durable, and only then named (by
        linkat or link, never over an entry), its folder made durable,
        before the first write to the table, and the table made durable
        before the journal is deleted. Returns the naming call."""
        def first(pattern, after=-1):
            return next(i for i, c in enumerate(calls)
                        if i > after and re.match(pattern, c))

        named = first(r'link(at)?\(.*T\.DBF\.undo"(, \w+)?\)\s+= 0$')
        undo_fd = [re.match(r"pwritev\((\d+),", c).group(1)
                   for c in calls[:named] if c.startswith("pwritev(")][-1]
        undo_written = first(r"pwritev\(%s," % undo_fd)
        undo_synced = first(r"fd?a?t?a?sync\(%s\)" % undo_fd, undo_written)
        folder_synced = first(r"fsync\(", named)
        table_written = first(r"pwrite64\(%s," % table_fd)
        table_synced = first(r"fd?a?t?a?sync\(%s\)" % table_fd, table_written)
        undo_deleted = first(r'unlink\(".*T\.DBF\.undo"\)')
        self.assertLess(undo_synced, named, calls)
        self.assertLess(named, folder_synced, calls)
        self.assertLess(folder_synced, table_written, calls)
        self.assertLess(table_synced, undo_deleted, calls)
        return calls[named]

    def trace(self, command, status=DONE):
        """The calls of `command` that order its writes (strace's lines);
        it ends with `status`."""
        if h.PROGRAM.windows or shutil.which("strace") is None:
            self.skipTest("strace traces the native build")
        log = self.host("trace")
        ended = subprocess.run(["strace", "-o", log, "-e",
                                "trace=openat,pwrite64,pwritev,fdatasync,"
                                "fsync,linkat,unlink"] + command,
                               stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(ended.returncode, status, ended)
        with open(log) as f:
            return f.read().splitlines()

    @staticmethod
    def first(calls, pattern, after=-1):
        """The index of the first call after `after` that matches
        `pattern`; past the last where none does."""
        return next((i for i, c in enumerate(calls)
                     if i > after and re.match(pattern, c)), len(calls))

    @staticmethod
    def descriptor(calls, pattern, before):
        """The descriptor that the last openat before call `before` whose
        line matches `pattern` gave."""
        return next(re.search(r"= (\d+)$", c).group(1)
                    for c in reversed(calls[:before])
                    if c.startswith("openat") and re.search(pattern, c))

    def assert_written_under_its_journal(self, calls, after=-1):
        """From call `after` on, the writer's own undo file is written
        nameless in the folder, made durable, then linked in place, whole,
        and its folder made durable, all before the first write to the
        table; and the table's writes are durable before the undo file is
        deleted."""
        def first(pattern):
            return self.first(calls, pattern, after)

        # The flag file's record is made nameless too, before the table is
        # opened for writing (a look at its header length before the lock
        # opens it for reading): the undo file is the first made after that.
        table_opened = r'openat\(.*T\.DBF", O_RDWR'
        undo_made = self.first(calls, r"openat\(.*O_TMPFILE",
                               first(table_opened))
        undo_fd = self.descriptor(calls, "O_TMPFILE", undo_made + 1)
        table_fd = self.descriptor(calls, r'T\.DBF", O_RDWR', undo_made)
        undo_written = first(r"pwritev\(%s," % undo_fd)
        undo_synced = first(r"fd?a?t?a?sync\(%s\)" % undo_fd)
        undo_named = first(r'linkat\(.*T\.DBF\.undo"')
        folder_synced = self.first(calls, r"fsync\(", undo_named)
        table_written = first(r"pwrite64\(%s," % table_fd)
        table_synced = self.first(calls, r"fd?a?t?a?sync\(%s\)" % table_fd,
                                  table_written)
        undo_deleted = first(r'unlink\(".*T\.DBF\.undo"\)')
        self.assertLess(undo_written, undo_synced, calls)
        self.assertLess(undo_synced, undo_named, calls)
        self.assertLess(undo_named, folder_synced, calls)
        self.assertLess(folder_synced, table_written, calls)
        self.assertLess(table_written, table_synced, calls)
        self.assertLess(table_synced, undo_deleted, calls)

    def test_the_undo_file_is_durable_before_the_table_is_written(self):
        path = self.write("T.DBF", h.wide_table(2000))
        self.assert_written_under_its_journal(
            self.trace([h.PROGRAM.path, path, SEAL]))

    def test_the_flag_file_is_durable_only_where_an_undo_file_is_kept(self):
        # A run that keeps an undo file flushes its flag file's record
        # before the flag file has its name, so that a power cut never
        # leaves the name without the record, and the name is durable (the
        # undo file's folder flush) before the table is written; a header
        # of up to 4,097 bytes flushes nothing at all.
        for table, flushed in [(h.wide_table(2000), True),
                               (make_table(321), False)]:
            with self.subTest(flushed=flushed):
                path = self.write("T.DBF", table)
                calls = self.trace([h.PROGRAM.path, path, SEAL])
                syncs = [c for c in calls if re.match(r"f(data)?sync\(", c)]
                if not flushed:
                    self.assertEqual(syncs, [], calls)
                    continue
                made = self.first(calls, r"openat\(.*O_TMPFILE")
                fd = self.descriptor(calls, "O_TMPFILE", made + 1)
                synced = self.first(calls, r"fdatasync\(%s\)" % fd, made)
                named = self.first(calls, r'linkat\(.*T\.ccc"', made)
                folder_synced = self.first(calls, r"fsync\(", named)
                table_fd = self.descriptor(calls, r'T\.DBF", O_RDWR',
                                           len(calls))
                written = self.first(calls, r"pwrite64\(%s," % table_fd)
                self.assertLess(synced, named, calls)
                self.assertLess(folder_synced, written, calls)
                os.unlink(path)

    def test_a_completed_journals_writes_are_durable_before_it_goes(self):
        # A seal's journal beside the open table it was made for, before
        # any write: the next run, an unseal, completes the seal and makes
        # its writes durable before it deletes the journal; then it
        # unseals under a journal of its own.
        plain = h.wide_table(2000)
        path = self.write("T.DBF", plain)
        self.write("T.DBF.undo", h.make_journal(
            1, int(SEAL), 7, plain[:(plain[8] | plain[9] << 8) - 1],
            plain[0] + 1, 1))
        calls = self.trace([h.PROGRAM.path, path, UNSEAL])
        self.assertEqual(self.read(path), plain)
        table_fd = self.descriptor(
            calls, r'T\.DBF"', self.first(calls, r'openat\(.*T\.DBF\.undo"'))
        journal_deleted = self.first(calls, r'unlink\(".*T\.DBF\.undo"\)')
        completed = [i for i, c in enumerate(calls[:journal_deleted])
                     if c.startswith("pwrite64(%s," % table_fd)]
        self.assertEqual(len(completed), 3, calls)
        synced = self.first(calls, r"fd?a?t?a?sync\(%s\)" % table_fd,
                            completed[-1])
        self.assertLess(synced, journal_deleted, calls)
        self.assert_written_under_its_journal(calls, journal_deleted)

    def test_the_mends_writes_are_durable_before_its_undo_file_goes(self):
        # An unseal cut after its state write with no undo file (left by
        # 1.2): the mend writes the region under an undo file of its own.
        if MEND is None:
            self.skipTest("no mend tool given (--mend)")
        plain = h.wide_table(2000)
        sealed = sealed_form(plain)
        path = self.write("T.DBF", plain[:12] + b"\x00" + sealed[13:])
        self.assert_written_under_its_journal(
            self.trace([MEND.path, path], status=1))
        self.assertEqual(self.read(path), plain)

    def test_a_journal_is_made_whole_without_proc(self):
        # In a chroot or a small container /proc may be missing. A run on
        # a 6,433-byte header names its nameless journal by its descriptor
        # (AT_EMPTY_PATH); where the kernel refuses that too (older ones
        # without CAP_DAC_READ_SEARCH, as strace's injected ENOENT does
        # here), it writes the journal under a name of its own beside the
        # undo path, links it in place and unlinks its own name. Either
        # way the run seals, and leaves nothing beside the table.
        if h.PROGRAM.windows:
            self.skipTest("the native build's journal")
        why = why_no_private_proc()
        if why is not None:
            self.skipTest(why)
        plain = h.wide_table(200)
        trace = ["strace", "-o", self.host("trace"), "-e",
                 "trace=openat,pwrite64,pwritev,fdatasync,fsync,linkat,link,"
                 "unlink"]
        cases = [  # the refused linkat, the naming call
            ("", r"linkat\(\d+, \"\", AT_FDCWD, .*AT_EMPTY_PATH\)"),
            ("-e inject=linkat:error=ENOENT:when=1",
             r'link\(".*T\.DBF\.undo\.\d+\.new", ".*T\.DBF\.undo"\)')]
        for inject, naming in cases:
            with self.subTest(inject=inject):
                folder = tempfile.mkdtemp(dir=self.dir)
                path = self.write(os.path.join(folder, "T.DBF"), plain)
                traced = shutil.which("strace") is not None
                command = ((" ".join(trace) + " " + inject + " ")
                           if traced else "") + "%s %s %s" % (
                    h.PROGRAM.path, path, SEAL)
                outcome = subprocess.run(
                    ["unshare", "--mount", "--propagation", "private", "sh",
                     "-c", "mount -t tmpfs none /proc && exec " + command],
                    stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual((outcome.returncode, outcome.stdout),
                                 (DONE, b""), outcome.stderr)
                # A sanitizer's runtime warns without /proc; the run itself
                # says nothing.
                if sanitized(h.PROGRAM.path):
                    self.assertNotIn(b"dbfseal", outcome.stderr)
                else:
                    self.assertEqual(outcome.stderr, b"")
                self.assertEqual(self.read(path), sealed_form(plain))
                self.assertEqual(os.listdir(folder), ["T.DBF"])
                if not traced:
                    continue
                with open(self.host("trace")) as f:
                    calls = f.read().splitlines()
                table_fd = next(re.search(r"= (\d+)$", c).group(1)
                                for c in calls if c.startswith("openat") and
                                "T.DBF\"" in c)
                named = self.assert_journal_whole_before_named(calls,
                                                               table_fd)
                self.assertRegex(named, naming)
                if "link(" in named:
                    own = re.search(r'link\("([^"]+)"', named).group(1)
                    self.assertTrue(any(
                        re.match(r'unlink\("%s"\)\s+= 0$' % re.escape(own), c)
                        for c in calls), calls)


def sanitized(program):
    """True for a build that AddressSanitizer's runtime starts."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def why_no_private_proc():
    """None where a run can be started in a mount namespace of its own with
    an empty /proc (root, unshare), else one line saying why not."""
    if os.geteuid() != 0:
        return "mounting an empty /proc needs root"
    if shutil.which("unshare") is None:
        return "no unshare here"
    tried = subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs none /proc"], stdin=subprocess.DEVNULL,
        capture_output=True, text=True)
    if tried.returncode != 0:
        return "an empty /proc cannot be mounted here: " + (
            tried.stderr.strip() or "status %d" % tried.returncode)
    return None


class UndoFileEndTest(TableTest):
    """Where the undo file of a run cannot be made or kept, every end says
    what it did: nothing written, with its own status, or the run goes on
    without it where the folder does not let it be made."""

    def test_a_full_disk_when_the_undo_file_is_made_writes_nothing(self):
        folder = self.small_tmpfs("full", "192k")
        plain = h.wide_table(2000)
        path = self.write("full/T.DBF", plain)
        # Room for the flag file, and for less than the undo file.
        self.fill_but(folder, 16 * 1024)
        outcome = self.run_on(path, SEAL)
        self.assertEqual((outcome.status, outcome.stdout),
                         (h.UNDO_NOT_MADE, b""), outcome.stderr)
        lines = outcome.stderr.replace(b"\r\n", b"\n").split(b"\n")
        undo = h.PROGRAM.table_path(h.undo_path(path)).encode()
        self.assertTrue(lines[0].startswith(
            b"dbfseal: the undo file could not be made: " + undo + b": "))
        self.assertGreater(len(lines[0]), len(undo) + 45, "no reason given")
        self.assertEqual(lines[1:], [
            b"dbfseal: nothing was written to the table: " +
            h.PROGRAM.table_path(path).encode(), b""])
        self.assertEqual(self.read(path), plain)
        self.assertEqual(sorted(os.listdir(folder)), ["FILLER", "T.DBF"])

    def test_folder_where_the_user_may_not_create_files(self):
        # The table may be written, its folder not: the run goes on without
        # its flag file and without its undo file, seals the table, and,
        # as the lock's rules have it, says that the flag file could not be
        # deleted, pauses and ends with status 6. A folder the user has no
        # right to write (the run as nobody), and one that answers every
        # creation with "operation not permitted" (EPERM), as some FUSE and
        # CIFS servers do: an immutable folder (chattr +i), for root too.
        for folder in ["locked", "immutable"]:
            with self.subTest(folder=folder):
                plain = h.wide_table(2000)
                path = self.write(folder + "/T.DBF", plain)
                if folder == "locked":
                    program = h.unprivileged_program(self)
                    os.chmod(path, 0o666)
                    os.chmod(self.host(folder), 0o555)
                    outcome = self.run_on(path, SEAL, program=program)
                else:
                    self.make_immutable(self.host(folder))
                    try:
                        outcome = self.run_on(path, SEAL)
                    finally:
                        subprocess.run(["chattr", "-i", self.host(folder)],
                                       check=True)
                self.assertEqual(
                    (outcome.status, outcome.stdout, outcome.stderr),
                    (h.FLAG_STAYED, h.FLAG_NOT_DELETED, b""))
                self.assert_one_pause(outcome.seconds)
                self.assertEqual(self.read(path), sealed_form(plain))
                self.assertEqual(os.listdir(self.host(folder)), ["T.DBF"])

    def make_immutable(self, folder):
        """Sets the immutable attribute of `folder` (no entry can be made in
        it, by root either), or skips the case where that cannot be done."""
        if os.geteuid() != 0:
            self.skipTest("chattr +i needs root")
        if shutil.which("chattr") is None:
            self.skipTest("no chattr here")
        made = subprocess.run(["chattr", "+i", folder], capture_output=True)
        if made.returncode != 0:
            self.skipTest("this file system keeps no immutable attribute: " +
                          made.stderr.decode(errors="replace").strip())


    def test_a_folder_that_refuses_deletion_is_named_with_its_reason(self):
        # A seal torn by root in a folder where everyone may create files
        # but only their owner delete them (mode 1777): another user's next
        # run completes the journal but may not delete it. Its words give
        # the system's reason and who can delete it; the mend of that user
        # says the same; root's run then deletes it.
        if h.FAULTY is None or h.PROGRAM.windows:
            self.skipTest("the folder's sticky bit as the host keeps it")
        program = h.unprivileged_program(self)
        plain = h.wide_table(2000)
        path = self.write("shared/T.DBF", plain)
        os.chmod(path, 0o666)
        os.chmod(self.host("shared"), 0o1777)
        faulty = h.Program(h.FAULTY, None, None, environment={
            "DBFSEAL_FAULT": "%d:tear:20000" % h.transfer_number(
                plain, h.REGION_WRITE)})
        self.assertEqual(faulty.run([path, SEAL]).status, 99)
        os.unlink(self.host("shared", "T.ccc"))
        undo = path + ".undo"
        outcome = self.run_on(path, UNSEAL, program=program)
        self.assertEqual(outcome.status, HALF_WRITTEN, outcome.stderr)
        self.assertEqual(
            outcome.stderr,
            b"dbfseal: completed a run that had been cut off, but its undo "
            b"file could not be deleted: " + undo.encode() + b": " +
            os.strerror(errno.EPERM).encode() + b"\ndbfseal: nothing more "
            b"was written; this user may not delete files in its folder: a "
            b"user who may deletes the undo file, or runs dbfseal-mend " +
            path.encode() + b"\n")
        self.assertEqual(self.read(path), sealed_form(plain))
        if MEND is not None:
            mend = h.Program(shutil.copy(MEND.path, program.directory),
                             None, None, program.prefix,
                             directory=program.directory)
            failed = mend.run([path])
            self.assertEqual(failed.status, 8, failed.stdout)
            self.assertIn(b"this user may not delete files in its folder: "
                          b"a user who may deletes it\n", failed.stdout)
        outcome = self.run_on(path, UNSEAL)
        self.assertEqual(outcome.status, DONE, outcome.stderr)
        self.assertEqual(self.read(path), plain)
        self.assertEqual(os.listdir(self.host("shared")), ["T.DBF"])

class FaultFsTest(h.FaultFsClass, TableTest):
    """The tests' FUSE file system (faultfs.py) passes a folder through and
    makes the Nth real transfer on T.DBF fail with EIO or ENOSPC, come up
    short, or cut the table off (that transfer and every later one fail):
    the platform layer's own error paths run. Mounted once for the class,
    stopped by its process id and unmounted at the end."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root, cls.source, cls.mount, cls.control = (
            cls.faultfs.root, cls.faultfs.source, cls.faultfs.mount,
            cls.faultfs.control)

    def setUp(self):
        super().setUp()
        for name in os.listdir(self.source):
            os.unlink(os.path.join(self.source, name))
        for kept in (".count", ".creations"):
            if os.path.exists(self.control + kept):
                os.unlink(self.control + kept)
        self.set_fault(0, "eio")

    def set_fault(self, strike, kind, name="T.DBF"):
        with open(self.control, "w") as f:
            f.write("%s %d %s\n" % (name, strike, kind))

    def put(self, data):
        with open(os.path.join(self.source, "T.DBF"), "wb") as f:
            f.write(data)

    def put_held(self):
        """A table, and a flag file beside it that holds runs off."""
        plain = make_table(321)
        self.put(plain)
        flag = os.path.join(self.source, "T.ccc")
        open(flag, "wb").close()
        return plain, flag

    def table(self):
        with open(os.path.join(self.source, "T.DBF"), "rb") as f:
            return f.read()


    def skip_under_wine(self):
        if h.PROGRAM.windows:
            self.skipTest("wine reads and flushes on its own besides the "
                          "program's transfers (its server keeps a copy of "
                          "each descriptor), so the count is not the "
                          "program's")

    def test_a_real_fault_at_any_transfer_stops_all_writing(self):
        self.skip_under_wine()
        # The transfers of a run as the file system sees them: those of the
        # fault hook, the close being the flush that close() makes. A
        # header that the first read holds whole, and one it does not.
        path = h.PROGRAM.table_path(os.path.join(self.mount, "T.DBF"))
        for header_length in [321, 5000]:
            plain = make_table(header_length)
            for before, code in [(plain, SEAL), (sealed_form(plain), UNSEAL)]:
                self.walk_real_faults(path, header_length, before, code, plain)

    def walk_real_faults(self, path, header_length, before, code, plain):
        after = sealed_form(plain) if code == SEAL else plain
        # The transfers on T.DBF: the undo file is a file of its own.
        transfers = [t for t in h.run_transfers(before)
                     if t[0] not in (h.UNDO_WRITE, h.UNDO_CLOSE)]
        reads = h.reads_of_run(before)
        for strike in range(1, len(transfers) + 1):
            for kind in ["eio", "enospc", "short", "cut"]:
                with self.subTest(header_length=header_length, code=code,
                                  transfer=strike, kind=kind):
                    self.put(before)
                    self.set_fault(strike, kind)
                    outcome = h.PROGRAM.run([path, code])
                    self.assertEqual(outcome.stdout, b"")
                    self.assertEqual(
                        [n for n in os.listdir(self.source)
                         if n.endswith(".ccc")], [])
                    if kind == "short":
                        # A partial transfer: the program asks for the
                        # rest, and the run goes through.
                        self.assertEqual(outcome.status, DONE)
                        self.assertEqual(self.table(), after)
                        continue
                    expected = bytearray(before)
                    for what, offset, length in transfers[:strike - 1]:
                        if what not in ("read", h.CLOSE):
                            expected[offset:offset + length] = \
                                after[offset:offset + length]
                    self.assertEqual(outcome.status,
                                     DAMAGED if strike <= reads
                                     else HALF_WRITTEN)
                    self.assertEqual(self.table(), bytes(expected))
                    undo = os.path.join(self.source, "T.DBF.undo")
                    if h.region_may_tear(before) and strike > reads:
                        self.assertEqual(h.journal_before(self.read(undo)),
                                         before[:header_length - 1])
                        os.unlink(undo)
                    else:
                        self.assertFalse(os.path.exists(undo))

    def test_a_failed_close_of_a_run_that_wrote_nothing_changes_nothing(self):
        self.skip_under_wine()
        plain = make_table(321)
        path = h.PROGRAM.table_path(os.path.join(self.mount, "T.DBF"))
        for code in [UNSEAL, "7"]:
            with self.subTest(code=code):
                self.put(plain)
                self.set_fault(2, "eio")  # the read, then the flush
                self.assert_quiet_end(h.PROGRAM.run([path, code]), DONE)
                self.assertEqual(self.table(), plain)

    def test_waiting_run_on_a_folder_taken_for_a_network_one_goes_in(self):
        # A FUSE folder is never watched (another machine may change it):
        # polling alone carries the wait, without spinning.
        plain, flag = self.put_held()
        path = os.path.join(self.mount, "T.DBF")
        self.assert_waits_without_spinning(path, plain, flag)
        self.assertEqual(self.table(), sealed_form(plain))

    def test_creation_that_fails_beside_a_flag_file_waits(self):
        # The creation's own look-up of the flag path fails with EIO, as on
        # a share that drops a request; the look after it finds the flag
        # file, and the run waits for it, whatever the creation said.
        self.skip_under_wine()
        plain, flag = self.put_held()
        self.set_fault(1, "lookup-eio", name="T.ccc")
        path = os.path.join(self.mount, "T.DBF")
        self.assert_waits_then_goes_on(path, plain, lambda: os.unlink(flag))

    def test_creation_that_says_exists_waits_while_nothing_is_seen(self):
        # A client behind the server: the creation says "exists", the look
        # sees nothing. The run waits for as long as the creation says so,
        # at the pace of a run behind a flag file that stays (its sleeps
        # grow to 8 ms, and to 200 ms after a second): a hundred or so
        # creations in the wait's 1.5 s, a few in its last half second;
        # never one every millisecond.
        plain = make_table(321)
        self.put(plain)
        self.set_fault(0, "create-eexist", name="T.ccc")
        path = os.path.join(self.mount, "T.DBF")
        creations = []

        def release():
            with open(self.control + ".creations") as f:
                creations.extend(float(line) for line in f)
            self.set_fault(0, "eio")

        self.assert_waits_then_goes_on(path, plain, release)
        self.assertGreaterEqual(len(creations), 2, "the creation was not "
                                "tried again")
        self.assertLess(len(creations), 300, "the run does not back off")
        late = [t for t in creations if t >= creations[0] + 1.0]
        self.assertLess(len(late), 25, "the run does not back off once the "
                        "creation has said so for a second")

    def test_undo_file_that_cannot_be_deleted_ends_with_its_own_status(self):
        # The table is whole, but its undo file stays (the deletion fails
        # with EIO): the run says so and ends with status 9. The next run
        # finds the undo file of a finished run, and stops where it cannot
        # delete it either; once the deletion works, the mend, or the next
        # run before its own operation, deletes it.
        if MEND is None:
            self.skipTest("no mend tool given (--mend)")
        if h.PROGRAM.windows:
            self.skipTest("wine deletes a file in its server once the last "
                          "handle is closed, and does not tell the program "
                          "that the deletion failed")
        plain = h.wide_table(2000)
        self.put(plain)
        self.set_fault(0, "unlink-eio", name="T.DBF.undo")
        path = h.PROGRAM.table_path(os.path.join(self.mount, "T.DBF"))
        outcome = h.PROGRAM.run([path, SEAL])
        undo = path + ".undo"
        self.assertEqual((outcome.status, outcome.stdout),
                         (h.UNDO_STAYED, b""), outcome.stderr)
        self.assertEqual(
            outcome.stderr.replace(b"\r\n", b"\n"),
            b"dbfseal: the run finished, but its undo file could not be "
            b"deleted: " + undo.encode() + b": " + EIO_WORDS +
            b"\ndbfseal: the table is whole; "
            b"the next run on it, or dbfseal-mend " + path.encode() +
            b", deletes the undo file\n")
        self.assertEqual(self.table(), sealed_form(plain))
        self.assertEqual(sorted(os.listdir(self.source)),
                         ["T.DBF", "T.DBF.undo"])
        # The next run stops at it, in words true of a run that finished.
        stopped = h.PROGRAM.run([path, UNSEAL])
        self.assertEqual(stopped.status, h.HALF_WRITTEN)
        self.assertEqual(
            stopped.stderr.replace(b"\r\n", b"\n"),
            b"dbfseal: the undo file of a run that had finished could not be "
            b"deleted: " + undo.encode() + b": " + EIO_WORDS +
            b"\ndbfseal: nothing more was written; the next run on it, or "
            b"dbfseal-mend " + path.encode() + b", deletes the undo file\n")
        self.assertEqual(self.table(), sealed_form(plain))
        # The mend's own deletion fails too: it says so, with status 8.
        failed = MEND.run([path])
        self.assertEqual(failed.status, 8, failed.stdout)
        self.assertIn(b"\n  the undo file could not be deleted: " +
                      undo.encode() + b": " + EIO_WORDS + b"; the next run on "
                      b"the table, or the mend again, deletes it\n",
                      failed.stdout.replace(b"\r\n", b"\n"))
        self.set_fault(0, "eio")
        kept = self.read(os.path.join(self.source, "T.DBF.undo"))
        mended = MEND.run([path])
        self.assertEqual(mended.status, 0, mended.stdout)
        self.assertIn(b"the undo file was deleted", mended.stdout)
        with open(os.path.join(self.source, "T.DBF.undo"), "wb") as f:
            f.write(kept)
        outcome = h.PROGRAM.run([path, UNSEAL])
        self.assertEqual(
            (outcome.status, outcome.stderr.replace(b"\r\n", b"\n")),
            (DONE, b"dbfseal: deleted the undo file of a run that had finished "
             b"(dbfseal 120): " + undo.encode() + b"\n"))
        self.assertEqual(self.table(), plain)
        self.assertEqual(os.listdir(self.source), ["T.DBF"])

    def test_a_creation_that_fails_once_while_nothing_is_there_is_retried(
            self):
        # A share's transient error (or Windows' delete-pending) fails the
        # first creation of the flag file while nothing is there: the run
        # tries again, a millisecond or more later, takes the lock, and
        # ends with status 0, its flag file deleted.
        self.skip_under_wine()
        plain = make_table(321)
        self.put(plain)
        self.set_fault(1, "create-eio", name="T.ccc")
        path = os.path.join(self.mount, "T.DBF")
        self.assert_quiet_end(h.PROGRAM.run([path, SEAL]), DONE)
        self.assertEqual(self.table(), sealed_form(plain))
        self.assertEqual(os.listdir(self.source), ["T.DBF"])
        with open(self.control + ".creations") as f:
            times = [float(line) for line in f]
        self.assertGreaterEqual(len(times), 2, "the creation was not retried")
        self.assertGreaterEqual(times[1] - times[0], 0.001,
                                "the retries do not sleep")

    def test_failed_creations_are_retried_at_a_bounded_pace(self):
        # Every creation of the flag file fails with EIO while nothing is
        # there: the run tries again for its retry window (50 ms), a
        # millisecond apart at least, so that it makes a bounded number of
        # attempts whatever the machine's load, then goes on without the
        # lock (status 6, as the lock's rules have it).
        self.skip_under_wine()
        plain = make_table(321)
        self.put(plain)
        self.set_fault(0, "create-eio", name="T.ccc")
        outcome = h.PROGRAM.run([os.path.join(self.mount, "T.DBF"), SEAL])
        self.assertEqual(outcome.status, h.FLAG_STAYED)
        self.assertEqual(self.table(), sealed_form(plain))
        with open(self.control + ".creations") as f:
            attempts = len(f.readlines())
        self.assertGreaterEqual(attempts, 2, "the creation was not retried")
        self.assertLessEqual(attempts, 60, "the retries do not sleep")

    def test_each_kind_of_the_file_system_gives_its_own_error(self):
        # The FUSE file system's kinds, at the first transfer of a file:
        # each fails (or shortens) that transfer as it says, and a kind
        # that strikes a name strikes no transfer.
        self.put(b"x" * 64)
        path = os.path.join(self.mount, "T.DBF")
        cases = [("eio", errno.EIO), ("enospc", errno.ENOSPC),
                 ("cut", errno.EIO), ("short", None), ("tear", None),
                 ("create-eio", 0), ("unlink-eio", 0), ("count", 0),
                 ("create-enospc", 0)]
        for kind, error in cases:
            with self.subTest(kind=kind):
                self.set_fault(1, kind)
                fd = os.open(path, os.O_RDWR)
                try:
                    if error:
                        with self.assertRaises(OSError) as raised:
                            os.pwrite(fd, b"y" * 8, 0)
                        self.assertEqual(raised.exception.errno, error)
                    else:
                        written = os.pwrite(fd, b"y" * 8, 0)
                        self.assertEqual(written, 8 if error == 0 else 4)
                finally:
                    # After "cut" and "tear" the flush of the close fails
                    # too, as every transfer after them does.
                    try:
                        os.close(fd)
                    except OSError as closing:
                        self.assertIn(kind, ("cut", "tear"))
                        self.assertEqual(closing.errno, errno.EIO)

    def test_a_creation_that_fails_with_no_space_writes_nothing(self):
        # No inode left: the creation of the undo file of a 64 KiB header
        # fails with ENOSPC. That is no folder that refuses files by right:
        # the run writes nothing and ends with status 8, naming the reason.
        self.skip_under_wine()
        plain = h.wide_table(2000)
        self.put(plain)
        self.set_fault(1, "create-enospc", name="T.DBF.undo")
        path = os.path.join(self.mount, "T.DBF")
        outcome = h.PROGRAM.run([path, SEAL])
        self.assertEqual(outcome.status, h.UNDO_NOT_MADE, outcome.stderr)
        self.assertIn(os.strerror(errno.ENOSPC).encode(), outcome.stderr)
        self.assertEqual(self.table(), plain)
        self.assertEqual(os.listdir(self.source), ["T.DBF"])

    def test_an_undo_file_that_a_share_hides_is_never_written_over(self):
        # Workstation A's run was cut in its region write; its journal is
        # there, but B's client does not see it yet and refuses its own
        # creation: with EACCES (B may create files in the folder, so the
        # refusal is no folder's right; nothing is seen, status 8), or with
        # EEXIST (the system says something is there: as for an undo file
        # found, status 7). Either way B writes nothing and deletes
        # nothing, and A's journal then completes the table.
        self.skip_under_wine()
        plain = h.wide_table(2000)
        torn = os.path.join(self.host("A"), "T.DBF")
        os.makedirs(os.path.dirname(torn))
        with open(torn, "wb") as f:
            f.write(plain)
        faulty = Program(h.FAULTY, None, None, environment={
            "DBFSEAL_FAULT": "%d:tear:20000" %
            h.transfer_number(plain, h.REGION_WRITE)})
        self.assertEqual(faulty.run([torn, SEAL]).status, 99)
        with open(torn, "rb") as f:
            cut = f.read()
        with open(torn + ".undo", "rb") as f:
            journal = f.read()
        self.put(cut)
        undo = os.path.join(self.source, "T.DBF.undo")
        with open(undo, "wb") as f:
            f.write(journal)
        self.set_fault(0, "hide-eacces", name="T.DBF.undo")
        table = os.path.join(self.mount, "T.DBF")
        outcome = h.PROGRAM.run([table, UNSEAL])
        self.assertEqual(outcome.status, h.UNDO_NOT_MADE, outcome.stderr)
        self.assertEqual(self.table(), cut)
        with open(undo, "rb") as f:
            self.assertEqual(f.read(), journal)
        # Seen at last, the journal is completed by the next run.
        self.set_fault(0, "eio")
        outcome = h.PROGRAM.run([table, UNSEAL])
        self.assertEqual(outcome.status, DONE, outcome.stderr)
        self.assertEqual(self.table(), plain)
        self.assertFalse(os.path.exists(undo))
        # A creation that says "exists" where nothing is seen: the look
        # cannot tell, so the run stops as for an undo file found.
        self.set_fault(0, "create-eexist", name="T.DBF.undo")
        outcome = h.PROGRAM.run([table, SEAL])
        self.assertEqual(outcome.status, h.HALF_WRITTEN, outcome.stderr)
        self.assertIn(b"something is at its path (or the look cannot tell)",
                      outcome.stderr)
        self.assertEqual(self.table(), plain)
        self.assertEqual(sorted(os.listdir(self.source)), ["T.DBF"])

    def looks_per_second(self, seconds):
        """How often a waiting run looked at the flag path over `seconds`,
        as the file system counted its look-ups."""
        def counted():
            try:
                return os.path.getsize(self.control + ".count")
            except OSError:
                return 0
        first = counted()
        time.sleep(seconds)
        return (counted() - first) / seconds

    def test_a_run_behind_a_flag_file_that_stays_backs_off(self):
        # On a share every look is a round trip to the server: once one flag
        # file has stayed a second, the run looks a few times a second
        # (about five), neither spinning nor giving up.
        self.skip_under_wine()
        plain, flag = self.put_held()
        self.set_fault(0, "count", name="T.ccc")
        run = h.PROGRAM.start([os.path.join(self.mount, "T.DBF"), SEAL])
        time.sleep(1.5)
        rate = self.looks_per_second(2.0)
        self.assertIsNone(run.poll(), "the run must wait")
        self.assertLess(rate, 50, "the run does not back off")
        self.assertGreater(rate, 0, "the run stopped looking")
        os.unlink(flag)
        stdout, stderr = run.communicate(timeout=60)
        self.assertEqual((run.returncode, stdout, stderr), (DONE, b"", b""))
        self.assertEqual(self.table(), sealed_form(plain))

    def test_a_run_while_the_lock_changes_hands_keeps_its_quick_pace(self):
        # The flag file is replaced by a new one every 50 ms, as runs hand
        # the lock on: the waiting run keeps looking every few milliseconds,
        # however long it has waited, so that it is as quick to go in as a
        # run that came later.
        self.skip_under_wine()
        plain, flag = self.put_held()
        self.set_fault(0, "count", name="T.ccc")
        stop = threading.Event()

        def hand_over():
            while not stop.wait(0.05):
                fresh = flag + ".new"
                open(fresh, "wb").close()
                os.replace(fresh, flag)

        changer = threading.Thread(target=hand_over)
        changer.start()
        try:
            run = h.PROGRAM.start([os.path.join(self.mount, "T.DBF"), SEAL])
            time.sleep(1.5)
            rate = self.looks_per_second(1.5)
            # A flag file is at the path at every moment (each new one
            # takes the place of the last in one rename): whatever its
            # pace, the run has not gone in.
            self.assertIsNone(run.poll(), "the run must wait")
            self.assertEqual(self.table(), plain, "the run must wait")
        finally:
            stop.set()
            changer.join()
        self.assertGreater(rate, 20, "the run backed off while the lock "
                           "changed hands")
        os.unlink(flag)
        stdout, stderr = run.communicate(timeout=60)
        self.assertEqual((run.returncode, stdout, stderr), (DONE, b"", b""))

    def test_a_real_fault_in_a_mend_is_mended_by_the_next(self):
        # The mend's own transfers meet real errors: each in turn fails, or
        # cuts the table off; the mend then says it failed (or, at a read,
        # refuses) and the next mend gives exactly the completed bytes.
        self.skip_under_wine()
        if MEND is None:
            self.skipTest("no mend tool given (--mend)")
        with open(os.path.join(EXAMPLES, "clients.dbf"), "rb") as f:
            plain = h.cut_only(f.read())
        sealed = sealed_form(plain)
        # A seal cut after its version write, an unseal cut after its state
        # write, and that unseal then sealed: three orders of writes.
        marked_open = plain[:1] + sealed[1:12] + b"\x00" + sealed[13:]
        # Each with the mend's transfers on the table: its two reads, its
        # writes and the flush of the close.
        states = [(bytes([plain[0] + 1]) + plain[1:], sealed, 5),
                  (marked_open, plain, 4),
                  (sealed_form(marked_open), sealed, 4)]
        path = os.path.join(self.mount, "T.DBF")
        for number, (cut, wanted, transfers) in enumerate(states):
            for strike in range(1, 8):
                for kind in ["eio", "cut"]:
                    with self.subTest(state=number, transfer=strike,
                                      kind=kind):
                        self.put(cut)
                        self.set_fault(strike, kind)
                        struck = MEND.run([path])
                        self.set_fault(0, "eio")
                        self.assertEqual(struck.status,
                                         8 if strike <= transfers else 1,
                                         struck.stdout)
                        again = MEND.run([path])
                        self.assertIn(again.status, (0, 1), again.stdout)
                        self.assertEqual(self.table(), wanted)
                        self.assertEqual(
                            [n for n in os.listdir(self.source)
                             if n.endswith(".ccc")], [])


MEND = None  # the mend tool, where the driver is given --mend
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "examples")


def main():
    """Takes --mend PATH where given, then the options of harness.py."""
    global MEND
    if "--mend" in sys.argv:
        MEND = h.take_program_option("--mend")
    h.main()


if __name__ == "__main__":
    main()
