#!/usr/bin/env python3
"""End-to-end tests of the flag-file lock: a held flag file holds runs off,
a waiting run goes in after the deletion, the flag path's own rule, a
case-folding folder. Takes the options of harness.py."""
import os
import select
import shutil
import subprocess
import threading
import time

import harness as h
from harness import (DONE, FLAG_NOT_DELETED, FLAG_STAYED, NO_MEMORY,
                     NO_MEMORY_END, Program, QUIET, SEAL, TableTest, UNSEAL,
                     USAGE, make_table, sealed_form)


class OwnFlagTest(TableTest):
    """A table whose flag path names the table itself is refused: a run
    would wait on its own table."""

    def assert_refused_as_own_flag(self, path, table_path=None):
        table = self.read(path)
        table_path = table_path or h.PROGRAM.table_path(path)
        outcome = h.PROGRAM.run([table_path, SEAL], timeout=30)
        self.assertEqual(outcome.status, USAGE)
        self.assertEqual(outcome.stdout, b"")
        self.assertEqual(outcome.stderr.replace(b"\r\n", b"\n"),
                         b"dbfseal: the flag file would be the table itself: "
                         + table_path.encode() + b"\n")
        self.assertEqual(self.read(path), table)

    def test_flag_path_linked_to_the_table_is_refused(self):
        # The creation fails on the link's name, and the look finds the
        # table under it.
        for kind, link in [("hard", os.link), ("symbolic", os.symlink)]:
            with self.subTest(link=kind):
                path = self.write("T.DBF", make_table(321))
                flag = self.host("T.ccc")
                link(path, flag)
                self.assert_refused_as_own_flag(
                    path, h.PROGRAM.table_path(path))
                self.assertTrue(os.path.lexists(flag))
                os.unlink(flag)

    def test_table_that_is_its_own_flag_is_refused(self):
        # Natively the folder decides: this one tells T.CCC from T.ccc, so
        # only the very name of the flag file is refused.
        refused = ["T.ccc", "T.cccX"]
        sealed = [] if h.PROGRAM.windows else ["T.CCC", "T.cCcX"]
        if h.PROGRAM.windows:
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
        if not h.PROGRAM.windows:
            self.skipTest("Windows path forms")
        path = self.write("Q.ccc", make_table(321))
        table = h.PROGRAM.table_path(path)
        for table_path in ["\\\\?\\" + table, table.upper(),
                           "\\\\?\\" + table[:-3] + "CCC"]:
            with self.subTest(table_path=table_path):
                self.assert_refused_as_own_flag(path, table_path)
        # The same form of a path whose flag is another file goes on.
        os.unlink(path)
        plain = make_table(321)
        other = self.write("Q.DBF", plain)
        outcome = h.PROGRAM.run(["\\\\?\\" + h.PROGRAM.table_path(other), SEAL])
        self.assert_quiet_end(outcome, DONE)
        self.assertEqual(self.read(other), sealed_form(plain))


class CaseFoldingFolderTest(TableTest):
    """A FAT image mounted through FUSE: a folder that folds case, and that
    shows one file under two spellings with two inode numbers."""

    def setUp(self):
        if h.PROGRAM.windows:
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
        return h.mounted(self.mount)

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
        OwnFlagTest.assert_refused_as_own_flag(self, path)
        os.unlink(path)
        # A table with another name goes in and gives its flag file back.
        # (Its bytes are not judged: fusefat puts a write that follows a
        # read on the same open file at the wrong offset.)
        table = os.path.join(self.mount, "T.DBF")
        with open(table, "wb") as f:
            f.write(make_table(321))
        self.assert_quiet_end(self.run_on(table, "0"), DONE)
        self.assertEqual(os.listdir(self.mount), ["T.DBF"])


