#!/usr/bin/env python3
"""End-to-end tests of sealing and unsealing: the exact bytes of the table
after a run, the operation code, damaged and short tables, and the command
line. Takes the options of harness.py."""
import os
import time

import harness as h
from harness import (DAMAGED, DONE, NO_DIGIT, NO_MEMORY, NO_MEMORY_END, SEAL,
                     TableTest, UNSEAL, USAGE, make_table, sealed_form)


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
        sample = os.path.join(h.PROGRAM.here, "..", "..", "examples",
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
        changes_nothing = ["-120", "+ 120", "0", "121", "119", "4294967415",
                           "abc120"]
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

    def test_a_code_without_a_digit_is_run_as_0_and_not_called_done(self):
        # The run is that of code 0, the lock taken and given back and
        # nothing written; then one line says that the code was no number,
        # and the status is not 0. The second table name that a wildcard
        # gives is such a code.
        for text in ["seal", "B.DBF", "", "+"]:
            with self.subTest(code=text):
                plain = make_table(321)
                path = self.write("T.DBF", plain)
                outcome = self.run_on(path, text)
                self.assertEqual((outcome.status, outcome.stdout),
                                 (NO_DIGIT, b""))
                self.assertEqual(
                    outcome.stderr.replace(b"\r\n", b"\n"),
                    b"dbfseal: the operation code holds no digit, so the "
                    b"table was neither sealed nor unsealed (120 seals, 119 "
                    b"unseals): '" + text.encode() + b"'\n")
                self.assertEqual(self.read(path), plain)
                self.assert_no_flag()
        # It waits for the lock as any run does.
        flag = self.write("T.ccc", b"")
        process = h.PROGRAM.start([h.PROGRAM.table_path(path), "seal"])
        time.sleep(1.5)
        self.assertIsNone(process.poll(), "the run must wait for the flag")
        os.unlink(flag)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stderr.count(b"\n")),
                         (NO_DIGIT, 1))
        self.assert_no_flag()
        # Other ends keep their own status and words.
        outcome = self.run_on(self.host("NONE.DBF"), "seal")
        self.assertEqual((outcome.status, outcome.stderr),
                         (h.NOT_OPENED, b""))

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
        if not h.PROGRAM.windows:  # not valid in a Windows file name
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
                self.assert_one_pause(outcome.seconds)
                self.assertEqual(self.read(path), table)
                self.assert_no_flag()


class ClosedInputTest(TableTest):

    def test_a_run_started_with_standard_input_closed_seals(self):
        # With descriptor 0 free the table opens as 0, a descriptor like
        # any other: the run seals it and ends with 0.
        if h.PROGRAM.windows:
            self.skipTest("descriptors as POSIX has them")
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        for code, wanted in [(SEAL, sealed_form(plain)), (UNSEAL, plain)]:
            run = h.PROGRAM.start([path, code], stdin=None,
                                  preexec_fn=lambda: os.close(0))
            out, err = run.communicate(timeout=60)
            self.assertEqual((run.returncode, out, err), (DONE, b"", b""))
            self.assertEqual(self.read(path), wanted)
        self.assert_no_flag()


class UsageTest(TableTest):

    def test_too_few_arguments_touch_nothing(self):
        path = self.write("T.DBF", make_table(321))
        for arguments in [[], [h.PROGRAM.table_path(path)]]:
            with self.subTest(count=len(arguments)):
                outcome = h.PROGRAM.run(arguments)
                self.assertEqual(outcome.status, USAGE)
                self.assertEqual(outcome.stdout, b"")
                self.assertTrue(outcome.stderr.startswith(b"usage: dbfseal"))
                self.assertEqual(outcome.stderr.count(b"\n"), 1)
                self.assertEqual(self.read(path), make_table(321))
                self.assert_no_flag()



if __name__ == "__main__":
    h.main()
