#!/usr/bin/env python3
"""End-to-end tests of dbfseal-info, the read-only inspector: run on real
tables in a temporary directory, natively or under wine. Takes the options
of test_dbfseal.py, and --info with the inspector's path."""
import json
import os
import subprocess
import sys
import unittest

import test_dbfseal as base
from test_dbfseal import make_table, sealed_form

INFO = None  # the inspector, as a base.Program


def clients():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "examples", "clients.dbf")
    with open(path, "rb") as f:
        return f.read()


CLIENT_FIELDS = [("NAME", "C", 20, 0), ("CITY", "C", 16, 0),
                 ("BALANCE", "N", 10, 2), ("JOINED", "D", 8, 0),
                 ("ACTIVE", "L", 1, 0)]


def dbase7_table():
    """A dBASE 7 table (version level 4): 48-byte descriptors from byte 68."""
    names = [(b"CUSTOMER_NAME", b"C", 40, 0), (b"AMOUNT", b"N", 12, 3)]
    header_length = 68 + 48 * len(names) + 1
    data = bytearray(header_length + 10)
    data[0] = 0x04
    data[1:4] = bytes([121, 6, 30])
    data[4:8] = (7).to_bytes(4, "little")
    data[8:10] = header_length.to_bytes(2, "little")
    data[10:12] = (53).to_bytes(2, "little")
    data[32:40] = b"DB7LANG\x00"
    for i, (name, kind, length, decimals) in enumerate(names):
        at = 68 + 48 * i
        data[at:at + len(name)] = name
        data[at + 32] = kind[0]
        data[at + 33] = length
        data[at + 34] = decimals
    data[header_length - 1] = 0x0D
    return bytes(data)


