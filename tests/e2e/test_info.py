#!/usr/bin/env python3
"""End-to-end tests of dbfseal-info, the read-only inspector: run on real
tables in a temporary directory, natively or under wine. Takes the options
of harness.py, and --info with the inspector's path."""
import calendar
import json
import os
import subprocess
import sys
import time
import unittest
import zlib

import info_fixtures
import harness as base
from info_fixtures import DBASE2_FIELDS, FIXTURES, LONG_FIELDS, VFP_FIELDS
from harness import make_table, sealed_form

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "..", "shared", "corpus")

INFO = None  # the inspector, as a base.Program


def clients():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "examples", "clients.dbf")
    with open(path, "rb") as f:
        return f.read()


CLIENT_FIELDS = [("NAME", "C", 20, 0), ("CITY", "C", 16, 0),
                 ("BALANCE", "N", 10, 2), ("JOINED", "D", 8, 0),
                 ("ACTIVE", "L", 1, 0)]

# A text file with a table's name, shorter than the header length its
# bytes 8-9 give ("ty", 31,092 bytes).
TEXT_FILE = b"Name,City,Balance\r\nIvanov,Moscow,10.00\r\n"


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
        return outcome.status, json.loads(outcome.stdout.decode("utf-8"))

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
        blocks = text.stdout.decode("utf-8").split("\n\n")
        self.assertEqual(len(blocks), 2)
        self.assertIn("state          open\n", blocks[0])
        self.assertIn("state          sealed\n", blocks[1])
        self.assertIn("version        0x04 (unseals to 0x03)\n", blocks[1])
        for block in blocks:
            self.assertIn("records        4\n", block)
            self.assertIn("    BALANCE     N    10   2\n", block)

    def test_unreadable_files_say_why(self):
        cases = [  # name, bytes (None: nothing there), problem
            ("NONE.DBF", None, "missing"),
            ("SHORT.DBF", b"\x03\x00\x00\x00\x00", "too-short"),
            ("LOW.DBF", make_table(16), "header-below-17"),
            ("CUT.DBF", make_table(321, size=200), "shorter-than-header"),
            # A dBASE II table that ends inside its 521-byte header.
            ("CUT2.DBF", FIXTURES["DBASE2.DBF"][:100], "shorter-than-header"),
            # A text file: its bytes 8-9 give a header past its end.
            ("LIST.DBF", TEXT_FILE, "shorter-than-header"),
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
        # Each says why in two lines, and shows nothing of a header it did
        # not read.
        blocks = text.stdout.decode("latin-1").split("\n\n")
        for (name, _, _), path, block in zip(cases, paths, blocks):
            with self.subTest(table=name):
                lines = block.rstrip("\n").split("\n")
                self.assertEqual(len(lines), 3, block)
                self.assertEqual(lines[0], INFO.table_path(path))
                self.assertTrue(lines[1].startswith(
                    "  state          not a readable table: "), block)
                self.assertTrue(lines[2].startswith("  flag file      "),
                                block)
        # The words say which is no table at all, and which is one cut.
        blocks = text.stdout.replace(b"\r\n", b"\n").split(b"\n\n")
        self.assertIn(b"not a dBASE table (it begins as text)", blocks[-1])
        self.assertIn(b"damaged: the file ends inside its header", blocks[3])

    def test_a_table_the_user_may_not_write_is_shown_read_only(self):
        # A run on it ends with status 3 and says nothing: the inspector
        # says so beforehand, and of a table the user may write, nothing.
        # No write bit holds for every user, root too; as root, a table
        # nobody may write shows so to nobody.
        words = (b"  access         read-only to this user: a run of dbfseal "
                 b"ends with status 3, saying nothing; dbfseal-mend cannot "
                 b"write it either\n")
        locked = self.write("RO.DBF", clients())
        free = self.write("RW.DBF", clients())
        os.chmod(locked, 0o444)
        os.chmod(free, 0o644)
        text = self.inspect(locked, free).stdout.replace(b"\r\n", b"\n")
        self.assertEqual(text.count(words), 1)
        self.assertIn(b"RO.DBF\n  state          open\n" + words, text)
        outcome = base.PROGRAM.run([base.PROGRAM.table_path(locked),
                                    base.SEAL])
        self.assertEqual((outcome.status, outcome.stdout, outcome.stderr),
                         (base.DENIED, b"", b""))
        if base.PROGRAM.windows or os.geteuid() != 0:
            return
        nobody = base.Program(INFO.path, None, None, prefix=base.NOBODY,
                              directory="/")
        self.assertIn(words, nobody.run([free]).stdout)
        outcome = self.run_on(free, base.SEAL,
                              program=base.unprivileged_program(self))
        self.assertEqual((outcome.status, outcome.stdout, outcome.stderr),
                         (base.DENIED, b"", b""))
        self.assertEqual(self.read(free), clients())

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
        self.assertIn(b"flag file      present for ", self.inspect(path).stdout)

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

    def test_header_check_of_real_shapes_of_header(self):
        def listed(fields):
            return [(n.decode("latin-1"), t, l, d) for n, t, l, d in fields]

        def record_length_off(data):
            return data[:10] + bytes([data[10] + 1]) + data[11:]

        dbase7 = b"\x8c" + dbase7_table()[1:]
        cases = [  # name, bytes, layout, header check, fields, backlink
            ("JUNK12.DBF", FIXTURES["JUNK12.DBF"], "dbase3",
             "stray-state-byte", listed(VFP_FIELDS), "SALES.DBC"),
            ("BACKLINK.DBF", FIXTURES["BACKLINK.DBF"], "dbase3", "consistent",
             listed(VFP_FIELDS), "..\\DATA\\SALES.DBC"),
            ("SEALEDVFP.DBF", sealed_form(FIXTURES["BACKLINK.DBF"]), "dbase3",
             "consistent", listed(VFP_FIELDS), "..\\DATA\\SALES.DBC"),
            ("LONGCHAR.DBF", FIXTURES["LONGCHAR.DBF"], "dbase3", "consistent",
             listed(LONG_FIELDS), ""),
            ("SEALEDLONG.DBF", sealed_form(FIXTURES["LONGCHAR.DBF"]),
             "dbase3", "consistent", listed(LONG_FIELDS), ""),
            ("DBASE7.DBF", dbase7_table(), "dbase7", "consistent",
             [("CUSTOMER_NAME", "C", 40, 0), ("AMOUNT", "N", 12, 3)], ""),
            ("SEALED7.DBF", sealed_form(dbase7_table()), "dbase7",
             "consistent",
             [("CUSTOMER_NAME", "C", 40, 0), ("AMOUNT", "N", 12, 3)], ""),
            ("DBASE2.DBF", FIXTURES["DBASE2.DBF"], "dbase2", "unexplained",
             listed(DBASE2_FIELDS), ""),
            ("STATE2.DBF", clients()[:12] + b"\x02" + clients()[13:],
             "dbase3", "unexplained", CLIENT_FIELDS, ""),
            # No valid field list (the record length is one off): a Visual
            # FoxPro table names no database, as no terminator is known,
            # and a header is described in the layout of its version byte
            # (0x8C: dBASE 7 with memo).
            ("UNVFP.DBF", record_length_off(FIXTURES["BACKLINK.DBF"]),
             "dbase3", "unverified", None, ""),
            ("UNDBASE7.DBF", record_length_off(dbase7), "dbase7",
             "unverified", None, ""),
            # A level-4 version that no table is written with reads in
            # dBASE 7's layout all the same.
            ("LEVEL4.DBF", b"\x0c" + dbase7[1:], "dbase7", "consistent",
             [("CUSTOMER_NAME", "C", 40, 0), ("AMOUNT", "N", 12, 3)], ""),
        ]
        paths = [self.write(name, data) for name, data, *_ in cases]
        status, reports = self.reports(*paths)
        self.assertEqual(status, 0)
        for case, report in zip(cases, reports):
            name, _, layout, check, fields, backlink = case
            with self.subTest(name):
                self.assertEqual((report["layout"], report["header_check"],
                                  report["backlink"]),
                                 (layout, check, backlink))
                if fields is None:
                    self.assertIsNone(report["fields"])
                else:
                    self.assertEqual(self.fields(report), fields)
        dbase2 = reports[7]
        self.assertEqual((dbase2["record_count"], dbase2["record_length"],
                          dbase2["last_update"]), (3, 28, "1986-12-22"))
        text = self.inspect(paths[0], paths[7]).stdout
        # The advice names the table as given.
        self.assertIn(b"'dbfseal " + INFO.table_path(paths[0]).encode() +
                      b" 119' would scramble it", text)
        self.assertIn(b"must not be run on it", text)
        self.assertIn(b"database       SALES.DBC\n", text)
        text = self.inspect(*paths[9:]).stdout.decode("latin-1")
        self.assertNotIn("  database", text)
        self.assertEqual(text.count("  layout         dBASE 7 (48-byte field "
                                    "descriptors from byte 68)\n"), 2, text)

    def test_backlink_is_read_for_visual_foxpro_alone(self):
        # Visual FoxPro (0x30, 0x31 with an autoincrementing field, 0x32
        # with a varchar field) names its database container after the
        # terminator; the same bytes in a dBASE III table are no backlink.
        autoincrement = bytearray(info_fixtures.table(
            0x31, VFP_FIELDS, backlink=b"A.DBC"))
        autoincrement[32 + 18] = 0x0C
        varchar = [(b"NOTE", "V", 10, 0)] + VFP_FIELDS[1:]
        cases = [("V30.DBF", info_fixtures.table(0x30, VFP_FIELDS,
                                                 backlink=b"A.DBC"), "A.DBC"),
                 ("V31.DBF", bytes(autoincrement), "A.DBC"),
                 ("V32.DBF", info_fixtures.table(0x32, varchar,
                                                 backlink=b"A.DBC"), "A.DBC"),
                 ("V03.DBF", info_fixtures.table(0x03, VFP_FIELDS,
                                                 backlink=b"A.DBC"), "")]
        paths = [self.write(name, data) for name, data, _ in cases]
        status, reports = self.reports(*paths)
        self.assertEqual(status, 0)
        for (name, _, backlink), report in zip(cases, reports):
            with self.subTest(name):
                self.assertEqual((report["header_check"], report["backlink"]),
                                 ("consistent", backlink))

    def test_lengths_of_a_dbase2_table(self):
        # dBASE II keeps no header length: 8 fixed bytes, 32 descriptors of
        # 16 and the terminator.
        path = self.write("DBASE2.DBF", FIXTURES["DBASE2.DBF"])
        _, (report,) = self.reports(path)
        self.assertEqual((report["header_length"], report["region_length"]),
                         (521, 504))

    def test_entries_that_cannot_be_opened_are_not_called_missing(self):
        if base.PROGRAM.windows:
            self.skipTest("no FIFOs or sockets on Windows")
        import socket
        os.mkfifo(self.host("FIFO.DBF"))
        server = socket.socket(socket.AF_UNIX)
        server.bind(self.host("SOCKET.DBF"))
        try:
            status, reports = self.reports(self.host("FIFO.DBF"),
                                           self.host("SOCKET.DBF"))
        finally:
            server.close()
        self.assertEqual(status, 1)
        self.assertEqual([r["problem"] for r in reports],
                         ["cannot-open", "cannot-open"])

    def test_the_words_of_a_verdict_are_true(self):
        # The plain version shown is the verdict's, not what byte 12 would
        # make of it; a whole table that is exactly a cut too says so in a
        # quiet line; a valid field list that no state explains is not
        # "unverified".
        plain = base.cut_only(clients())
        sealed = sealed_form(plain)
        vfp = FIXTURES["BACKLINK.DBF"]
        cases = [  # name, bytes, verdict, version line, JSON plain version
            ("UNSEALCUT.DBF", plain[:1] + sealed[1:],
             "version-plain-but-sealed", "0x8B", 0x8B),
            ("SEALCUT.DBF", bytes([0x8C]) + plain[1:],
             "version-sealed-but-plain", "0x8C (plain version 0x8B)", 0x8B),
            ("SEALED.DBF", sealed, "consistent", "0x8C (unseals to 0x8B)",
             0x8B),
            ("V31.DBF", bytes([0x31]) + vfp[1:], "consistent", "0x31", 0x31),
            ("STATE2.DBF", plain[:12] + b"\x02" + plain[13:], "unexplained",
             "0x8B", 0x8B),
        ]
        paths = [self.write(name, data) for name, data, *_ in cases]
        _, reports = self.reports(*paths)
        for (name, _, verdict, version, plain_version), path, report in zip(
                cases, paths, reports):
            with self.subTest(table=name):
                self.assertEqual((report["header_check"],
                                  report["plain_version"]),
                                 (verdict, plain_version))
                text = self.inspect(path).stdout.decode("latin-1")
                self.assertIn("  version        %s\n" % version, text)
                self.assertIn("  header check   %s: " % verdict, text)
        (v31,) = [r for r in reports if r["path"].endswith("V31.DBF")]
        self.assertEqual(
            [(c["header_check"], c["plain_version"], c["target"])
             for c in v31["also_fits"]],
            [("version-sealed-but-plain", 0x30, "sealed"),
             ("version-lowered-twice", 0x32, "open")])
        # The quiet line shows where a run left a sign beside the table (a
        # flag file, an undo file), and only there; JSON has it always.
        self.assertNotIn("also fits",
                         self.inspect(paths[3]).stdout.decode("latin-1"))
        self.write("V31.ccc", b"")
        text = self.inspect(paths[3]).stdout.decode("latin-1")
        self.assertIn("  also fits      version-sealed-but-plain of a 0x30 "
                      "table (a seal stopped after its version write); if "
                      "such a run was cut: dbfseal-mend --take-flag --to "
                      "version-sealed-but-plain:0x30 " +
                      INFO.table_path(paths[3]) + "\n", text)
        self.assertEqual([r["also_fits"] for r in reports[:3]], [[], [], []])

    def test_interrupted_runs_are_told_apart(self):
        # The test build ends the process before transfer N, as a kill
        # would: at every transfer of the run (harness.run_transfers) and
        # past them.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = base.cut_only(clients())
        sealed = sealed_form(plain)
        expected = {  # (code, cut before): header check
            (base.SEAL, base.STATE_WRITE): "version-sealed-but-plain",
            (base.SEAL, base.REGION_WRITE): "marked-sealed-but-plain",
            (base.UNSEAL, base.STATE_WRITE): "version-plain-but-sealed",
            (base.UNSEAL, base.REGION_WRITE): "marked-open-but-sealed",
        }
        for code, before in [(base.SEAL, plain), (base.UNSEAL, sealed)]:
            points = [what for what, _, _ in base.run_transfers(before)]
            for strike in range(1, len(points) + 2):
                point = points[strike - 1] if strike <= len(points) else None
                with self.subTest(code=code, transfer=strike, cut=point):
                    path = self.write("T.DBF", before)
                    flag = self.host("T.ccc")
                    program = base.Program(
                        base.FAULTY, base.PROGRAM.emulator,
                        base.PROGRAM.helper,
                        environment={"DBFSEAL_FAULT": "%d:exit" % strike})
                    outcome = program.run([program.table_path(path), code])
                    self.assertEqual(outcome.status, 99 if point else 0)
                    if os.path.exists(flag):
                        os.unlink(flag)
                    _, (report,) = self.reports(path)
                    self.assertEqual(report["header_check"],
                                     expected.get((code, point),
                                                  "consistent"))
                    if report["header_check"] != "unverified":
                        self.assertEqual(self.fields(report), CLIENT_FIELDS)

    def test_text_output_never_moves_the_cursor(self):
        names = ["CYRILLIC.DBF", "ESCAPE.DBF", "LEAD.DBF"]
        if not base.PROGRAM.windows:
            names += ["BELL\x07\x1b[31mRED.DBF", os.fsdecode(b"CAF\xc9")]
        paths = [self.write(name, FIXTURES.get(name, clients()))
                 for name in names]
        outcome = self.inspect(*paths)
        self.assertEqual(outcome.status, 0)
        out = outcome.stdout
        self.assertFalse([b for b in out if (b < 0x20 and b != 0x0A)
                          or b == 0x7F], out)
        out.decode("utf-8")  # never invalid UTF-8
        self.assertNotIn("\x9b", out.decode("utf-8"))
        self.assertIn(b"\\xC8\\xCC\\xDF", out)
        self.assertIn(b"A\\x9BB", out)
        self.assertIn(b"    CAF\\xC9     C    10   0\n", out)
        if not base.PROGRAM.windows:
            self.assertIn(b"BELL\\x07\\x1B[31mRED.DBF", out)
            self.assertIn(b"/CAF\\xC9\n", out)
        _, reports = self.reports(*paths)  # valid UTF-8, or no JSON
        self.assertEqual(reports[1]["header_check"], "unverified")
        self.assertEqual(reports[0]["fields"][0]["name"], "\u00c8\u00cc\u00df")
        self.assertEqual([(f["name"], f["name_bytes"])
                          for f in reports[2]["fields"]],
                         [("CAF\u00c9", "434146c9")])
        if not base.PROGRAM.windows:
            self.assertEqual((reports[4]["path"][-4:],
                              reports[4]["path_bytes"][-8:]),
                             ("CAF\u00c9", "434146c9"))

    def test_folder_shows_its_tables(self):
        # Only names that end in ".dbf", in any case, are tables; names of
        # one to three bytes are not.
        for name in ["B.DBF", "a.dbf", "c.Dbf", "notes.txt", "sub/D.dbf",
                     "x.pbf", "Xdbf", "y.bf", "z.dbfx", "w.DB", "DBF", "a",
                     "bf"]:
            self.write(name, clients())
        folder = INFO.table_path(self.dir)
        for arguments, names in [([folder], ["B.DBF", "a.dbf", "c.Dbf"]),
                                 (["-r", folder],
                                  ["B.DBF", "a.dbf", "c.Dbf", "D.dbf"])]:
            with self.subTest(arguments=arguments):
                outcome = INFO.run(["--json"] + arguments)
                self.assertEqual(outcome.status, 0)
                reports = json.loads(outcome.stdout.decode("utf-8"))
                self.assertEqual([r["path"].replace("\\", "/")
                                  .split("/")[-1] for r in reports], names)
                text = INFO.run(arguments).stdout.decode("utf-8")
                self.assertTrue(text.endswith(
                    "%s: %d table files\n" % (folder, len(names))), text)

    def test_wildcards_are_expanded_on_windows(self):
        if not base.PROGRAM.windows:
            self.skipTest("the shell expands them elsewhere")
        for name in ["A.DBF", "B.DBF", "C.TXT"]:
            self.write(name, clients())
        outcome = INFO.run(["--json", INFO.table_path(self.host("*.DBF"))])
        self.assertEqual(outcome.status, 0)
        reports = json.loads(outcome.stdout.decode("utf-8"))
        self.assertEqual(sorted(r["path"][-5:] for r in reports),
                         ["A.DBF", "B.DBF"])

    def test_age_of_a_present_flag_file(self):
        path = self.write("T.DBF", clients())
        flag = self.write("T.ccc", b"")
        then = time.time() - (3 * 3600 + 12 * 60 + 5)
        os.utime(flag, (then, then))
        self.assertIn(b"flag file      present for 3 h 12 min: ",
                      self.inspect(path).stdout)
        _, (report,) = self.reports(path)
        self.assertAlmostEqual(report["flag_age_seconds"], 11525, delta=30)
        # A flag file just made (a live run's) is 0 s old, not of no age.
        os.utime(flag, None)
        _, (report,) = self.reports(path)
        self.assertIn(report["flag_age_seconds"], (0, 1))

    def holder_of(self, path):
        """The flag holder line of the text report (None where there is
        none) and the JSON's "holder"."""
        lines = [l for l in self.inspect(path).stdout.decode("utf-8")
                 .splitlines() if l.startswith("  flag holder    ")]
        _, (report,) = self.reports(path)
        return (lines[0][len("  flag holder    "):] if lines else None,
                report["holder"])

    def assert_holder(self, path, process, state, text, journal):
        """Checks the holder of a run of dbfseal 120 on this machine, of
        the process number `process` (None: any)."""
        shown, holder = self.holder_of(path)
        if process is None:
            process = holder["process"]
        since = calendar.timegm(time.strptime(holder["since"],
                                              "%Y-%m-%dT%H:%M:%SZ"))
        # The record's moment is the wall clock's, in UTC.
        self.assertLess(abs(since - time.time()), 600)
        self.assertEqual(holder, {
            "process": process, "host": holder["host"], "operation": 120,
            "doing": "run", "since": holder["since"], "state": state,
            "journal": journal})
        self.assertNotEqual(holder["host"], "")
        self.assertEqual(shown, "process %d of dbfseal 120 on host %s, since "
                         "%s UTC: %s; its record carries %s" % (
                             process, holder["host"],
                             holder["since"][:-1].replace("T", " "), text,
                             "the run's journal" if journal else "no journal"))

    def test_the_holder_of_a_flag_file_is_named(self):
        # The test build holds a run at a gate before its state write, with
        # its flag file and the journal in its record; and ends another
        # there, as a kill would.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = clients()
        path = self.write("T.DBF", plain)
        state_write = base.transfer_number(plain, base.STATE_WRITE)
        gate = self.host("gate")
        held = base.Program(
            base.FAULTY, base.PROGRAM.emulator, base.PROGRAM.helper,
            environment={"DBFSEAL_FAULT": "%d:gate" % state_write,
                         "DBFSEAL_FAULT_GATE": base.PROGRAM.table_path(gate)})
        run = held.start([held.table_path(path), base.SEAL])
        self.assert_holder(path, base.waiting_at(gate), "alive", "alive", True)
        with open(gate, "w"):
            pass
        stdout, stderr = run.communicate(timeout=60)
        self.assertEqual((run.returncode, stdout), (base.DONE, b""), stderr)
        self.assertEqual(self.read(path), sealed_form(plain))

        path = self.write("T.DBF", plain)
        killed = base.Program(
            base.FAULTY, base.PROGRAM.emulator, base.PROGRAM.helper,
            environment={"DBFSEAL_FAULT": "%d:exit" % state_write})
        run = killed.start([killed.table_path(path), base.SEAL])
        run.communicate(timeout=60)
        self.assertTrue(os.path.exists(self.host("T.ccc")),
                        "a killed run leaves its flag file")
        self.assert_holder(path, None, "gone",
                           "gone (the next run takes it over)", True)

    def test_a_flag_file_without_a_record_or_of_another_host(self):
        path = self.write("T.DBF", clients())
        self.assertEqual(self.holder_of(path), (None, None))
        self.write("T.ccc", b"")
        self.assertEqual(self.holder_of(path), (
            "no record (a run of an earlier version, another program, or a "
            "person made it)", None))
        # A record as a run of another machine writes it.
        record = bytearray(156)
        record[0:12] = b"DBFSFLAG\x01\x01\x77\x00"
        record[12:16] = (4242).to_bytes(4, "little")
        record[48:64] = bytes(range(1, 17))  # its machine identity
        record[72:80] = (1798761599).to_bytes(8, "little")
        record[80:89] = b"elsewhere"
        record += zlib.crc32(bytes(record)).to_bytes(4, "little")
        self.write("T.ccc", bytes(record))
        self.assertEqual(self.holder_of(path), (
            "process 4242 of dbfseal 119 on host elsewhere, since 2026-12-31 "
            "23:59:59 UTC: on another host; its record carries no journal",
            {"process": 4242, "host": "elsewhere", "operation": 119,
             "doing": "run", "since": "2026-12-31T23:59:59Z",
             "state": "other-host", "journal": False}))

    def test_inspection_with_standard_input_closed(self):
        if base.PROGRAM.windows:
            self.skipTest("descriptors as POSIX has them")
        path = self.write("T.DBF", clients())
        run = INFO.start(["--json", path], stdin=None,
                         preexec_fn=lambda: os.close(0))
        out, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, err)
        (report,) = json.loads(out.decode("utf-8"))
        self.assertEqual((report["readable"], report["state"]),
                         (True, "open"))

    def test_candidates_are_listed_for_an_undecided_header_alone(self):
        vfp = FIXTURES["BACKLINK.DBF"]
        plain = base.cut_only(clients())
        cases = [("WHOLE.DBF", plain, "consistent", 0),
                 ("CUT.DBF", bytes([plain[0] + 1]) + plain[1:],
                  "version-sealed-but-plain", 0),
                 # A Visual FoxPro seal cut after its state write, or a
                 # stray state byte in a 0x31 table.
                 ("UNDECIDED.DBF", bytes([0x31]) + vfp[1:12] + b"\x01" +
                  vfp[13:], "undecided", 2)]
        paths = [self.write(name, data) for name, data, _, _ in cases]
        _, reports = self.reports(*paths)
        for (name, _, verdict, count), report in zip(cases, reports):
            with self.subTest(table=name):
                self.assertEqual((report["header_check"],
                                  len(report["candidates"])), (verdict, count))

    def test_version(self):
        outcome = INFO.run(["--version"])
        self.assertEqual(outcome.status, 0)
        self.assertRegex(outcome.stdout, rb"^dbfseal-info \d+\.\d+\.\d+\r?\n$")

    def test_every_table_of_the_corpus(self):
        # Real tables written by other programs, and a sealed copy of each.
        if not os.path.isdir(CORPUS):
            self.skipTest("no corpus of real tables at " + CORPUS)
        names = sorted(n for n in os.listdir(CORPUS)
                       if n.lower().endswith(".dbf"))
        copies = []
        for name in names:
            with open(os.path.join(CORPUS, name), "rb") as f:
                data = f.read()
            plain = self.write(name, data)
            sealed = self.write("sealed-" + name, data)
            if data[0] != 0x02:  # dbfseal must not be run on dBASE II
                outcome = self.run_on(sealed, base.SEAL)
                self.assertEqual(outcome.status, base.DONE, name)
            copies.append((name, plain, sealed))
        status, reports = self.reports(*[p for c in copies for p in c[1:]])
        self.assertEqual(status, 0)
        for (name, _, _), plain, sealed in zip(copies, reports[::2],
                                               reports[1::2]):
            with self.subTest(name):
                if plain["version"] == 0x02:
                    self.assertEqual(plain["layout"], "dbase2")
                else:
                    self.assertEqual((plain["header_check"],
                                      sealed["header_check"]),
                                     ("consistent", "consistent"))
                    self.assertEqual((plain["state"], sealed["state"]),
                                     ("open", "sealed"))
                self.assertEqual(sealed["fields"], plain["fields"])
                self.assertEqual(
                    1 + sum(f["length"] for f in plain["fields"]),
                    plain["record_length"])
                print("\n  %-28s %-7s %s" % (name, plain["layout"],
                                             plain["header_check"]),
                      end="", file=sys.stderr)

    def test_folder_walk_follows_no_link_and_sees_each_folder_once(self):
        # Links back up the tree made the walk list one table 41 times, or
        # never end.
        if base.PROGRAM.windows:
            self.skipTest("symbolic links are made on the Linux side")
        self.write("L/a.dbf", clients())
        self.write("L/sub/b.dbf", clients())
        os.symlink(".", self.host("L", "self"))
        os.symlink("..", self.host("L", "sub", "up"))
        os.symlink(self.host("L", "sub"), self.host("L", "again"))
        os.symlink(self.host("L", "a.dbf"), self.host("L", "link.dbf"))
        outcome = INFO.run(["--json", "-r", INFO.table_path(self.host("L"))],
                           timeout=30)
        self.assertEqual(outcome.status, 0)
        paths = [r["path"] for r in json.loads(outcome.stdout.decode("utf-8"))]
        self.assertEqual(paths, [self.host("L", "a.dbf"),
                                 self.host("L", "link.dbf"),
                                 self.host("L", "sub", "b.dbf")])

    def test_folder_mounted_twice_is_walked_once(self):
        # A bind mount shows a folder at a second place, as a link does,
        # but is no link: the walk knows the folder by its identity and
        # lists its tables once, where it reached them first.
        if os.geteuid() != 0:
            self.skipTest("a bind mount needs root")
        self.write("M/a/t.dbf", clients())
        os.mkdir(self.host("M", "b"))
        mounted = subprocess.run(["mount", "--bind", self.host("M", "a"),
                                  self.host("M", "b")],
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        if mounted.returncode != 0:
            self.skipTest("mounting is not allowed here: %r" % mounted.stdout)
        try:
            outcome = INFO.run(["--json", "-r",
                                INFO.table_path(self.host("M"))], timeout=30)
        finally:
            subprocess.run(["umount", self.host("M", "b")], check=True)
        self.assertEqual(outcome.status, 0)
        self.assertEqual(
            [r["path"] for r in json.loads(outcome.stdout.decode("utf-8"))],
            [INFO.table_path(self.host("M", "a", "t.dbf"))])

    def test_folder_that_cannot_be_listed_is_a_failure(self):
        if base.PROGRAM.windows or os.geteuid() != 0:
            self.skipTest("needs root to run as another user natively")
        for name in ["LOCKED/T.DBF", "OPEN/T.DBF", "OPEN/SHUT/T.DBF"]:
            self.write(name, clients())
        os.chmod(self.host("LOCKED"), 0o700)
        os.chmod(self.host("OPEN", "SHUT"), 0o700)
        nobody = base.Program(INFO.path, None, None, prefix=base.NOBODY,
                              directory="/")
        for arguments in [[self.host("LOCKED")], ["-r", self.host("OPEN")]]:
            with self.subTest(arguments=arguments):
                text = nobody.run(arguments)
                self.assertEqual(text.status, 1)
                self.assertIn(b"a folder that cannot be listed", text.stdout)
                outcome = nobody.run(["--json"] + arguments)
                self.assertEqual(outcome.status, 1)
                problems = [r["problem"] for r in
                            json.loads(outcome.stdout.decode("utf-8"))]
                self.assertIn("folder-not-listed", problems)

    def test_no_byte_from_outside_reaches_a_terminal_raw(self):
        def assert_safe(data):
            text = data.decode("utf-8")
            self.assertFalse([c for c in text if ord(c) < 0x20 and c != "\n"
                              or 0x7F <= ord(c) <= 0x9F], text)
            self.assertFalse([c for c in text if 0x202A <= ord(c) <= 0x202E
                              or 0x2066 <= ord(c) <= 0x2069
                              or ord(c) in (0x200E, 0x200F)], text)
        outcome = INFO.run(["-\x1b]0;TITLE\x07\x1b[2J\u202e"])
        self.assertEqual(outcome.status, 2)
        self.assertEqual(outcome.stderr.count(b"\n"), 2)
        self.assertIn(b"Try 'dbfseal-info --help'", outcome.stderr)
        assert_safe(outcome.stderr)
        if not base.PROGRAM.windows:
            path = self.write("\u202egnp.dbf", clients())
            shown = INFO.run([path])
            assert_safe(shown.stdout)
            self.assertIn(b"\\xE2\\x80\\xAEgnp.dbf", shown.stdout)

    def test_console_device_names_are_not_flag_files(self):
        # CONIN$.ccc, CONOUT$.ccc and CONERR$.ccc reach the console: no
        # flag file is looked for there, so none is shown present.
        if not base.PROGRAM.windows:
            self.skipTest("device names are Windows's")
        for name in ["CONIN$.DBF", "conout$.dbf", "CONERR$"]:
            with self.subTest(table=name):
                outcome = INFO.run(["--json", INFO.table_path(self.host(name))],
                                   timeout=30)
                (report,) = json.loads(outcome.stdout.decode("utf-8"))
                self.assertFalse(report["flag_present"], report)
                self.assertEqual(report["problem"], "cannot-open")

    def test_help_on_windows_also_answers_a_slash_question_mark(self):
        if not base.PROGRAM.windows:
            self.skipTest("/? is a path elsewhere")
        outcome = INFO.run(["/?"])
        self.assertEqual(outcome.status, 0)
        self.assertTrue(outcome.stdout.startswith(b"usage: dbfseal-info"))

    def test_json_names_the_very_file(self):
        # A UTF-8 path comes out as the text it is, and fed back to dbfseal
        # it seals that table; a path that is not UTF-8 is reached through
        # its bytes.
        if base.PROGRAM.windows:
            self.skipTest("Windows paths are in the ANSI code page")
        names = ["caf\u00e9.dbf", os.fsdecode(b"\xe9t\xe9.dbf")]
        for name in names:
            with self.subTest(name=name):
                plain = clients()
                path = self.write(name, plain)
                status, (report,) = self.reports(path)
                self.assertEqual(status, 0)
                if report["path_bytes"] is None:
                    given = report["path"]
                else:
                    given = os.fsdecode(bytes.fromhex(report["path_bytes"]))
                outcome = base.PROGRAM.run([given, base.SEAL])
                self.assertEqual(outcome.status, base.DONE)
                self.assertEqual(self.read(path), sealed_form(plain))

    def test_every_object_has_the_same_keys(self):
        data = bytearray(clients())
        data[1:4] = bytes([126, 13, 45])  # not a date
        odd = self.write("ODD.DBF", bytes(data))
        good = self.write("GOOD.DBF", clients())
        status, reports = self.reports(odd, good, self.host("NONE.DBF"))
        self.assertEqual(status, 1)
        self.assertEqual(len({tuple(sorted(r)) for r in reports}), 1)
        self.assertEqual({r["format"] for r in reports}, {4})
        self.assertEqual((reports[0]["last_update"],
                          reports[0]["last_update_bytes"]),
                         (None, [126, 13, 45]))
        self.assertEqual(reports[1]["last_update"], "2026-12-22")
        self.assertIsNone(reports[2]["header_check"])
        self.assertIn(b"last update    not a date (bytes 126 13 45)\n",
                      self.inspect(odd).stdout)

    def test_output_that_cannot_be_written_is_a_failure(self):
        path = self.write("T.DBF", clients())
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                process = INFO.start([INFO.table_path(path)], stdout=full)
                _, stderr = process.communicate(timeout=60)
            self.assertEqual(process.returncode, 3)
            self.assertEqual(stderr.replace(b"\r\n", b"\n"),
                             b"dbfseal-info: the output could not be written\n")
        reader, writer = os.pipe()
        os.close(reader)
        try:
            process = INFO.start([INFO.table_path(path)], stdout=writer)
        finally:
            os.close(writer)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stderr), (3, b""))

    def test_usage(self):
        # Started with nothing to work on, it says its usage line and
        # nothing else: the first line of its help.
        help_text = INFO.run(["--help"]).stdout.replace(b"\r\n", b"\n")
        bare = INFO.run([])
        self.assertEqual(bare.stderr.replace(b"\r\n", b"\n"),
                         help_text[:help_text.index(b"\n") + 1])
        cases = [([], 2, b"", b"usage: dbfseal-info [--json] [-r] PATH...\n"),
                 (["--bogus", "x"], 2, b"",
                  b"dbfseal-info: unknown option '--bogus'\n"
                  b"Try 'dbfseal-info --help'\n"),
                 (["-h"], 0, b"usage: dbfseal-info", b""),
                 (["--help", "x"], 0, b"usage: dbfseal-info", b"")]
        for arguments, status, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                outcome = INFO.run(arguments)
                self.assertEqual(outcome.status, status)
                self.assertTrue(outcome.stdout.startswith(stdout))
                self.assertIn(stderr, outcome.stderr)


def main():
    """Takes --info PATH, then the options of harness.py, whose main
    also sets up and shuts down wine for the Windows build."""
    global INFO
    INFO = base.take_program_option("--info")
    base.main(module=sys.modules[__name__])


if __name__ == "__main__":
    main()
