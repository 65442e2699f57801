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

    def test_readme_folder_loop_and_iconv_line_as_written(self):
        # The README's bash lines, taken from it as they stand, with the
        # program on PATH by name: the loop seals upper- and lower-case
        # names, runs nothing in a folder without tables, and ends the
        # line of a message before its own words; the iconv line shows
        # the message in UTF-8 and dbfseal's status, not iconv's.
        program = base.PROGRAM
        if program.windows or shutil.which("iconv") is None:
            self.skipTest("bash, iconv and the Linux build")
        loop, iconv = readme_bash_lines()
        bin_folder = os.path.join(self.dir, "bin")
        os.mkdir(bin_folder)
        os.symlink(program.path, os.path.join(bin_folder, "dbfseal"))
        environment = dict(os.environ, LC_ALL="C.UTF-8",
                           PATH=bin_folder + os.pathsep + os.environ["PATH"])

        def bash(script):
            return subprocess.run(["bash", "-c", script], env=environment,
                                  capture_output=True, timeout=120)

        plain = sample()
        tables = [self.write(os.path.join("data", name), plain)
                  for name in ("CLIENTS.DBF", "orders.dbf", "Stock.Dbf")]
        bad = self.write(os.path.join("data", "BAD.DBF"), b"\x03")
        outcome = bash(loop.replace("/srv/data", self.host("data")))
        self.assertEqual(outcome.stdout, ("\n%s: status 5\n" % bad).encode())
        for table in tables:
            self.assertEqual(self.read(table), sealed_form(plain), table)
        os.mkdir(self.host("empty"))
        outcome = bash(loop.replace("/srv/data", self.host("empty")))
        self.assertEqual((outcome.returncode, outcome.stdout), (0, b""))

        missing = self.host("NONE.DBF")
        cases = [(missing, "\r\n H\u0435 \u043c\u043e\u0433\u0443 "
                  "\u043e\u0442\u043a\u0440\u044b\u0442\u044c "
                  "\u0411\u0410\u0417\u0423 "
                  "\u0414\u0410\u041d\u041d\u042b\u0425 " + missing +
                  "\nstatus 1\n"),
                 (tables[0], "\nstatus 0\n")]
        for table, shown in cases:
            with self.subTest(table=table):
                outcome = bash(iconv.replace("T.DBF", table))
                self.assertEqual(outcome.stdout.decode("utf-8"), shown)


def readme_bash_lines():
    """The README's folder loop (the lines from "( shopt" to "done )")
    and its iconv line, as they stand in it."""
    with open(os.path.join(EXAMPLES, "..", "README.md")) as f:
        lines = [line[4:] for line in f.read().splitlines()
                 if line.startswith("    ")]
    first = next(i for i, line in enumerate(lines)
                 if line.startswith("( shopt"))
    last = next(i for i in range(first, len(lines))
                if lines[i].endswith("done )"))
    (iconv,) = [line for line in lines if "| iconv -f cp1251" in line]
    return "\n".join(lines[first:last + 1]), iconv


def main():
    """Takes --info PATH, then the options of harness.py."""
    global INFO
    INFO = base.take_program_option("--info")
    base.main(module=sys.modules[__name__])


if __name__ == "__main__":
    main()