class InfoTest(base.TableTest):

    def inspect(self, *paths, json_output=False):
        arguments = (["--json"] if json_output else []) + [
            INFO.table_path(p) for p in paths]
        return INFO.run(arguments)

    def reports(self, *paths):
        outcome = self.inspect(*paths, json_output=True)
        return outcome.status, json.loads(outcome.stdout.decode("ascii"))

    def fields(self, report):
        return [(f["name"], f["type"], f["length"], f["decimals"])
                for f in report["fields"]]

    def test_sample_table_open_and_sealed(self):
        plain = clients()
        path = self.write("CLIENTS.DBF", plain)
        sealed = self.write("SEALED.DBF", sealed_form(plain))
        status, (open_report, sealed_report) = self.reports(path, sealed)
        self.assertEqual(status, 0)
        self.assertEqual(open_report["state"], "open")
        self.assertEqual(sealed_report["state"], "sealed")
        self.assertEqual((open_report["version"], open_report["plain_version"]),
                         (3, 3))
        self.assertEqual(
            (sealed_report["version"], sealed_report["plain_version"]), (4, 3))
        self.assertEqual(self.fields(open_report), CLIENT_FIELDS)
        self.assertEqual(self.fields(sealed_report), CLIENT_FIELDS)
        for report in (open_report, sealed_report):
            self.assertEqual(report["record_count"], 4)
            self.assertEqual(report["header_length"], 193)
            self.assertEqual(report["record_length"], 56)
            self.assertEqual(report["region_length"], 176)
            self.assertEqual(report["last_update"], "2026-12-22")
            self.assertFalse(report["flag_present"])

        text = self.inspect(path, sealed)
        self.assertEqual(text.status, 0)
        blocks = text.stdout.decode("ascii").split("\n\n")
        self.assertEqual(len(blocks), 2)
        self.assertIn("state          open\n", blocks[0])
        self.assertIn("state          sealed\n", blocks[1])
        self.assertIn("version        0x04 (unseals to 0x03)\n", blocks[1])
        for block in blocks:
            self.assertIn("records        4\n", block)
            self.assertIn("    BALANCE     N   10   2\n", block)

    def test_unreadable_files_say_why(self):
        os.mkdir(self.host("DIR.DBF"))
        cases = [  # name, bytes (None: nothing there), problem
            ("NONE.DBF", None, "missing"),
            ("DIR.DBF", None, "not-a-file"),
            ("SHORT.DBF", b"\x03\x00\x00\x00\x00", "too-short"),
            ("LOW.DBF", make_table(16), "header-below-17"),
            ("CUT.DBF", make_table(321, size=200), "shorter-than-header"),
        ]
        paths = []
        for name, data, _ in cases:
            if data is not None:
                self.write(name, data)
            paths.append(self.host(name))
        good = self.write("GOOD.DBF", make_table(321))
        status, reports = self.reports(*paths, good)
        self.assertEqual(status, 1)
        self.assertEqual([(r["readable"], r.get("problem")) for r in reports],
                         [(False, problem) for _, _, problem in cases] +
                         [(True, None)])
        text = self.inspect(*paths)
        self.assertEqual(text.status, 1)
        self.assertEqual(text.stdout.count(b"not a readable table"), len(cases))

    def test_unknown_state_byte_is_shown_with_its_value(self):
        path = self.write("T.DBF", make_table(321, state=2))
        status, (report,) = self.reports(path)
        self.assertEqual(status, 0)
        self.assertEqual((report["state"], report["state_byte"]),
                         ("unknown", 2))
        self.assertIsNone(report["fields"])
        self.assertIn(b"unknown (state byte 2)", self.inspect(path).stdout)

    def test_dbase7_descriptors(self):
        path = self.write("T7.DBF", dbase7_table())
        for name, data in [("open", dbase7_table()),
                           ("sealed", sealed_form(dbase7_table()))]:
            with self.subTest(name):
                self.write("T7.DBF", data)
                _, (report,) = self.reports(path)
                self.assertEqual(report["state"], name)
                self.assertEqual(report["record_count"], 7)
                self.assertEqual(self.fields(report),
                                 [("CUSTOMER_NAME", "C", 40, 0),
                                  ("AMOUNT", "N", 12, 3)])

    def test_present_flag_file_is_shown(self):
        path = self.write("T.DBF", make_table(321))
        self.write("T.ccc", b"")
        _, (report,) = self.reports(path)
        self.assertTrue(report["flag_present"])
        self.assertTrue(report["flag_path"].endswith("T.ccc"))
        self.assertIn(b"flag file      present: ", self.inspect(path).stdout)

    def test_inspection_changes_nothing(self):
        plain = clients()
        path = self.write("T.DBF", plain)
        sealed = self.write("S.DBF", sealed_form(plain))
        os.utime(path, ns=(1_000_000_000, 1_000_000_000))
        os.utime(sealed, ns=(1_000_000_000, 1_000_000_000))
        self.inspect(path, sealed)
        self.inspect(path, sealed, json_output=True)
        for p, data in [(path, plain), (sealed, sealed_form(plain))]:
            self.assertEqual(self.read(p), data)
            self.assertEqual(os.stat(p).st_mtime_ns, 1_000_000_000)
        self.assert_no_flag()

    def test_table_open_for_writing_elsewhere(self):
        path = self.write("T.DBF", make_table(321))
        if INFO.windows:
            holder = subprocess.Popen(
                INFO.helper_command("hold", INFO.table_path(path)),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.assertEqual(holder.stdout.readline().strip(), b"held")
        try:
            with open(path, "r+b"):
                status, (report,) = self.reports(path)
            self.assertEqual((status, report["state"]), (0, "open"))
        finally:
            if INFO.windows:
                holder.stdin.close()
                holder.wait(timeout=60)
                holder.stdout.close()

    def test_usage(self):
        cases = [([], 2, b"", b"usage: dbfseal-info"),
                 (["--bogus", "x"], 2, b"", b"unknown option --bogus"),
                 (["-h"], 0, b"usage: dbfseal-info", b""),
                 (["--help", "x"], 0, b"usage: dbfseal-info", b"")]
        for arguments, status, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                outcome = INFO.run(arguments)
                self.assertEqual(outcome.status, status)
                self.assertTrue(outcome.stdout.startswith(stdout))
                self.assertIn(stderr, outcome.stderr)


def main():
    """Takes --info PATH, then the options of test_dbfseal.py, whose main
    also sets up and shuts down wine for the Windows build."""
    global INFO
    arguments = sys.argv[1:]
    index = arguments.index("--info")
    info_path = arguments[index + 1]
    del arguments[index:index + 2]
    sys.argv[1:] = arguments
    options = {a: arguments[i + 1] for i, a in enumerate(arguments[:-1])
               if a in ("--emulator", "--helper")}
    INFO = base.Program(info_path, options.get("--emulator"),
                        options.get("--helper"))
    base.main(module=sys.modules[__name__])


if __name__ == "__main__":
    main()
