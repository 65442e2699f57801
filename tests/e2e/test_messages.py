#!/usr/bin/env python3
"""End-to-end tests of the three messages: their exact bytes on standard
output, the table path in them, the pauses, a closed pipe, a terminal,
and what a run refuses without a word. Takes the options of harness.py."""
import os
import select
import subprocess
import time

import harness as h
from harness import (DENIED, DONE, FLAG_STAYED, NOT_OPENED, NO_MEMORY,
                     NO_MEMORY_END, NO_PAUSE_BELOW, QUIET, SEAL,
                     TABLE_NOT_OPENED, TableTest, UNSEAL, make_table,
                     sealed_form, shown_on_terminal, unprivileged_program)


class OpenFailureTest(TableTest):

    def test_missing_table_is_reported_with_its_path(self):
        names = ["NONE.DBF", "no dir/T.DBF", "50% off/%s.DBF",
                 "/".join(["d" * 60] * 4) + "/" + "T" * 50 + ".DBF"]
        for name in names:
            with self.subTest(name=name[:20]):
                table_path = h.PROGRAM.table_path(self.host(name))
                outcome = self.run_on(self.host(name), SEAL)
                self.assertEqual(outcome.status, NOT_OPENED)
                self.assertEqual(outcome.stdout,
                                 TABLE_NOT_OPENED + table_path.encode())
                self.assertEqual(outcome.stderr, b"")
                self.assertLess(outcome.seconds, NO_PAUSE_BELOW)
                self.assertFalse(os.path.exists(self.host(name)))
                self.assert_no_flag()

    def test_line_feed_in_the_path_goes_out_as_crlf(self):
        if h.PROGRAM.windows:
            self.skipTest("no line feed in a Windows file name")
        table_path = self.host("two\nlines", "T.DBF")
        outcome = self.run_on(table_path, SEAL)
        self.assertEqual(outcome.status, NOT_OPENED)
        self.assertEqual(outcome.stdout, TABLE_NOT_OPENED +
                         table_path.replace("\n", "\r\n").encode())

    def test_long_path_is_shown_whole(self):
        name = "/".join(["p" * 70] * 4)
        table_path = h.PROGRAM.table_path(self.host(name))
        outcome = self.run_on(self.host(name), SEAL)
        self.assertEqual(outcome.status, NOT_OPENED)
        self.assertGreater(len(table_path), 300)
        self.assertEqual(len(outcome.stdout), 31 + len(table_path))
        self.assertTrue(outcome.stdout.endswith(table_path.encode()))

    def test_message_longer_than_the_output_buffer_arrives_whole(self):
        # The messages go through a 512-byte buffer: a path of over two
        # buffers' worth must arrive byte for byte, to a pipe, a file and a
        # terminal alike.
        if h.PROGRAM.windows:
            self.skipTest("such a path is too long for Windows")
        import pty
        import termios
        name = "/".join(["q" * 200] * 6) + "/T.DBF"
        path = self.host(name)
        expected = TABLE_NOT_OPENED + path.encode()
        self.assertGreater(len(expected), 2 * 512)
        outcome = self.run_on(path, SEAL)
        self.assertEqual((outcome.status, outcome.stdout),
                         (NOT_OPENED, expected))
        with open(self.host("out"), "wb") as out:
            process = h.PROGRAM.start([path, SEAL], stdout=out)
            process.communicate(timeout=30)
        self.assertEqual(self.read(self.host("out")), expected)
        master, slave = pty.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        try:
            process = h.PROGRAM.start([path, SEAL], stdout=slave)
            os.close(slave)
            received = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's other side is closed
                    break
                if not chunk:
                    break
                received += chunk
            process.communicate(timeout=30)
        finally:
            os.close(master)
        self.assertEqual(received, expected)

    def test_directory_is_refused_without_a_word(self):
        os.mkdir(self.host("DIR.DBF"))
        self.assert_quiet_end(self.run_on(self.host("DIR.DBF"), SEAL), DENIED)
        self.assertTrue(os.path.isdir(self.host("DIR.DBF")))
        self.assert_no_flag()

    def test_special_files_are_refused_like_a_directory(self):
        if h.PROGRAM.windows:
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
        if h.PROGRAM.windows:
            subprocess.run(h.PROGRAM.helper_command(
                "attrib", h.PROGRAM.table_path(path), "r"), check=True, **QUIET)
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
                return h.PROGRAM.start([h.PROGRAM.table_path(path), code],
                                     stdout=writer)
            finally:
                os.close(writer)
        outcome = h.PROGRAM.finish(start)
        return outcome.status, outcome.stderr

    def test_each_message_is_lost_and_the_run_ends_as_it_would_have(self):
        cases = [  # description, table name, its bytes, status
            ("cannot open", "NONE.DBF", None, NOT_OPENED),
            ("no memory", "T.DBF", make_table(17), NO_MEMORY_END),
            ("flag not deleted", "V1.DIR/TABLE", make_table(321), FLAG_STAYED),
        ]
        if not h.PROGRAM.windows:  # such a path is too long for Windows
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


class MessageTest(TableTest):
    """Standard output on a pipe is buffered to the end of the run; on a
    terminal a message is there before the pause that follows it."""

    def start_no_memory_run(self, **popen):
        path = self.write("T.DBF", make_table(17))
        return h.PROGRAM.start([h.PROGRAM.table_path(path), SEAL], **popen)

    def test_pipe_receives_the_message_only_at_the_end(self):
        began = time.monotonic()
        process = self.start_no_memory_run()
        readable, _, _ = select.select([process.stdout], [], [], 1.5)
        self.assertEqual(readable, [])
        self.assertIsNone(process.poll())
        stdout, stderr = process.communicate(timeout=30)
        self.assert_one_pause(time.monotonic() - began)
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
            # Read until the message is all there or the run has ended: a
            # message that comes before the pause is there while the run
            # still pauses; one held back until the end is not.
            deadline = time.monotonic() + 60
            while not (shown_on_terminal(received).endswith(NO_MEMORY) or
                       process.poll() is not None):
                self.assertLess(time.monotonic(), deadline,
                                "waited 60 s for the message or the end")
                readable, _, _ = select.select([master], [], [], 0.1)
                if readable:
                    received += os.read(master, 1000)
            running = process.poll() is None
            self.assertEqual(shown_on_terminal(received), NO_MEMORY)
            self.assertTrue(running, "the pause follows the message")
            process.communicate(timeout=30)
            self.assertEqual(process.returncode, NO_MEMORY_END)
        finally:
            os.close(master)

    def test_null_device_output_does_not_change_the_run(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        with open(os.devnull, "wb") as null:
            process = h.PROGRAM.start([h.PROGRAM.table_path(path), SEAL],
                                    stdout=null)
            process.communicate(timeout=30)
        self.assertEqual(process.returncode, DONE)
        self.assertEqual(self.read(path), sealed_form(plain))


if __name__ == "__main__":
    h.main()
