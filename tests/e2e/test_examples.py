#!/usr/bin/env python3
"""The README's examples of calling dbfseal from another program, run on a
copy of the sample table: the Python one natively (and with the Windows
build under wine), the batch file under wine's cmd. Takes the options of
harness.py, with --info naming the inspector."""
import os
import shutil
import subprocess
import sys

import harness as base
from harness import TableTest, sealed_form

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                        "..", "examples")
INFO = None


def sample():
    with open(os.path.join(EXAMPLES, "clients.dbf"), "rb") as f:
        return f.read()


class ExamplesTest(TableTest):

    def test_python_caller_seals_and_checks(self):
        plain = sample()
        path = self.write("CLIENTS.DBF", plain)
        program = base.PROGRAM
        prefix = [program.emulator] if program.windows else []
        script = os.path.join(EXAMPLES, "seal_and_check.py")
        # The example starts the programs by path; under wine through the
        # emulator, as a wrapper script would.
        wrappers = []
        for name, binary in [("dbfseal", program.path), ("info", INFO.path)]:
            wrapper = self.write(name + ".sh", ("#!/bin/sh\nexec %s '%s' \"$@\"\n" % (
                " ".join(prefix), binary)).encode())
            os.chmod(wrapper, 0o755)
            wrappers.append(wrapper)
        outcome = subprocess.run([sys.executable, script] + wrappers +
                                 [program.table_path(path)],
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(outcome.returncode, 0, outcome.stdout)
        self.assertEqual(outcome.stdout,
                         "sealed %s\n" % program.table_path(path))
        self.assertEqual(self.read(path), sealed_form(plain))
        # A sealed table sealed again is a no-op with status 0: the check
        # through dbfseal-info is what tells the caller it is sealed.
        again = subprocess.run([sys.executable, script] + wrappers +
                               [program.table_path(path)],
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(again.returncode, 0, again.stdout)
        missing = subprocess.run([sys.executable, script] + wrappers +
                                 [program.table_path(self.host("NONE.DBF"))],
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("dbfseal ended with status 1", missing.stdout)

    def test_batch_file_acts_on_the_exit_status(self):
        program = base.PROGRAM
        if not program.windows:
            self.skipTest("a batch file needs the Windows build and wine")
        plain = sample()
        path = self.write("CLIENTS.DBF", plain)
        batch = program.table_path(os.path.join(EXAMPLES, "seal.bat"))
        # The batch file's own words stand on a line of their own, after
        # dbfseal's message (which has no line end) where there is one.
        missing = program.table_path(self.host("NONE.DBF"))
        for table, status, said in [
                (program.table_path(path), 0, "sealed "),
                (missing, 1, missing + "\r\nthe table could not be opened")]:
            with self.subTest(table=table):
                outcome = subprocess.run(
                    [program.emulator, "cmd", "/c", batch,
                     program.table_path(program.path), table],
                    capture_output=True, timeout=120)
                self.assertEqual(outcome.returncode, status)
                self.assertIn(said.encode(), outcome.stdout)
        self.assertEqual(self.read(path), sealed_form(plain))


    def test_batch_file_checks_the_flag_file_before_the_run(self):
        program = base.PROGRAM
        if not program.windows:
            self.skipTest("a batch file needs the Windows build and wine")
        # The programs side by side in one folder, as the zip has them.
        folder = os.path.join(self.dir, "programs")
        os.mkdir(folder)
        for built in (program.path, INFO.path):
            shutil.copy(built, folder)
        plain = sample()
        path = self.write("CLIENTS.DBF", plain)
        batch = program.table_path(os.path.join(EXAMPLES, "check_and_seal.bat"))
        run = [program.emulator, "cmd", "/c", batch,
               program.table_path(folder), program.table_path(path)]
        # A flag file holds the table: the batch file says so, starts no
        # run, and the table stays as it was.
        flag = self.write("CLIENTS.ccc", b"")
        held = subprocess.run(run, capture_output=True, timeout=120)
        self.assertEqual(held.returncode, 8, held.stdout)
        self.assertIn(b"a flag file holds", held.stdout)
        self.assertEqual(self.read(path), plain)
        os.unlink(flag)
        free = subprocess.run(run, capture_output=True, timeout=120)
        self.assertEqual(free.returncode, 0, free.stdout)
        self.assertEqual(self.read(path), sealed_form(plain))


def main():
    """Takes --info PATH, then the options of harness.py."""
    global INFO
    INFO = base.take_program_option("--info")
    base.main(module=sys.modules[__name__])


if __name__ == "__main__":
    main()