class LockTest(TableTest):

    def start_seal(self, path):
        return h.PROGRAM.start([h.PROGRAM.table_path(path), SEAL])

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

    def test_a_link_is_held_off_by_the_flag_files_of_both_names(self):
        # A run through a symbolic link L.DBF to T.DBF waits while either
        # T.ccc (a run through the table's own name) or L.ccc (another
        # program that took the link's name) is present.
        if h.PROGRAM.windows:
            self.skipTest("symbolic links as the host makes them")
        for held in ["T.ccc", "L.ccc"]:
            with self.subTest(held=held):
                plain = make_table(321)
                self.write("T.DBF", plain)
                link = self.host("L.DBF")
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink("T.DBF", link)
                flag = self.write(held, b"")
                self.assert_waits_then_goes_on(link, plain,
                                               lambda: os.unlink(flag))
                os.unlink(link)

    def test_runs_through_crossed_links_never_hold_each_other_off(self):
        # X.LNK leads to Y.DBF and Y.LNK to X.DBF: a run through each takes
        # the flag files X.ccc and Y.ccc, the name given's and the own
        # name's. Both take them in one order, so that neither holds one
        # while it waits for the other's: with Y.ccc held by another
        # program, both wait, and once it goes both end.
        if h.PROGRAM.windows:
            self.skipTest("symbolic links as the host makes them")
        for trial in range(4):
            with self.subTest(trial=trial):
                plain = make_table(321)
                for name in ["X.DBF", "Y.DBF"]:
                    self.write(name, plain)
                for link, target in [("X.LNK", "Y.DBF"), ("Y.LNK", "X.DBF")]:
                    if not os.path.lexists(self.host(link)):
                        os.symlink(target, self.host(link))
                held = self.write("Y.ccc", b"")
                runs = [h.PROGRAM.start([self.host(link), SEAL])
                        for link in ["X.LNK", "Y.LNK"]]
                try:
                    h.wait_for(lambda: os.path.exists(self.host("X.ccc")),
                               "a run's first flag file")
                    os.unlink(held)
                    for run in runs:
                        _, stderr = run.communicate(timeout=30)
                        self.assertEqual(run.returncode, DONE, stderr)
                finally:
                    for run in runs:
                        if run.poll() is None:
                            run.kill()
                            run.communicate()
                for name in ["X.DBF", "Y.DBF"]:
                    self.assertEqual(self.read(self.host(name)),
                                     sealed_form(plain))
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["X.DBF", "X.LNK", "Y.DBF", "Y.LNK"])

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
        self.assert_one_pause(outcome.seconds)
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
        self.assert_one_pause(outcome.seconds)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertFalse(os.path.exists(self.host("V1.ccc")))

    def test_flag_file_is_there_during_the_no_memory_pause(self):
        table = make_table(17)
        path = self.write("T.DBF", table)
        flag = self.host("T.ccc")
        process = self.start_seal(path)
        # Polled until the run has taken the lock: it then holds the flag
        # file for the 3 s of its pause at least.
        h.wait_for(lambda: os.path.exists(flag) or process.poll() is not None,
                   "the run to take its flag file")
        self.assertTrue(os.path.exists(flag))
        self.assertIsNone(process.poll())
        # Deleted from outside meanwhile: the run says nothing about it.
        os.unlink(flag)
        stdout, _ = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout),
                         (NO_MEMORY_END, NO_MEMORY))
        self.assert_no_flag()

    def test_waiting_run_goes_in_with_notification_off(self):
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        polling = Program(h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                          environment={"DBFSEAL_TEST": "no-notify"})
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        flag = self.write("T.ccc", b"")
        self.assert_waits_then_goes_on(path, plain, lambda: os.unlink(flag),
                                       program=polling)

    def test_waiting_run_sleeps_and_goes_in_soon_after_the_deletion(self):
        # With folder notification, with polling alone, and where no watch
        # on the folder can be had (the test build fails its request: the
        # flag path, the folder, then the watch).
        programs = [("notification", h.PROGRAM)]
        if h.FAULTY is not None:
            watch = 4 if h.PROGRAM.windows else 3  # after the arguments'
            programs += [
                ("polling", Program(
                    h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                    environment={"DBFSEAL_TEST": "no-notify"})),
                ("no watch to be had", Program(
                    h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                    environment={"DBFSEAL_ALLOCATION_FAULT": str(watch)}))]
        for label, program in programs:
            with self.subTest(label):
                plain = make_table(321)
                path = self.write("T.DBF", plain)
                flag = self.write("T.ccc", b"")
                self.assert_waits_without_spinning(path, plain, flag, program)

    def test_waiting_run_in_a_folder_it_may_not_list_does_not_spin(self):
        # A folder the user may enter and write but not read: no watch can
        # be set on it, and the run polls the flag path.
        if h.PROGRAM.windows:
            self.skipTest("folder permissions as the Linux build sees them")
        program = h.unprivileged_program(self)
        folder = self.host("closed")
        os.mkdir(folder)
        plain = make_table(321)
        path = self.write("closed/T.DBF", plain)
        os.chmod(path, 0o666)
        flag = self.write("closed/T.ccc", b"")
        os.chmod(folder, 0o333)
        self.assert_waits_without_spinning(path, plain, flag, program)

    def test_long_wait_is_told_to_a_terminal_alone(self):
        # Two runs wait behind two held flag files: the one whose standard
        # error is a terminal says once which flag file holds it, after
        # 10 s; the one whose standard error is a pipe says nothing.
        if h.PROGRAM.windows:
            self.skipTest("a terminal as the Linux build sees it")
        import pty
        master, slave = pty.openpty()
        try:
            watched_plain, piped_plain = make_table(321), make_table(400)
            watched = self.write("W.DBF", watched_plain)
            piped = self.write("P.DBF", piped_plain)
            flags = [self.write("W.ccc", b""), self.write("P.ccc", b"")]
            began = time.monotonic()
            to_terminal = h.PROGRAM.start([watched, SEAL], stderr=slave)
            to_pipe = h.PROGRAM.start([piped, SEAL])
            os.close(slave)
            slave = None
            told = b""
            while b"\n" not in told:
                self.assertLess(time.monotonic() - began, 60,
                                "waited 60 s for the line on the terminal")
                readable, _, _ = select.select([master], [], [], 0.1)
                if readable:
                    told += os.read(master, 1000)
            self.assertGreaterEqual(time.monotonic() - began, 10)
            self.assertEqual(told.replace(b"\r\n", b"\n"),
                             b"dbfseal: waiting 10 s so far for the flag "
                             b"file " + flags[0].encode() + b"; once no run "
                             b"is working on the table, dbfseal-mend "
                             b"--take-flag " + watched.encode() +
                             b" mends it and lets the waiting runs in\n")
            self.assertIsNone(to_terminal.poll())
            self.assertIsNone(to_pipe.poll())
            for flag in flags:
                os.unlink(flag)
            to_terminal.wait(timeout=30)
            stdout, stderr = to_pipe.communicate(timeout=30)
            self.assertEqual((to_terminal.returncode, to_pipe.returncode,
                              stdout, stderr), (DONE, DONE, b"", b""))
            self.assertEqual(self.read(watched), sealed_form(watched_plain))
            self.assertEqual(self.read(piped), sealed_form(piped_plain))
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)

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
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        program = Program(h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                          environment={"DBFSEAL_FAULT": "2:stall"})
        process = program.start([program.table_path(path), SEAL])
        flag = self.host("T.ccc")
        h.wait_for(lambda: os.path.exists(flag) or process.poll() is not None,
                   "the run to take its flag file")
        self.assertTrue(os.path.exists(flag), "the run took no flag file")
        return process, flag

    def test_flag_file_is_plain_and_carries_the_record(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        process, flag = self.start_stalled_run(path)
        with open(flag, "rb") as f:
            record = f.read()
        # The mark, the format, a run of dbfseal, its operation code.
        self.assertEqual(record[:12], b"DBFSFLAG\x01\x01\x78\x00")
        if h.PROGRAM.windows:
            shown = subprocess.run(
                h.PROGRAM.helper_command("attributes", h.PROGRAM.table_path(flag)),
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
        runs_each = 25 if not h.PROGRAM.windows else 8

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


if __name__ == "__main__":
    h.main()
