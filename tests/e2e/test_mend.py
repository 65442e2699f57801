#!/usr/bin/env python3
"""End-to-end tests of dbfseal-mend, which completes a seal or an unseal
that was cut off: runs of the test build are ended at every transfer (as a
kill would), on the sample table, tables of the versions found in the
field and every table of the corpus, and the mend must give exactly the
bytes the whole run would have left. Natively or under wine; takes the
options of harness.py, with --info and --mend naming the inspector
and the mend tool."""
import contextlib
import subprocess
import errno
import json
import os
import re
import shutil
import sys
import time
import unittest

import info_fixtures
import harness as base
import test_info
from info_fixtures import FIXTURES
from harness import sealed_form

INFO = None
MEND = None
MEND_FAULTY = None  # the mend tool with the fault hook compiled in

# Exit statuses, as fsck's.
NOTHING, MENDED, LEFT, FAILED, USAGE = 0, 1, 4, 8, 16

# The points at which a run that applies is cut, in order: before its
# first read, before each of its three writes, before its close, and not
# at all. (harness.run_transfers gives each table's transfer numbers.)
FIRST_READ = "read"
VERSION_WRITE, STATE_WRITE, REGION_WRITE, CLOSE = (
    base.VERSION_WRITE, base.STATE_WRITE, base.REGION_WRITE, base.CLOSE)
CUT_POINTS = [FIRST_READ, VERSION_WRITE, STATE_WRITE, REGION_WRITE, CLOSE,
              "end"]


def versioned(data, version):
    return bytes([version]) + data[1:]


def seal_cut(data):
    """`data` as a seal cut after its version write leaves it."""
    return versioned(data, (data[0] + 1) % 256)


def make_short(size, header_length):
    """The first `size` bytes of a table whose header length is given."""
    data = bytearray(base.make_table(321)[:size])
    data[8:10] = header_length.to_bytes(2, "little")
    return bytes(data)


def fixed_tables():
    """Tables of the versions a seal must survive, by name."""
    sample = test_info.clients()
    return {
        "CLIENTS.DBF": sample,
        "V83.DBF": versioned(sample, 0x83),
        "V8B.DBF": versioned(sample, 0x8B),
        "VF5.DBF": versioned(sample, 0xF5),
        "VFP30.DBF": FIXTURES["BACKLINK.DBF"],
        "DBASE7.DBF": test_info.dbase7_table(),
        "LONGCHAR.DBF": FIXTURES["LONGCHAR.DBF"],
    }


def writers_layouts():
    """One small table of each layout that real writers leave after the
    terminator, by name."""
    fields = [(b"NAME", "C", 20, 0), (b"QTY", "N", 6, 0)]
    vfp = FIXTURES["BACKLINK.DBF"]
    table = info_fixtures.table
    return {
        "F5.DBF": table(0xF5, fields),
        "F5AREA.DBF": table(0xF5, fields, after=bytes(263)),
        "VFP30.DBF": vfp,
        "VFP31.DBF": versioned(vfp, 0x31),
        "VFP32.DBF": versioned(vfp, 0x32),
        "VFPBARE.DBF": table(0x30, info_fixtures.VFP_FIELDS),
        "RESERVED.DBF": table(0x03, fields, after=bytes(65535 - 32 - 64 - 1)),
        "PAD17.DBF": table(0x83, fields, after=b" " * 17),
        "DBASE7.DBF": info_fixtures.dbase7_table(
            [(b"CUSTOMER_NAME", "C", 40, 0), (b"AMOUNT", "N", 12, 3)],
            info_fixtures.field_properties(64)),
    }


WRITERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "writers")


def writer_tables():
    """The tables real writers made (writers/make_tables.sh), by name."""
    tables = {}
    for name in sorted(os.listdir(WRITERS)):
        if name.lower().endswith(".dbf"):
            with open(os.path.join(WRITERS, name), "rb") as f:
                tables[name.upper()] = f.read()
    return tables


def corpus_tables():
    if not os.path.isdir(test_info.CORPUS):
        return {}
    tables = {}
    for name in sorted(os.listdir(test_info.CORPUS)):
        if not name.lower().endswith(".dbf"):
            continue
        with open(os.path.join(test_info.CORPUS, name), "rb") as f:
            data = f.read()
        if data[0] != 0x02:  # dbfseal must not be run on dBASE II
            tables[name.upper()] = data
    return tables


def region_form(data, seal):
    """`data` with its region sealed (reversed, the step added) or
    unsealed, worked out here independently."""
    n = (data[8] | data[9] << 8) - 17
    region = data[16:16 + n]
    out = bytearray(data)
    for i in range(n):
        if seal:
            out[16 + n - 1 - i] = (region[i] + i * base.SCRAMBLE_STEP) % 256
        else:
            out[16 + i] = (region[n - 1 - i] - i * base.SCRAMBLE_STEP) % 256
    return bytes(out)


def marked(data, steps, state):
    """`data` with its version moved `steps` and the state byte set."""
    return (bytes([(data[0] + steps) % 256]) + data[1:12] + bytes([state]) +
            data[13:])


def cut_states(plain):
    """Every state a cut run, or a cut run and the one run that applies
    after it, leaves of `plain`: verdict, bytes, and what a mend without
    --to gives (None: it waits for a choice)."""
    s = region_form(plain, True)
    whole = sealed_form(plain)
    return [
        ("version-sealed-but-plain", marked(plain, 1, 0), whole),
        ("marked-sealed-but-plain", marked(plain, 1, 1), whole),
        ("version-plain-but-sealed", marked(s, 0, 1), plain),
        ("marked-open-but-sealed", marked(s, 0, 0), plain),
        ("version-raised-twice", marked(s, 2, 1), whole),
        ("region-unsealed-from-plain",
         marked(region_form(plain, False), 0, 0), plain),
        ("version-lowered-twice", marked(plain, -1, 0), plain),
        ("region-sealed-twice", marked(region_form(s, True), 1, 1), whole),
        ("stray-state-byte", marked(plain, 0, 1), None),
    ]


wide_table = base.wide_table


def cut_state(code, point):
    """The verdict a run cut at `point` leaves."""
    if point == STATE_WRITE:
        return ("version-sealed-but-plain" if code == base.SEAL
                else "version-plain-but-sealed")
    if point == REGION_WRITE:
        return ("marked-sealed-but-plain" if code == base.SEAL
                else "marked-open-but-sealed")
    return "consistent"


class MendTest(base.TableTest):

    @contextlib.contextmanager
    def subTest(self, msg=None, **params):  # noqa: N802 (unittest's name)
        """A case of a test: whether it passes or fails, the flag files and
        undo files it left beside its tables are cleared when it ends, so
        that one fault fails one case, and the next does not wait behind
        what it left; once three cases of a test have failed, its other
        cases are skipped, so that a fault that fails them all fails the
        suite in seconds, with its own messages."""
        with super().subTest(msg, **params):
            failed = getattr(self, "failed_cases", 0)
            if failed >= 3:
                self.skipTest("three cases of this test failed already")
            try:
                yield
            except Exception:
                self.failed_cases = failed + 1
                raise
            finally:
                for root, _, names in os.walk(self.dir):
                    for name in names:
                        if name.lower().endswith((".ccc", ".undo", ".take")):
                            os.unlink(os.path.join(root, name))

    def run_on(self, path, *arguments, **options):
        """A run of dbfseal that must not wait: one that a case starts on a
        table beside a flag file that a mend (or a case before) left would
        wait for it until its timeout, so the case fails at once instead,
        saying so."""
        left = base.flag_path(path)
        if os.path.exists(left):
            self.fail("a flag file was left beside the table: " + left)
        return super().run_on(path, *arguments, **options)

    def mend(self, *arguments):
        """Runs the mend tool; arguments that are host paths are given as
        this build's callers would give them."""
        return MEND.run([MEND.table_path(a) if a.startswith("/") else a
                         for a in arguments])

    def mend_json(self, *arguments):
        outcome = self.mend("--json", *arguments)
        return outcome.status, json.loads(outcome.stdout.decode("utf-8"))

    def verdicts(self, paths):
        outcome = INFO.run(["--json"] + [INFO.table_path(p) for p in paths])
        return [r.get("header_check") for r in
                json.loads(outcome.stdout.decode("utf-8"))]

    def cut_all(self, tables, code, point):
        """Each table (open for a seal, sealed for an unseal) in a folder of
        its own run, cut at `point`; returns the paths."""
        paths = []
        for name, data in tables.items():
            before = data if code == base.SEAL else sealed_form(data)
            strike = base.transfer_number(before, point)
            program = base.Program(base.FAULTY, base.PROGRAM.emulator,
                                   base.PROGRAM.helper,
                                   environment={"DBFSEAL_FAULT": "%d:exit" %
                                                strike})
            folder = "%s-%s" % (code, point.replace(" ", "-"))
            path = self.write(os.path.join(folder, name), before)
            outcome = program.run([program.table_path(path), code])
            self.assertEqual(outcome.status, 99 if point != "end" else 0)
            flag = path[:-3] + "ccc"
            if os.path.exists(flag):
                os.unlink(flag)  # left by the cut run, as a kill leaves it
            paths.append(path)
        return paths

    def walk_cuts(self, tables):
        """Every cut of a seal and an unseal of each table: the inspector
        names it, a dry run writes nothing, the mend gives exactly the
        completed bytes (or, where the header cannot decide, changes
        nothing and names the candidates, and --to then completes it), and
        a second mend finds nothing to do."""
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        for code in [base.SEAL, base.UNSEAL]:
            for point in CUT_POINTS:
                with self.subTest(code=code, cut=point):
                    self.check_cuts(tables, code, point)

    def check_cuts(self, tables, code, point):
        paths = self.cut_all(tables, code, point)
        cut = [self.read(p) for p in paths]
        # A run cut before its first write leaves the table as it was.
        written = CUT_POINTS.index(point) > CUT_POINTS.index(VERSION_WRITE)
        wanted = [data if (code == base.UNSEAL) == written else
                  sealed_form(data) for data in tables.values()]
        state = cut_state(code, point)
        # A Visual FoxPro seal cut after its version write (0x30 raised to
        # 0x31) reads as a whole table of the next version, and is one.
        verdicts = self.verdicts(paths)
        for name, verdict in zip(tables, verdicts):
            self.assertIn(verdict, (state, "undecided", "consistent"), name)

        status, dry = self.mend_json("--dry-run", *paths)
        self.assertEqual([self.read(p) for p in paths], cut)
        outcomes = {r["outcome"] for r in dry}
        self.assertTrue(outcomes <= {"nothing-to-do", "would-mend",
                                     "undecided"}, dry)

        # Beside a header whose region may tear the cut run left its undo
        # file, which records the run: the mend completes it, whatever the
        # bytes would also fit.
        journals = [os.path.exists(base.undo_path(p)) for p in paths]
        status, reports = self.mend_json(*paths)
        undecided = []
        for path, verdict, report, data, journal in zip(
                paths, verdicts, reports, wanted, journals):
            name = os.path.basename(path)
            self.assertEqual(report["header_check"], verdict, name)
            if journal:
                data = list(tables.values())[paths.index(path)]
                completed = sealed_form(data) if code == base.SEAL else data
                self.assertEqual(report["outcome"], "nothing-to-do"
                                 if point == CLOSE else "mended", name)
                self.assertEqual(self.read(path), completed, name)
                self.assertFalse(os.path.exists(base.undo_path(path)), name)
                wanted[paths.index(path)] = completed
                continue
            if verdict == "undecided":
                self.assertEqual(report["outcome"], "undecided", name)
                self.assertIn(state, [c["header_check"] for c in
                                      report["candidates"]], name)
                self.assertEqual(self.read(path),
                                 cut[paths.index(path)], name)
                undecided.append(path)
                continue
            self.assertEqual(report["outcome"], "nothing-to-do"
                             if verdict == "consistent" else "mended", name)
            if verdict == "consistent" and state != "consistent":
                # Whole as it is: never written.
                wanted[paths.index(path)] = cut[paths.index(path)]
            self.assertEqual(self.read(path), wanted[paths.index(path)], name)
        if undecided:
            chosen = self.mend("--to", state, *undecided)
            self.assertIn(chosen.status, (NOTHING, MENDED))
        self.assertEqual([self.read(p) for p in paths], wanted)
        status, again = self.mend_json(*paths)
        self.assertEqual(status, NOTHING, again)
        self.assertEqual({r["outcome"] for r in again}, {"nothing-to-do"})
        self.assert_no_flags()

    def assert_no_flags(self):
        for root, _, names in os.walk(self.dir):
            self.assertEqual([n for n in names if n.endswith(".ccc")], [],
                             root)

    def test_every_cut_of_the_fixed_tables(self):
        self.walk_cuts(fixed_tables())

    def test_every_cut_of_the_corpus(self):
        tables = corpus_tables()
        if not tables:
            self.skipTest("no corpus of real tables at " + test_info.CORPUS)
        self.walk_cuts(tables)

    def test_one_mistaken_run_on_a_cut_table_is_mended_too(self):
        # The one operation that applies to each cut state, run on it; the
        # mend leaves the state that this later run reported to its caller.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        tables = fixed_tables()
        cases = [(base.SEAL, STATE_WRITE, base.SEAL, "version-raised-twice"),
                 (base.SEAL, REGION_WRITE, base.UNSEAL,
                  "region-unsealed-from-plain"),
                 (base.UNSEAL, STATE_WRITE, base.UNSEAL,
                  "version-lowered-twice"),
                 (base.UNSEAL, REGION_WRITE, base.SEAL, "region-sealed-twice")]
        for code, point, mistake, verdict in cases:
            with self.subTest(code=code, cut=point, then=mistake):
                paths = self.cut_all(tables, code, point)
                for path in paths:
                    outcome = self.run_on(path, mistake)
                    self.assertEqual(outcome.status, base.DONE)
                wanted = [data if mistake == base.UNSEAL else
                          sealed_form(data) for data in tables.values()]
                verdicts = self.verdicts(paths)
                status, reports = self.mend_json(*paths)
                for path, seen, report, data in zip(paths, verdicts, reports,
                                                    wanted):
                    name = os.path.basename(path)
                    if seen == "consistent":  # Visual FoxPro 0x30 and 0x31
                        self.assertEqual(report["outcome"], "nothing-to-do")
                        continue
                    if seen == "undecided":
                        self.assertEqual(report["outcome"], "undecided")
                        self.assertIn(verdict, [c["header_check"] for c in
                                                report["candidates"]])
                        self.mend("--to", verdict, path)
                    else:
                        self.assertEqual(seen, verdict, name)
                        self.assertEqual(report["outcome"], "mended", name)
                    self.assertEqual(self.read(path), data, name)

    def test_every_writers_layout_in_every_cut_and_run_on_state(self):
        # Each table in each state a cut run, or a cut run and the one run
        # that applies after it, leaves: the inspector names the true cut,
        # or lists it among the candidates, or calls the bytes a whole
        # table (which they are too) and names the cut as also fitting;
        # the mend completes it exactly, by itself or with the --to the
        # report names, and never writes to the whole table unasked.
        tables = writers_layouts()
        if not MEND.windows:  # each run under wine costs a wine start
            tables.update(writer_tables())
            tables.update(corpus_tables())
        for name, plain in tables.items():
            for verdict, data, mended in cut_states(plain):
                if mended is None:  # a stray state byte is no cut
                    continue
                with self.subTest(table=name, state=verdict):
                    self.check_state_named_and_mended(plain, verdict, data,
                                                      mended)

    def check_state_named_and_mended(self, plain, verdict, data, mended):
        path = self.write("T.DBF", data)
        self.clear_beside(path)
        (seen,) = json.loads(INFO.run(
            ["--json", INFO.table_path(path)]).stdout.decode())
        chosen = "%s:0x%02X" % (verdict, plain[0])
        found = seen["header_check"]
        if found == verdict:
            status, (report,) = self.mend_json(path)
            self.assertEqual((status, report["outcome"]), (MENDED, "mended"),
                             report)
        elif found == "undecided":
            self.assertIn((verdict, plain[0]),
                          [(c["header_check"], c["plain_version"])
                           for c in seen["candidates"]])
            status, (report,) = self.mend_json("--to", chosen, path)
            self.assertEqual(status, MENDED, report)
        elif found == "consistent":
            commands = {(c["header_check"], c["plain_version"]): c["command"]
                        for c in seen["also_fits"]}
            self.assertEqual(commands.get((verdict, plain[0])),
                             "dbfseal-mend --to %s %s" %
                             (chosen, INFO.table_path(path)), seen)
            status, (report,) = self.mend_json(path)
            self.assertEqual(status, NOTHING, report)
            self.assertEqual(self.read(path), data)
            status, (report,) = self.mend_json("--to", chosen, path)
            self.assertEqual(status, MENDED, report)
        else:
            self.fail("%s read as %s" % (verdict, found))
        self.assertEqual(self.read(path), mended)
        # Done: the same command again does nothing.
        again = self.mend(*(["--to", chosen] if found != verdict else []) +
                          [path])
        self.assertEqual(again.status, NOTHING, again.stdout)
        self.assertEqual(self.read(path), mended)

    def test_text_and_exit_statuses(self):
        plain = base.cut_only(test_info.clients())
        raised = seal_cut(plain)  # a seal cut after its version write
        stray = plain[:12] + b"\x01" + plain[13:]
        open_path = self.write("OPEN.DBF", plain)
        raised_path = self.write("RAISED.DBF", raised)
        stray_path = self.write("STRAY.DBF", stray)
        dbase2 = self.write("DBASE2.DBF", FIXTURES["DBASE2.DBF"])
        # Long enough for the header length that bytes 8-9 (the first
        # field's name) seem to give: read whole, and refused as what it is
        # by its layout, not as a header whose region may be torn.
        padded = FIXTURES["DBASE2.DBF"].ljust(20000, b"\0")
        dbase2_padded = self.write("DBASE2P.DBF", padded)
        missing = self.host("NONE.DBF")
        shown = MEND.table_path
        cases = [  # arguments, status, lines of standard output
            ([open_path], NOTHING,
             [shown(open_path) + ": consistent: nothing to mend (open)"]),
            (["-n", raised_path], LEFT,
             [shown(raised_path) + ": version-sealed-but-plain: would mend "
              "to sealed (would write the state byte, the region)"]),
            ([stray_path], LEFT,
             [shown(stray_path) + ": stray-state-byte: left unchanged: byte "
              "12 is 1 in a table never sealed; another program may use it; "
              "--to open sets it to 0"]),
            ([dbase2, missing], FAILED,
             [shown(dbase2) + ": refused: a dBASE II table, which dbfseal "
              "must not be run on",
              shown(missing) + ": refused: cannot be opened: no such file, "
              "or another failure"]),
            ([dbase2_padded], FAILED,
             [shown(dbase2_padded) + ": unexplained: refused: a dBASE II "
              "table, which dbfseal must not be run on"]),
            ([raised_path, open_path], MENDED,
             [shown(raised_path) + ": version-sealed-but-plain: mended to "
              "sealed (wrote the state byte, the region)",
              shown(open_path) + ": consistent: nothing to mend (open)"]),
            (["--to", "open", stray_path], MENDED,
             [shown(stray_path) + ": stray-state-byte: mended to open (wrote "
              "the state byte)"]),
        ]
        for arguments, status, lines in cases:
            with self.subTest(arguments=arguments):
                outcome = self.mend(*arguments)
                self.assertEqual(outcome.status, status)
                self.assertEqual(outcome.stdout.decode("latin-1")
                                 .replace("\r\n", "\n"),
                                 "".join(line + "\n" for line in lines))
        self.assertEqual(self.read(raised_path), sealed_form(plain))
        self.assertEqual(self.read(stray_path), plain)
        self.assertEqual(self.read(dbase2), FIXTURES["DBASE2.DBF"])
        self.assertEqual(self.read(dbase2_padded), padded)
        self.assert_no_flags()

    def test_short_files_get_the_inspectors_words(self):
        cases = [  # name, bytes, the reason of both tools
            ("FIVE.DBF", b"\x03abcd", "too short to be a table (under 13 "
             "bytes)"),
            ("TWELVE.DBF", make_short(12, 321), "too short to be a table "
             "(under 13 bytes)"),
            ("FOURTEEN.DBF", make_short(14, 321), "damaged: the file ends "
             "inside its header"),
            ("BELOW17.DBF", make_short(14, 10), "damaged: header length "
             "below 17"),
            ("SEVENTEEN.DBF", make_short(14, 17), "damaged: the file ends "
             "inside its header"),
            ("LIST.DBF", test_info.TEXT_FILE, "not a dBASE table (it begins "
             "as text)"),
        ]
        dbase2 = os.path.join(test_info.CORPUS, "dbase_02.dbf")
        if os.path.exists(dbase2):
            with open(dbase2, "rb") as f:
                data = f.read()
            # Large enough for any header length bytes 8-9 may seem to give:
            # read whole, and refused as what it is.
            cases.append(("DBASE2BIG.DBF", data + bytes(20000 - len(data)),
                          "a dBASE II table, which dbfseal must not be run "
                          "on"))
        for name, data, reason in cases:
            with self.subTest(name=name):
                path = self.write(name, data)
                outcome = self.mend(path)
                self.assertEqual(outcome.status, FAILED)
                verdict = "unexplained: " if name.startswith("DBASE2") else ""
                self.assertEqual(
                    outcome.stdout.decode("latin-1").replace("\r\n", "\n"),
                    MEND.table_path(path) + ": " + verdict + "refused: " +
                    reason + "\n")
                if not name.startswith("DBASE2"):
                    shown = INFO.run([INFO.table_path(path)]).stdout
                    self.assertIn(("not a readable table: " + reason).encode(),
                                  shown)
                self.assertEqual(self.read(path), data)

    def test_no_undo_file_is_looked_for_beside_a_small_header(self):
        # A header of up to 4,097 bytes keeps no undo file: a file of that
        # name beside a small cut table is not looked at, and the mend
        # completes the cut; both tools' JSON say the same of it.
        plain = base.cut_only(test_info.clients())
        path = self.write("T.DBF", seal_cut(plain))
        undo = self.write("T.DBF.undo", b"0\n")
        status, (report,) = self.mend_json(path)
        self.assertEqual((status, report["outcome"]), (MENDED, "mended"),
                         report)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertEqual(self.read(undo), b"0\n")
        (seen,) = json.loads(INFO.run(["--json", INFO.table_path(path)])
                             .stdout.decode())
        keys = ["undo_path", "undo_present", "undo_fit"]
        self.assertEqual([report[k] for k in keys], [seen[k] for k in keys])
        self.assertEqual([report[k] for k in keys], [None, False, None])

    def test_whole_tables_are_never_written(self):
        # Whole Visual FoxPro tables whose fields call for a higher version
        # than they carry (writers do not always raise it), and the same
        # sealed by dbfseal: whole as they are, whatever --to asks.
        vfp = FIXTURES["BACKLINK.DBF"]
        varchar = bytearray(vfp)
        varchar[32 + 11] = ord("V")  # the first field a varchar
        autoincrement = bytearray(vfp)
        autoincrement[32 + 18] = 0x0C
        tables = {"V30.DBF": bytes(varchar), "A30.DBF": bytes(autoincrement),
                  "V31.DBF": versioned(bytes(varchar), 0x31),
                  "R31.DBF": versioned(vfp, 0x31)}
        for name, data in list(tables.items()):
            tables["S" + name] = sealed_form(data)
        paths = [self.write(name, data) for name, data in tables.items()]
        self.assertEqual(set(self.verdicts(paths)), {"consistent"})
        for choice in [[], ["--to", "open"], ["--to", "sealed"]]:
            with self.subTest(choice=choice):
                status, reports = self.mend_json(*(choice + paths))
                self.assertEqual(status, NOTHING, reports)
                self.assertEqual([self.read(p) for p in paths],
                                 list(tables.values()))
        # Asked for the other state, the mend names the run that makes it.
        # The cut of a neighbouring version that the bytes are exactly too
        # (a 0x31 table whose unseal was cut after its version write and
        # then unsealed again) is in its JSON, as in the inspector's; its
        # text names it only where a run left a sign beside the table.
        outcome = self.mend("--to", "sealed", paths[0])
        shown = MEND.table_path(paths[0])
        self.assertEqual(
            outcome.stdout.decode("latin-1").replace("\r\n", "\n"),
            shown + ": consistent: nothing to mend (open); it is whole: to "
            "seal it, run: dbfseal " + shown + " 120\n")
        _, (report,) = self.mend_json(paths[0])
        (seen,) = json.loads(INFO.run(["--json", INFO.table_path(paths[0])])
                             .stdout.decode())
        self.assertEqual(report["also_fits"], seen["also_fits"])
        self.assertEqual(
            [(c["header_check"], c["plain_version"], c["command"])
             for c in report["also_fits"]],
            [("version-lowered-twice", 0x31, "dbfseal-mend --to "
              "version-lowered-twice:0x31 " + shown)])

    def test_real_writers_tables_are_whole_and_never_written(self):
        # Each table a real writer made, open and sealed by dbfseal: whole,
        # and left as it is by the mend of each, and of their folder.
        tables = writer_tables()
        for name, data in list(tables.items()):
            tables["S" + name] = sealed_form(data)
        paths = [self.write("w/" + name, data)
                 for name, data in tables.items()]
        self.assertEqual(dict(zip(tables, self.verdicts(paths))),
                         {name: "consistent" for name in tables})
        for arguments in [paths, [os.path.dirname(paths[0])]]:
            status, reports = self.mend_json(*arguments)
            self.assertEqual(status, NOTHING, reports)
            self.assertEqual({r["outcome"] for r in reports},
                             {"nothing-to-do"})
            self.assertEqual([self.read(p) for p in paths],
                             list(tables.values()))

    def test_perl_xbase_version_4_goes_through_runs_and_mends_exactly(self):
        # Version 4 of Perl XBase writes 0x04 (0x84 with a memo file) with
        # dBASE III descriptors: sealed and unsealed exactly, and the mend
        # never takes a whole one for a 0x03 (0x83) table cut after its
        # version write, open or sealed.
        for name in ["XBASE4.DBF", "XBASE4M.DBF"]:
            plain = writer_tables()[name]
            with self.subTest(table=name):
                path = self.write(name, plain)
                shown = base.PROGRAM.table_path(path)
                for code, wanted in [(base.SEAL, sealed_form(plain)),
                                     (base.UNSEAL, plain)]:
                    self.assertEqual(base.PROGRAM.run([shown, code]).status,
                                     base.DONE)
                    self.assertEqual(self.read(path), wanted)
                    status, (report,) = self.mend_json(path)
                    self.assertEqual((status, report["outcome"]),
                                     (NOTHING, "nothing-to-do"), report)
                    self.assertEqual(self.read(path), wanted)
                # The bytes are exactly a cut of the version below too: the
                # mend names it, and completes it only when asked.
                self.assertEqual(
                    [(c["header_check"], c["plain_version"])
                     for c in report["also_fits"]],
                    [("version-sealed-but-plain", plain[0] - 1)])

    def test_to_a_verdict_names_the_one_reading_of_that_verdict(self):
        # --to VERDICT without :0xNN names the one reading with that
        # verdict among the also-fits of a whole table, a cut and a run
        # after it too. A whole Visual FoxPro 0x31 table is exactly a seal
        # of 0x30 cut after its version write, and an unseal of 0x32 cut so
        # and then run on.
        vfp = FIXTURES["BACKLINK.DBF"]  # 0x30
        for verdict, wanted in [
                ("version-lowered-twice", versioned(vfp, 0x32)),
                ("version-sealed-but-plain", sealed_form(vfp))]:
            with self.subTest(to=verdict):
                path = self.write("T.DBF", versioned(vfp, 0x31))
                status, (report,) = self.mend_json("--to", verdict, path)
                self.assertEqual((status, report["outcome"]),
                                 (MENDED, "mended"), report)
                self.assertEqual(self.read(path), wanted)

    def test_a_stray_state_byte_and_the_unseal_that_took_it_for_a_seal(self):
        # Another program left 1 in byte 12 of an open table: the inspector
        # says so on its first line. dbfseal 119 takes it for a seal; both
        # tools then name what it did, the mend makes the open table of it,
        # and dbfseal 120 gives back the former bytes exactly.
        vfp = writer_tables()["PYDBF_VFP.DBF"]
        clients = test_info.clients()
        for name, plain in [("S03.DBF", clients),
                            ("S83.DBF", versioned(clients, 0x83)),
                            ("S30.DBF", vfp)]:
            stray = plain[:12] + b"\x01" + plain[13:]
            with self.subTest(table=name):
                path = self.write(name, stray)
                text = INFO.run([INFO.table_path(path)]).stdout.decode(
                    "latin-1")
                self.assertIn("  state          the state byte says sealed, "
                              "but the region reads plain", text)
                shown = base.PROGRAM.table_path(path)
                self.assertEqual(base.PROGRAM.run([shown, base.UNSEAL]).status,
                                 base.DONE)
                unsealed = self.read(path)
                (seen,) = json.loads(INFO.run(
                    ["--json", INFO.table_path(path)]).stdout.decode())
                self.assertEqual((seen["header_check"], seen["plain_version"]),
                                 ("stray-state-byte-unsealed", plain[0]))
                text = INFO.run([INFO.table_path(path)]).stdout.decode(
                    "latin-1")
                self.assertIn("'dbfseal %s 120' gives back the former bytes"
                              % shown, text)
                self.assertEqual(base.PROGRAM.run([shown, base.SEAL]).status,
                                 base.DONE)
                self.assertEqual(self.read(path), stray)
                self.write(name, unsealed)
                status, (report,) = self.mend_json(path)
                self.assertEqual((status, report["header_check"]),
                                 (MENDED, "stray-state-byte-unsealed"), report)
                self.assertEqual(self.read(path), plain)

    def test_to_brings_a_cut_table_to_either_state(self):
        # --to open and --to sealed complete the cut operation or undo it,
        # whichever ends there; --to VERDICT completes that candidate.
        plain = base.cut_only(test_info.clients())
        for verdict, data, mended in cut_states(plain):
            for choice, wanted in [("open", plain),
                                   ("sealed", sealed_form(plain)),
                                   (verdict, mended)]:
                if wanted is None:
                    continue
                with self.subTest(state=verdict, to=choice):
                    path = self.write("T.DBF", data)
                    status, (report,) = self.mend_json("--to", choice, path)
                    self.assertEqual((status, report["outcome"]),
                                     (MENDED, "mended"), report)
                    self.assertEqual(self.read(path), wanted)

    def test_json_is_the_inspectors_kind(self):
        plain = test_info.clients()
        path = self.write("T.DBF", plain)
        missing = self.host("NONE.DBF")
        status, (whole, absent) = self.mend_json(path, missing)
        (seen,) = json.loads(INFO.run(["--json", INFO.table_path(path)])
                             .stdout.decode("utf-8"))
        for key in ["format", "path", "path_bytes", "flag_path",
                    "flag_path_bytes", "header_check", "candidates"]:
            self.assertEqual(whole[key], seen[key], key)
        self.assertEqual((whole["problem"], whole["reason"]), (None, None))
        self.assertEqual((absent["outcome"], absent["problem"],
                          absent["candidates"]),
                         ("refused", "cannot-open", None))

    def walk_mend_faults(self, tables, choices, modes):
        """Each cut state of each table mended with each choice, by the
        mend with the fault hook ended (as a kill would) or failing at
        each of its transfers in turn; then the documented recovery,
        dbfseal-mend --take-flag with the same choice, must give exactly
        the bytes a whole mend gives."""
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        for name, plain in tables.items():
            for verdict, data, mended in cut_states(plain):
                for choice in choices:
                    with self.subTest(table=name, state=verdict,
                                      choice=choice):
                        self.check_mend_faults(data, choice, modes)

    def check_mend_faults(self, data, choice, modes):
        path = self.write("T.DBF", data)
        self.clear_beside(path)
        status, (report,) = self.mend_json(*(choice + [path]))
        if report["outcome"] != "mended":
            self.assertEqual(self.read(path), data)
            return
        wanted = self.read(path)
        for mode in modes:
            for transfer in range(1, 20):
                path = self.write("T.DBF", data)
                self.clear_beside(path)
                faulty = base.Program(
                    MEND_FAULTY, MEND.emulator, MEND.helper,
                    environment={"DBFSEAL_FAULT": "%d:%s" % (transfer, mode)})
                struck = faulty.run(choice + [faulty.table_path(path)])
                if struck.status in (MENDED, NOTHING):
                    self.assertEqual(self.read(path), wanted)
                    break  # the fault came after the last transfer
                # A tear is a kill in the middle of a write; at a read or
                # the close it is a failure.
                self.assertIn(struck.status,
                              {"exit": [99], "fail": [FAILED],
                               "tear": [99, FAILED]}[mode],
                              (mode, transfer, struck.stdout))
                # The same command takes a cut mend up.
                base.age_flag(path)
                again = self.mend(*(["--take-flag"] + choice + [path]))
                self.assertIn(again.status, (MENDED, NOTHING),
                              (mode, transfer, again.stdout))
                self.assertEqual(self.read(path), wanted,
                                 (mode, transfer, again.stdout))
                self.assertFalse(os.path.exists(base.undo_path(path)))
                self.assert_no_flags()
            else:
                self.fail("the mend never got past its transfers")

    def test_every_mend_cut_off_or_failing_is_mended_by_the_next(self):
        tables = fixed_tables()
        choices = [[], ["--to", "open"], ["--to", "sealed"],
                   ["--to", "version-sealed-but-plain"]]
        if MEND.windows:  # each run under wine costs a wine start
            tables = {n: tables[n] for n in ("CLIENTS.DBF", "VFP30.DBF")}
            choices = [[]]
        self.walk_mend_faults(tables, choices, ["exit", "fail"])

    def test_every_mend_of_a_region_that_may_tear_cut_off_is_mended(self):
        # A 64 KiB header: the mend keeps its own undo file while it writes
        # the region, so a mend torn in that write is mended too.
        choices = [[], ["--to", "open"], ["--to", "sealed"]]
        modes = ["exit", "fail", "tear"]
        if MEND.windows:
            choices, modes = [[]], ["tear"]
        self.walk_mend_faults({"WIDE.DBF": wide_table(2000)}, choices, modes)

    def tear(self, before, code, at):
        """A run of `code` on `before` killed in the middle of its region
        write, after `at` bytes of it (None: half); the table and the flag
        file are as the kill leaves them. Returns the table's path."""
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        path = self.write("T.DBF", before)
        self.clear_beside(path)
        strike = base.transfer_number(before, REGION_WRITE)
        fault = "%d:tear" % strike + ("" if at is None else ":%d" % at)
        program = base.Program(base.FAULTY, base.PROGRAM.emulator,
                               base.PROGRAM.helper,
                               environment={"DBFSEAL_FAULT": fault})
        outcome = program.run([program.table_path(path), code])
        self.assertEqual(outcome.status, 99, outcome.stderr)
        return path

    def test_a_torn_region_is_named_and_mended_exactly(self):
        # A kill in the middle of the write of a 64 KiB header's region
        # leaves its first bytes in one form and the rest in the other: at
        # page boundaries (the region starts at offset 16) and at odd
        # offsets, for a seal and an unseal. The undo file that the run
        # kept decides: the inspector names the tear, queued runs write
        # nothing, and the mend completes the run exactly.
        plain = wide_table(2000)
        for code, before, after in [(base.SEAL, plain, sealed_form(plain)),
                                    (base.UNSEAL, sealed_form(plain), plain)]:
            for at in [4080, 8176, 12345, None, 64000]:
                with self.subTest(code=code, torn_after=at):
                    path = self.tear(before, code, at)
                    torn = self.read(path)
                    self.assertNotIn(torn, (before, after))
                    undo = base.undo_path(path)
                    self.assertEqual(base.journal_before(self.read(undo)), before[:64032])
                    (seen,) = json.loads(INFO.run(
                        ["--json", INFO.table_path(path)]).stdout.decode())
                    self.assertEqual((seen["header_check"], seen["undo_fit"]),
                                     ("region-torn", "cut"))
                    shown = INFO.run([INFO.table_path(path)]).stdout
                    self.assertIn(b"present (of dbfseal " + code.encode() +
                                  b"), its writer was cut off part-way "
                                  b"through its writes: ", shown)
                    self.assertIn(b"the next run of dbfseal on the table, or "
                                  b"dbfseal-mend ", shown)
                    # The flag file the kill left goes; a run that comes
                    # then completes the cut run from its undo file, says
                    # so in one line, and then makes its own operation.
                    os.unlink(path[:-3] + "ccc")
                    journal = self.read(undo)
                    queued = self.run_on(path, base.UNSEAL if code ==
                                         base.SEAL else base.SEAL)
                    self.assertEqual(
                        (queued.status, queued.stderr.replace(b"\r\n", b"\n")),
                        (base.DONE, b"dbfseal: completed a run that had been "
                         b"cut off (dbfseal " + code.encode() + b"), from its "
                         b"undo file: " +
                         base.PROGRAM.table_path(undo).encode() + b"\n"))
                    self.assertEqual(self.read(path), before)
                    self.assertFalse(os.path.exists(undo))
                    self.assert_no_flags()
                    # The same tear, given to the mend.
                    self.write("T.DBF", torn)
                    self.write("T.DBF.undo", journal)
                    status, (report,) = self.mend_json(path)
                    self.assertEqual((status, report["outcome"],
                                      report["header_check"],
                                      report["undo_deleted"]),
                                     (MENDED, "mended", "region-torn", True))
                    self.assertEqual(self.read(path), after)
                    self.assertFalse(os.path.exists(undo))
                    self.assert_no_flags()

    def test_torn_region_can_be_brought_to_either_state(self):
        plain = wide_table(2000)
        for choice, wanted in [("open", plain), ("sealed", sealed_form(plain))]:
            with self.subTest(to=choice):
                path = self.tear(plain, base.SEAL, 20000)
                base.age_flag(path)
                status, (report,) = self.mend_json("--take-flag", "--to",
                                                   choice, path)
                self.assertEqual((status, report["outcome"]),
                                 (MENDED, "mended"))
                self.assertEqual(self.read(path), wanted)
                self.assertFalse(os.path.exists(base.undo_path(path)))
                self.assert_no_flags()

    def test_a_to_mend_that_undoes_a_journal_records_its_own_target(self):
        # --to open on a torn seal completes the seal, then brings the
        # table back under a journal of the mend's own, which records the
        # open target. Cut at every transfer, a plain mend then completes
        # the journal that is there: the mend's leads to the open table,
        # the seal's to the sealed one, and nothing is left beside it.
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        plain = wide_table(2000)
        sealed = sealed_form(plain)
        undo = None
        for transfer in range(1, 40):
            with self.subTest(transfer=transfer):
                path = self.tear(plain, base.SEAL, 20000)
                undo = base.undo_path(path)
                base.age_flag(path)
                faulty = base.Program(
                    MEND_FAULTY, MEND.emulator, MEND.helper,
                    environment={"DBFSEAL_FAULT": "%d:exit" % transfer})
                struck = faulty.run(["--take-flag", "--to", "open",
                                     faulty.table_path(path)])
                if struck.status == MENDED:
                    self.assertEqual(self.read(path), plain)
                    self.assertFalse(os.path.exists(undo))
                    break
                journal = self.read(undo) if os.path.exists(undo) else b""
                # Toward open once the mend's journal is there, or once the
                # table is open already: never sealed again.
                by_mend = journal[9:10] == b"\x02" or \
                    self.read(path) == plain
                # The killed mend's marker, as its words say to do.
                marker = base.flag_path(path) + ".take"
                if os.path.exists(marker):
                    os.unlink(marker)
                base.age_flag(path)
                again = self.mend("--take-flag", path)
                self.assertIn(again.status, (NOTHING, MENDED), again.stdout)
                self.assertEqual(self.read(path),
                                 plain if by_mend else sealed, again.stdout)
                self.assertFalse(os.path.exists(undo))
                self.assert_no_flags()
        else:
            self.fail("the mend never got past its transfers")

    def test_a_completion_that_fails_is_not_reported_as_done(self):
        # A mend whose completion of a torn seal's journal fails at one of
        # its transfers says the journal was not completed, keeps it and
        # ends 8; one that says it completed the journal left the sealed
        # table and no journal.
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        plain = wide_table(2000)
        failures = 0
        for transfer in range(1, 12):
            with self.subTest(transfer=transfer):
                path = self.tear(plain, base.SEAL, 20000)
                base.age_flag(path)
                faulty = base.Program(
                    MEND_FAULTY, MEND.emulator, MEND.helper,
                    environment={"DBFSEAL_FAULT": "%d:fail" % transfer})
                outcome = faulty.run(["--json", "--take-flag",
                                      faulty.table_path(path)])
                (report,) = json.loads(outcome.stdout.decode("utf-8"))
                undo = base.undo_path(path)
                if report["outcome"] == "failed":
                    failures += 1
                    self.assertEqual((outcome.status,
                                      report["undo_completed"]),
                                     (FAILED, False), report)
                    self.assertTrue(os.path.exists(undo))
                elif report["undo_completed"]:
                    self.assertEqual(self.read(path), sealed_form(plain))
                    self.assertFalse(os.path.exists(undo))
        self.assertGreater(failures, 0, "no transfer of the completion failed")

    def test_undo_file_of_a_run_killed_before_it_wrote(self):
        # Killed after its undo file, before its first write: the table is
        # whole, and the undo file says which run was under way; the next
        # run, or the mend, completes that run before anything else.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = wide_table(2000)
        path = self.write("T.DBF", plain)
        strike = base.transfer_number(plain, VERSION_WRITE)
        program = base.Program(base.FAULTY, base.PROGRAM.emulator,
                               base.PROGRAM.helper,
                               environment={"DBFSEAL_FAULT": "%d:exit" %
                                            strike})
        self.assertEqual(program.run([program.table_path(path),
                                      base.SEAL]).status, 99)
        os.unlink(path[:-3] + "ccc")
        undo = base.undo_path(path)
        self.assertTrue(os.path.exists(undo))
        (seen,) = json.loads(INFO.run(
            ["--json", INFO.table_path(path)]).stdout.decode())
        self.assertEqual((seen["header_check"], seen["undo_fit"],
                          seen["undo_writer"]),
                         ("consistent", "before", "dbfseal 120"))
        journal = self.read(undo)
        # The mend completes the seal.
        status, (report,) = self.mend_json(path)
        self.assertEqual((status, report["outcome"], report["undo_deleted"],
                          report["undo_completed"]),
                         (MENDED, "mended", True, True))
        self.assertFalse(os.path.exists(undo))
        self.assertEqual(self.read(path), sealed_form(plain))
        # So does the next run, here an unseal, which then unseals.
        self.write("T.DBF", plain)
        self.write("T.DBF.undo", journal)
        outcome = self.run_on(path, base.UNSEAL)
        self.assertEqual(outcome.status, base.DONE, outcome.stderr)
        self.assertIn(b"completed a run that had been cut off (dbfseal 120)",
                      outcome.stderr)
        self.assertEqual(self.read(path), plain)
        self.assertFalse(os.path.exists(undo))

    def test_an_undo_file_goes_only_where_it_fits(self):
        # An unseal killed 4080 bytes into its region write, where the
        # bytes left in sealed form lie after the terminator: a dBASE 7
        # table's field properties, a 119-field Visual FoxPro table's
        # backlink area. The field list reads whole, but the undo file
        # tells the tear. Then what happens to the table before the mend
        # decides what the mend may do with its undo file.
        tables = {
            "DBASE7": info_fixtures.dbase7_table(
                info_fixtures.one_byte_fields(80),
                info_fixtures.field_properties(400)),
            "VFP119": info_fixtures.table(
                0x30, info_fixtures.one_byte_fields(119), backlink=b""),
        }
        other = wide_table(300)

        def applications_write(data):
            # A new date, one more record and the record appended.
            out = bytearray(data[:-1])
            out[1:4] = bytes([126, 12, 24])
            out[4:8] = (int.from_bytes(data[4:8], "little") + 1).to_bytes(
                4, "little")
            length = data[10] | data[11] << 8
            return bytes(out) + b" " + b"Z" * (length - 1) + b"\x1a"

        def region_byte_changed(data):
            out = bytearray(data)
            out[40] ^= 0x20  # a letter of the first field's name
            return bytes(out)

        cases = [  # what, the change, outcome, whether the undo file stays
            ("written by applications", applications_write, "mended", False),
            ("a byte of the region changed", region_byte_changed,
             "undo-no-fit", True),
            ("another table put in its place", lambda data: other,
             "undo-no-fit", True),
        ]
        for name, plain in tables.items():
            for what, change, outcome, stays in cases:
                with self.subTest(table=name, case=what):
                    path = self.tear(sealed_form(plain), base.UNSEAL, 4080)
                    os.unlink(base.flag_path(path))
                    undo = base.undo_path(path)
                    kept = self.read(undo)
                    (seen,) = json.loads(INFO.run(
                        ["--json", INFO.table_path(path)]).stdout.decode())
                    self.assertEqual(seen["header_check"], "region-torn")
                    changed = change(self.read(path))
                    self.write("T.DBF", changed)
                    status, (dry,) = self.mend_json("-n", path)
                    self.assertEqual(dry["undo_action"],
                                     "stays" if stays else "would-delete",
                                     dry)
                    status, (report,) = self.mend_json(path)
                    self.assertEqual((report["outcome"],
                                      os.path.exists(undo)),
                                     (outcome, stays), report)
                    if stays:
                        self.assertEqual(status, LEFT)
                        self.assertEqual((report["undo_fit"],
                                          report["undo_action"]),
                                         ("no-fit", "stays"))
                        self.assertEqual(self.read(undo), kept)
                        self.assertEqual(self.read(path), changed)
                        text = self.mend(path).stdout.decode("latin-1")
                        self.assertIn("an undo file that does not fit the "
                                      "table is beside it: " +
                                      MEND.table_path(undo), text)
                        self.assertIn("set it aside", text)
                        # Runs keep refusing the table.
                        refused = self.run_on(path, base.SEAL)
                        self.assertEqual(refused.status, base.HALF_WRITTEN)
                        self.assertEqual(self.read(path), changed)
                        os.unlink(undo)
                    else:
                        self.assertEqual(status, MENDED)
                        self.assertEqual(self.read(path),
                                         applications_write(plain))
                    self.assert_no_flags()

    def test_a_file_of_the_users_at_the_undo_path_is_never_deleted(self):
        # Beside a whole table, and beside a cut one: the dry run says it
        # stays, the mend leaves the table and the file as they are, and
        # says what to do.
        plain = wide_table(300)
        for name, data in [("whole", plain), ("cut", versioned(plain, 4))]:
            with self.subTest(table=name):
                path = self.write("CLIENTS.DBF", data)
                own = self.write("CLIENTS.DBF.undo", b"my notes\n")
                for dry in [["-n"], []]:
                    status, (report,) = self.mend_json(*(dry + [path]))
                    self.assertEqual((status, report["outcome"],
                                      report["undo_action"],
                                      report["undo_deleted"]),
                                     (LEFT, "undo-no-fit", "stays", False))
                    self.assertEqual(self.read(own), b"my notes\n")
                    self.assertEqual(self.read(path), data)
                text = self.mend("-n", path).stdout.decode("latin-1")
                self.assertIn(MEND.table_path(own) + ".aside", text)
                self.assertNotIn("would be deleted", text)

    def test_an_undo_file_is_completed_whatever_applications_wrote(self):
        # A run killed before its first write, or after its last: the dry
        # run says what the mend would do (complete the seal, or only
        # delete the undo file), and the mend does it, whatever
        # applications wrote to the table meanwhile (byte 1). Killed while
        # it wrote the undo file itself, the run leaves none: the file is
        # written whole before it gets its name.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = wide_table(2000)
        sealed = sealed_form(plain)
        cases = [  # the cut, its fault, the fit, dry outcome, the end
            (VERSION_WRITE, "exit", "before", "would-mend", sealed),
            (CLOSE, "exit", "after", "nothing-to-do", sealed),
            (base.UNDO_WRITE, "tear:30000", None, "nothing-to-do", plain),
            (base.UNDO_WRITE, "exit", None, "nothing-to-do", plain)]
        for point, fault, fit, would, end in cases:
            with self.subTest(cut=point, fault=fault):
                path = self.write("T.DBF", plain)
                strike = base.transfer_number(plain, point)
                program = base.Program(base.FAULTY, base.PROGRAM.emulator,
                                       base.PROGRAM.helper, environment={
                                           "DBFSEAL_FAULT": "%d:%s" %
                                           (strike, fault)})
                self.assertEqual(program.run([program.table_path(path),
                                              base.SEAL]).status, 99)
                os.unlink(base.flag_path(path))
                left = self.read(path)
                self.write("T.DBF", left[:1] + b"\x7f" + left[2:])
                undo = base.undo_path(path)
                self.assertEqual(os.path.exists(undo), fit is not None)
                status, (dry,) = self.mend_json("-n", path)
                self.assertEqual((dry["undo_fit"], dry["outcome"]),
                                 (fit, would))
                if fit is not None:
                    self.assertEqual((status, dry["undo_action"]),
                                     (LEFT, "would-delete"))
                status, (report,) = self.mend_json(path)
                self.assertEqual(
                    (status, report["outcome"]),
                    (MENDED, "mended") if would == "would-mend" else
                    (NOTHING, "nothing-to-do"))
                self.assertEqual(self.read(path),
                                 end[:1] + b"\x7f" + end[2:])
                self.assertFalse(os.path.exists(undo))

    def test_a_mend_keeps_an_undo_file_while_it_writes_a_region_that_may_tear(
            self):
        # A cut 64 KiB header with no undo file (an older version's cut, or
        # one whose undo file was lost): the mend keeps one of its own while
        # it writes the region, so that a mend torn in that write is
        # mended by the next to the exact bytes.
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        plain = wide_table(2000, version=base.CUT_ONLY_VERSION)
        cut = seal_cut(plain)  # a seal cut after its version write
        # The mend's transfers: the fixed header, the rest of it, its undo
        # file's write and close, the state byte, the region, the close.
        region_write = 6
        for at in [4080, 20000, 64000]:
            with self.subTest(torn_after=at):
                path = self.write("T.DBF", cut)
                faulty = base.Program(
                    MEND_FAULTY, MEND.emulator, MEND.helper,
                    environment={"DBFSEAL_FAULT": "%d:tear:%d" %
                                 (region_write, at)})
                self.assertEqual(faulty.run([faulty.table_path(path)]).status,
                                 99)
                torn = self.read(path)
                self.assertNotIn(torn, (cut, sealed_form(plain)))
                undo = base.undo_path(path)
                self.assertEqual(base.journal_before(self.read(undo)),
                                 cut[:(cut[8] | cut[9] << 8) - 1])
                (seen,) = json.loads(INFO.run(
                    ["--json", INFO.table_path(path)]).stdout.decode())
                self.assertEqual((seen["header_check"], seen["undo_fit"]),
                                 ("region-torn", "cut"))
                base.age_flag(path)
                status, (report,) = self.mend_json("--take-flag", path)
                self.assertEqual((status, report["outcome"]),
                                 (MENDED, "mended"), report)
                self.assertEqual(self.read(path), sealed_form(plain))
                self.assertFalse(os.path.exists(undo))
                self.assert_no_flags()
        # Whole, the mend's own undo file is gone again, and says nothing.
        path = self.write("T.DBF", cut)
        status, (report,) = self.mend_json(path)
        self.assertEqual((status, report["undo_made"], report["undo_action"]),
                         (MENDED, True, "deleted"))
        self.assertFalse(os.path.exists(base.undo_path(path)))

    def test_a_tear_without_its_undo_file_is_never_called_whole(self):
        # A tear that no undo file covers (the undo file lost): the
        # inspector never calls it consistent, the mend writes nothing.
        plain = wide_table(2000)
        for code, before in [(base.SEAL, plain),
                             (base.UNSEAL, sealed_form(plain))]:
            with self.subTest(code=code):
                path = self.tear(before, code, 30001)
                os.unlink(base.undo_path(path))
                os.unlink(path[:-3] + "ccc")
                torn = self.read(path)
                (seen,) = json.loads(INFO.run(
                    ["--json", INFO.table_path(path)]).stdout.decode())
                self.assertNotEqual(seen["header_check"], "consistent")
                status, (report,) = self.mend_json(path)
                self.assertEqual(report["outcome"], "refused", report)
                self.assertIn("undo file", report["reason"])
                self.assertEqual(self.read(path), torn)

    def test_mend_waits_for_a_held_flag_file_and_deletes_its_own(self):
        # A run holds the flag file for a moment: the mend says so at once,
        # waits, and goes in once it is deleted.
        plain = base.cut_only(test_info.clients())
        path = self.write("T.DBF", seal_cut(plain))
        flag = self.write("T.ccc", b"")
        process = MEND.start([MEND.table_path(path)])
        time.sleep(1.5)
        self.assertIsNone(process.poll(), "the mend must wait for the flag")
        self.assertEqual(self.read(path), seal_cut(plain))
        os.unlink(flag)
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, MENDED, stdout)
        self.assertIn(b"a flag file is present", stderr)
        self.assertIn(MEND.table_path(flag).encode(), stderr)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assert_no_flags()
        # A dry run takes no lock: it answers at once beside a held flag.
        self.write("T.ccc", b"")
        began = time.monotonic()
        self.assertEqual(self.mend("-n", path).status, NOTHING)
        self.assertLess(time.monotonic() - began, base.NO_PAUSE_BELOW)
        self.assertTrue(os.path.exists(flag))

    def seal_killed_after_its_version_write(self, plain):
        """The table and the flag file that a seal of `plain` killed after
        its version write leaves (cut_all tidies the flag file away; it is
        put back as the killed run left it)."""
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        (cut,) = self.cut_all({"T.DBF": plain}, base.SEAL, STATE_WRITE)
        flag = cut[:-3] + "ccc"
        with open(flag, "wb"):
            pass
        return cut, flag

    def test_flag_file_left_by_a_killed_run_is_named_not_waited_on(self):
        # A seal killed after its version write leaves its flag file. The
        # mend waits a few seconds for a live run, then leaves that table
        # and its flag file as they are, says what to do, and goes on with
        # the next table.
        plain = base.cut_only(test_info.clients())
        cut, flag = self.seal_killed_after_its_version_write(plain)
        other = self.write("OTHER.DBF", seal_cut(plain))
        outcome = MEND.run([MEND.table_path(cut), MEND.table_path(other)],
                           timeout=60)
        self.assertEqual(outcome.status, LEFT | MENDED, outcome.stdout)
        lines = outcome.stdout.decode("latin-1").replace("\r\n", "\n")
        self.assertIn(MEND.table_path(cut) + ": version-sealed-but-plain: "
                      "left unchanged: a flag file is present (for ", lines)
        self.assertIn("; if no run of dbfseal is working on the table, run: "
                      "dbfseal-mend --take-flag " + MEND.table_path(cut),
                      lines)
        self.assertIn(MEND.table_path(other) + ": version-sealed-but-plain: "
                      "mended to sealed", lines)
        self.assertEqual(self.read(cut), seal_cut(plain))
        self.assertTrue(os.path.exists(flag))
        self.assertEqual(self.read(other), sealed_form(plain))
        # A dry run says so too, and --json gives it to scripts.
        dry = self.mend("-n", cut)
        self.assertEqual(dry.status, LEFT)
        self.assertIn(b"  a flag file is present: " +
                      MEND.table_path(flag).encode(), dry.stdout)
        status, (report,) = self.mend_json("-n", cut)
        self.assertEqual((report["flag_present"], report["flag_problem"],
                          report["outcome"]),
                         (True, None, "would-mend"))
        self.assertIsInstance(report["flag_age_seconds"], int)
        self.assertEqual(self.read(cut), seal_cut(plain))

    def test_take_flag_mends_under_it_and_lets_the_waiting_runs_in(self):
        # The recovery after a kill: the queued runs stay out while the
        # mend works under the left flag file, and go in on the whole table.
        plain = base.cut_only(test_info.clients())
        cut, flag = self.seal_killed_after_its_version_write(plain)
        queued = base.PROGRAM.start([base.PROGRAM.table_path(cut),
                                     base.UNSEAL])
        time.sleep(1.0)
        self.assertIsNone(queued.poll(), "the queued run must wait")
        self.assertEqual(self.read(cut), seal_cut(plain))
        base.age_flag(cut)
        outcome = self.mend("--json", "--take-flag", cut)
        (report,) = json.loads(outcome.stdout.decode("utf-8"))
        self.assertEqual((outcome.status, report["outcome"],
                          report["flag_present"], report["flag_problem"]),
                         (MENDED, "mended", True, None))
        # A flag file older than a run takes is taken over at once, as the
        # mend says.
        self.assertIn(b"it has stayed longer than a run takes, and is taken "
                      b"over now", outcome.stderr)
        stdout, stderr = queued.communicate(timeout=60)
        self.assertEqual((queued.returncode, stdout, stderr),
                         (base.DONE, b"", b""))
        # Sealed by the mend, then unsealed by the run that waited.
        self.assertEqual(self.read(cut), plain)
        self.assertFalse(os.path.exists(flag))

    def test_take_flag_never_acts_on_a_live_run(self):
        # A run holds the flag file in the middle of its writes (the fault
        # hook stalls it 2 s before its region write, its undo file made):
        # --take-flag sees a flag file younger than its wait and waits it
        # out; the run ends, and the mend finds the table whole.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = wide_table(2000)
        path = self.write("T.DBF", plain)
        strike = base.transfer_number(plain, REGION_WRITE)
        stalled = base.Program(base.FAULTY, base.PROGRAM.emulator,
                               base.PROGRAM.helper, environment={
                                   "DBFSEAL_FAULT": "%d:stall" % strike})
        run = stalled.start([stalled.table_path(path), base.SEAL])
        undo = base.undo_path(path)
        base.wait_for(lambda: os.path.exists(undo),
                      "the run's undo file")
        began = time.monotonic()
        mend = MEND.start(["--take-flag", MEND.table_path(path)])
        stdout, _ = run.communicate(timeout=60)
        self.assertEqual(run.returncode, base.DONE, stdout)
        stdout, stderr = mend.communicate(timeout=60)
        self.assertEqual(mend.returncode, NOTHING, stdout)
        self.assertIn(b"taken over once it has stayed 5 s", stderr)
        self.assertLess(time.monotonic() - began, 30)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertFalse(os.path.exists(undo))
        self.assert_no_flags()

    def test_take_flag_watches_a_young_flag_file_until_it_has_stayed_5_s(
            self):
        # A flag file made just now is taken over once it has stayed 5 s
        # (a run that holds it ends first): no sooner, and not never; one
        # aged 4 s about 1 s later; one older than the machine has been up
        # (left before a reboot) at once, not watched for ever. Ages are
        # whole seconds: the flag file's time is set back a whole number of
        # seconds from a second just begun, so that the mend, started at
        # once, finds the age given, and no watch ends before that time and
        # 5 s.
        with open("/proc/uptime") as f:
            up = int(float(f.read().split()[0]))
        stays = ("; it is taken over once it has stayed 5 s, so that a run "
                 "that holds it can end first")
        at_once = "; it has stayed longer than a run takes, and is taken over now"
        cases = [  # the age, the words, the least and the most seconds from
                   # the flag file's time to the mend's end
            (0, stays, 4.9, 8),
            (4, stays, 4.9, 8),
            (up + 86400, at_once, None, None),
        ]
        plain = base.cut_only(test_info.clients())
        for age, words, least, most in cases:
            with self.subTest(age=age):
                # A start slower than the second it is given (wine's, on a
                # loaded machine) finds the flag file a second older: the
                # case is made again.
                for _ in range(5):
                    path = self.write("T.DBF", seal_cut(plain))
                    flag = self.write("T.ccc", b"")
                    base.wait_for(lambda: time.time() % 1 < 0.2,
                                  "a second just begun")
                    made = int(time.time()) - age
                    os.utime(flag, (made, made))
                    outcome = MEND.run(["--take-flag", MEND.table_path(path)],
                                       timeout=30)
                    ended = time.time()
                    if age >= 5 or b"(for %d s): " % age in outcome.stderr:
                        break
                self.assertEqual(outcome.status, MENDED, outcome.stdout)
                self.assertIn((words + "\n").encode(), outcome.stderr)
                if least is None:
                    self.assertLess(outcome.seconds, base.NO_PAUSE_BELOW)
                else:
                    self.assertIn(b"(for %d s): " % age, outcome.stderr)
                    self.assertGreater(ended - made, least)
                    self.assertLess(ended - made, most)
                self.assertEqual(
                    outcome.stdout.decode("latin-1").replace("\r\n", "\n"),
                    MEND.table_path(path) + ": version-sealed-but-plain: "
                    "mended to sealed (wrote the state byte, the region)\n"
                    "  the flag file was taken over and deleted: " +
                    MEND.table_path(flag) + "\n")
                self.assertEqual(self.read(path), sealed_form(plain))
                self.assertFalse(os.path.exists(flag))

    def test_take_flag_keeps_the_flag_file_of_a_table_it_cannot_finish(self):
        # A Visual FoxPro table whose seal was killed after its state write
        # fits two tables: the mend writes nothing, and the flag file the
        # kill left stays, so that the run that waits does not go in on
        # the cut table; the report says so, and what to do.
        plain = FIXTURES["BACKLINK.DBF"]
        path = self.write("T.DBF", versioned(plain, 0x31)[:12] + b"\x01" +
                          versioned(plain, 0x31)[13:])
        cut = self.read(path)
        flag = self.write("T.ccc", b"")
        base.age_flag(path)
        # Whenever it starts, the queued run finds the flag file there.
        queued = base.PROGRAM.start([base.PROGRAM.table_path(path),
                                     base.UNSEAL])
        try:
            status, (report,) = self.mend_json("--take-flag", path)
            self.assertEqual((status, report["outcome"],
                              report["flag_problem"], report["flag_taken"]),
                             (LEFT, "undecided", "kept", False))
            text = self.mend("--take-flag", path).stdout.decode("latin-1")
            self.assertIn("  the flag file stays: " + MEND.table_path(flag) +
                          "; the runs that wait stay out", text)
            # With the flag file there, each command takes it over: run
            # as printed, it mends the table (no circle back to here).
            self.assertIn("dbfseal-mend --take-flag --to ", text)
            self.assertTrue(os.path.exists(flag))
            self.assertIsNone(queued.poll(), "the queued run went in")
            self.assertEqual(self.read(path), cut)
            # Its first command, run as printed, mends the table under the
            # flag file and lets the queued run in.
            verdict = re.search(r"--take-flag --to (\S+) ", text).group(1)
            chosen = self.mend("--take-flag", "--to", verdict, path)
            self.assertEqual(chosen.status, MENDED, chosen.stdout)
            stdout, _ = queued.communicate(timeout=60)
            self.assertEqual(queued.returncode, base.DONE)
            self.assertFalse(os.path.exists(flag))
        finally:
            queued.kill()
            queued.communicate()

    def test_a_folder_stands_for_its_tables_and_held_tables_wait_once(self):
        # A folder's tables are mended as the inspector lists them, with a
        # line that says how many; three tables held by flag files cost one
        # wait of about 5 s together, not one each.
        plain = base.cut_only(test_info.clients())
        names = ["A.DBF", "B.DBF", "C.dbf"]
        for name in names:
            self.write("data/" + name, seal_cut(plain))
        self.write("data/NOTES.TXT", b"not a table")
        folder = self.host("data")
        outcome = self.mend(folder)
        self.assertEqual(outcome.status, MENDED, outcome.stdout)
        lines = outcome.stdout.decode("latin-1").replace("\r\n", "\n")
        for name in names:
            self.assertIn(MEND.table_path(os.path.join(folder, name)) +
                          ": version-sealed-but-plain: mended to sealed",
                          lines)
            self.assertEqual(self.read(os.path.join(folder, name)),
                             sealed_form(plain))
        self.assertTrue(lines.endswith(MEND.table_path(folder) +
                                       ": 3 table files\n"), lines)
        for name in names:
            self.write("data/" + name, seal_cut(plain))
            self.write("data/" + name[:-3] + "ccc", b"")
        began = time.monotonic()
        status, reports = self.mend_json(folder)
        took = time.monotonic() - began
        self.assertEqual((status, [r["outcome"] for r in reports]),
                         (LEFT, ["flag-present"] * 3))
        self.assertGreater(took, 4.5)
        self.assertLess(took, 12, "each held table waited on its own")

    def test_a_table_named_like_its_own_flag_file_is_refused(self):
        # Whatever is asked, the mend never works on X.ccc under its own
        # name as the flag file: --take-flag would mend it and then delete
        # its "flag file", the table itself.
        data = versioned(test_info.clients(), 4)
        for existing in (True, False):
            for options in ([], ["--dry-run"], ["--take-flag"]):
                with self.subTest(existing=existing, options=options):
                    path = self.host("X.ccc")
                    if existing:
                        self.write("X.ccc", data)
                        base.age_flag(self.host("X.DBF"))
                    elif os.path.exists(path):
                        os.unlink(path)
                    status, (report,) = self.mend_json(*(options + [path]))
                    self.assertEqual((status, report["outcome"],
                                      report["problem"]),
                                     (FAILED, "refused", "own-flag"))
                    self.assertEqual(os.path.exists(path), existing)
                    if existing:
                        self.assertEqual(self.read(path), data)

    def test_the_own_flag_refusal_compares_case_as_the_folder_does(self):
        # X.CCC with no X.ccc beside it: natively this folder tells the two
        # names apart, so X.CCC is a table like any other, and each mend
        # reads it (a dry run too, which refuses its own flag file before
        # it looks for one). Windows always folds case: there X.CCC is its
        # own flag file, refused.
        plain = base.cut_only(test_info.clients())
        for options in ([], ["--dry-run"]):
            with self.subTest(options=options):
                path = self.write("X.CCC", seal_cut(plain))
                status, (report,) = self.mend_json(*(options + [path]))
                if MEND.windows:
                    self.assertEqual((status, report["outcome"],
                                      report["problem"]),
                                     (FAILED, "refused", "own-flag"))
                    self.assertEqual(self.read(path), seal_cut(plain))
                    continue
                dry = options == ["--dry-run"]
                self.assertEqual((status, report["outcome"],
                                  report["header_check"], report["problem"]),
                                 (LEFT if dry else MENDED,
                                  "would-mend" if dry else "mended",
                                  "version-sealed-but-plain", None))
                self.assertEqual(self.read(path), seal_cut(plain) if dry
                                 else sealed_form(plain))
                self.assertEqual(os.listdir(self.dir), ["X.CCC"])

    def test_files_refused_after_their_open_are_closed(self):
        # Under a limit of 16 descriptors, 20 files that the mend opens and
        # refuses, then a cut table: each refused file is closed, so the
        # cut table still opens and is mended. Files too short to be
        # tables; and read-only tables, which the system opens for writing
        # for root, and which are then refused all the same.
        if MEND.windows:
            self.skipTest("a descriptor limit as Linux sets it")
        if shutil.which("prlimit") is None:
            self.skipTest("no prlimit here")
        plain = base.cut_only(test_info.clients())
        limited = base.Program(MEND.path, None, None,
                               prefix=("prlimit", "--nofile=16:16"))
        for kind, data, mode in [("short", make_short(14, 321), 0o644),
                                 ("read-only", seal_cut(plain), 0o444)]:
            with self.subTest(refused=kind):
                refused = [self.write("%s/S%02d.DBF" % (kind, i), data)
                           for i in range(20)]
                for path in refused:
                    os.chmod(path, mode)
                cut = self.write(kind + "/T.DBF", seal_cut(plain))
                outcome = limited.run(refused + [cut])
                self.assertEqual(outcome.status, MENDED | FAILED,
                                 outcome.stdout)
                self.assertEqual(self.read(cut), sealed_form(plain))
                self.assertEqual({self.read(p) for p in refused}, {data})

    def test_the_undo_file_lines_word_for_word(self):
        # What the mend says of an undo file beside a 64 KiB header.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = wide_table(2000)
        path = self.write("T.DBF", plain)
        undo = base.undo_path(path)
        shown = MEND.table_path(undo)
        kept = plain[:(plain[8] | plain[9] << 8) - 1]
        torn = sealed_form(plain)[:30000] + plain[30000:]
        cases = [  # table, undo file, options, the line about it
            (plain, kept, ["-n"],
             "  the undo file would be deleted: " + shown),
            (plain, kept, [], "  the undo file was deleted: " + shown),
            (torn, kept, ["--to", "version-plain-but-sealed"],
             "  an undo file is present (of dbfseal 1.3.0 or 1.4.0), its "
             "writer was cut off part-way through its writes: " + shown +
             "; it stays, and runs on the table stop while it is there"),
            # Shorter than an undo file of an earlier version: nothing shows
            # it is one, and it is never deleted.
            (plain, kept[:100], [],
             MEND.table_path(path) + ": consistent: left unchanged: a file "
             "shorter than an undo file is at its undo path: it may be one of an earlier version "
             "cut off while it was written, but nothing shows it is: " +
             shown + "; runs on the table stop while it is there; if it is "
             "not this table's (the table was put back from a copy, or the "
             "file is another's), set it aside: rename it, for example to " +
             shown + ".aside"),
        ]
        for table, undo_bytes, options, line in cases:
            with self.subTest(options=options, line=line):
                self.write("T.DBF", table)
                self.clear_beside(path)
                self.write("T.DBF.undo", undo_bytes)
                outcome = self.mend(*(options + [path]))
                lines = outcome.stdout.decode("latin-1").replace(
                    "\r\n", "\n").splitlines()
                self.assertIn(line, lines)
        # The mend's own undo file, after its region write failed: it stays,
        # and the line says no more of it than that.
        if MEND_FAULTY is None:
            return
        plain = wide_table(2000, version=base.CUT_ONLY_VERSION)
        self.write("T.DBF", seal_cut(plain))
        self.clear_beside(path)
        failing = base.Program(MEND_FAULTY, MEND.emulator, MEND.helper,
                               environment={"DBFSEAL_FAULT": "6:fail"})
        outcome = failing.run([failing.table_path(path)])
        self.assertEqual(outcome.status, FAILED, outcome.stdout)
        lines = outcome.stdout.decode("latin-1").replace(
            "\r\n", "\n").splitlines()
        self.assertEqual(lines[1:], [
            "  an undo file is present: " + shown + "; it stays, and runs on "
            "the table stop while it is there"])
        self.assertEqual(base.journal_before(self.read(undo)), seal_cut(plain)[:len(kept)])

    def test_device_name_is_refused_at_once(self):
        # On Windows the flag path NUL.ccc names the device: a mend that
        # looked for it would wait for ever.
        if not MEND.windows:
            self.skipTest("device names are Windows's")
        for name in ["NUL.DBF", "com3.dbf", "Aux", "CONIN$.DBF", "conout$",
                     "CONERR$.dbf"]:
            with self.subTest(table=name):
                outcome = self.mend(self.host(name))
                self.assertEqual(outcome.status, FAILED)
                self.assertIn(b"refused: a device, not a table",
                              outcome.stdout)
                self.assertLess(outcome.seconds, base.NO_PAUSE_BELOW)

    def test_report_that_cannot_be_written_is_a_failure(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        plain = base.cut_only(test_info.clients())
        path = self.write("T.DBF", seal_cut(plain))
        other = self.write("U.DBF", seal_cut(plain))
        with open("/dev/full", "wb") as full:
            process = MEND.start([MEND.table_path(path),
                                  MEND.table_path(other)], stdout=full)
            _, stderr = process.communicate(timeout=60)
        # The tables are mended; the reports that say so are lost, and one
        # line says that.
        self.assertEqual(process.returncode, MENDED | FAILED)
        self.assertEqual(stderr.count(b"the output could not be written"), 1)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertEqual(self.read(other), sealed_form(plain))

    def test_a_mend_on_a_full_disk_refuses_each_table_and_leaks_nothing(self):
        # Twenty cut 64 KiB headers on a full file system: each needs the
        # mend's own undo file for its region write, and none can be made.
        # Each is refused with the system's reason, word for word, and
        # nothing is written or left; with 16 descriptors at most, none of
        # the tables is left open to make the next one fail otherwise.
        if MEND.windows:
            self.skipTest("prlimit and tmpfs are the host's")
        if shutil.which("prlimit") is None:
            self.skipTest("no prlimit here")
        folder = self.small_tmpfs("full", "2m")
        plain = wide_table(2000, version=base.CUT_ONLY_VERSION)
        paths = [self.write("full/T%02d.DBF" % i, seal_cut(plain))
                 for i in range(20)]
        self.fill_but(folder, 16 * 1024)
        outcome = subprocess.run(["prlimit", "--nofile=16", MEND.path, folder],
                                 capture_output=True, timeout=120,
                                 stdin=subprocess.DEVNULL)
        self.assertEqual(outcome.returncode, FAILED, outcome.stdout)
        lines = outcome.stdout.decode("utf-8").splitlines()
        for path, line in zip(paths, lines):
            self.assertEqual(
                line, path + ": version-sealed-but-plain: refused: the undo "
                "file that keeps the header while its region is written "
                "could not be made; nothing was written (%s: %s.undo)"
                % (os.strerror(errno.ENOSPC), path))
        self.assertEqual(lines[len(paths)], folder + ": 20 table files")
        for path in paths:
            self.assertEqual(self.read(path), seal_cut(plain))
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted([os.path.basename(p) for p in paths] +
                                ["FILLER"]))

    def test_the_writes_and_words_of_each_outcome(self):
        # What each outcome says it wrote, in JSON and in text: the writes
        # made, the writes a dry run would make, the writes a failed mend
        # tried; none for a table a flag file holds or an undo file that
        # does not fit keeps.
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        plain = base.cut_only(test_info.clients())
        wide = wide_table(300, version=base.CUT_ONLY_VERSION)
        failing = base.Program(MEND_FAULTY, MEND.emulator, MEND.helper,
                               environment={"DBFSEAL_FAULT": "3:fail"})
        wrote = "the state byte, the region"
        cases = [  # name, bytes, program, options, beside, outcome, writes,
                   # the words after the verdict
            ("MENDED.DBF", seal_cut(plain), MEND, [], None, "mended",
             ["state", "region"], "mended to sealed (wrote %s)" % wrote),
            ("WOULD.DBF", seal_cut(plain), MEND, ["-n"], None, "would-mend",
             ["state", "region"],
             "would mend to sealed (would write %s)" % wrote),
            ("FAILED.DBF", seal_cut(plain), failing, [], None, "failed",
             ["state", "region"], "failed: "),
            ("HELD.DBF", seal_cut(plain), MEND, [], "HELD.ccc",
             "flag-present", [], "left unchanged: a flag file is present"),
            ("NOFIT.DBF", seal_cut(wide), MEND, [], "NOFIT.DBF.undo",
             "undo-no-fit", [], "left unchanged: a file that is not an undo "
             "file of dbfseal is at its undo path"),
        ]
        for name, data, program, options, beside, outcome, writes, words in (
                cases):
            with self.subTest(table=name):
                path = self.write(name, data)
                if beside:
                    self.write(beside, b"my notes\n" if beside.endswith(
                        ".undo") else b"")
                shown = program.table_path(path)
                reported = program.run(["--json"] + options + [shown])
                (report,) = json.loads(reported.stdout.decode("utf-8"))
                self.assertEqual((report["outcome"], report["writes"]),
                                 (outcome, writes), report)
                if beside:
                    self.write(beside, b"my notes\n" if beside.endswith(
                        ".undo") else b"")
                self.write(name, data)
                text = program.run(options + [shown]).stdout.decode(
                    "latin-1").replace("\r\n", "\n")
                self.assertTrue(text.startswith(
                    shown + ": version-sealed-but-plain: " + words), text)
                # One line: nothing beside the outcome is told again (the
                # file at the undo path, which the outcome line names).
                self.assertEqual(text.count("\n"), 1, text)
                if beside and beside.endswith(".ccc"):
                    os.unlink(self.host(beside))

    def test_a_mend_whose_reader_has_gone_mends_every_table(self):
        # dbfseal-mend FOLDER | head -1: the pipe's reader has gone before
        # the reports are written. The mend is not ended by the signal: it
        # mends both tables, and its status says that the output was lost.
        plain = base.cut_only(test_info.clients())
        path = self.write("T.DBF", seal_cut(plain))
        other = self.write("U.DBF", seal_cut(plain))
        reader, writer = os.pipe()
        os.close(reader)
        try:
            process = MEND.start([MEND.table_path(path),
                                  MEND.table_path(other)], stdout=writer)
        finally:
            os.close(writer)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, MENDED | FAILED, stderr)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertEqual(self.read(other), sealed_form(plain))

    def test_cyrillic_paths_in_code_page_1251(self):
        # A Russian Windows system: its ANSI code page is Windows-1251, and
        # folder and table names are Cyrillic. Every program takes the path
        # as the characters the system keeps; the inspector and the mend
        # show it as those characters (to a pipe, in code page 1251, as the
        # system's console programs write) and give it to scripts in UTF-8
        # JSON, which is the name itself: no path_bytes are needed.
        if not MEND.windows:
            self.skipTest("the ANSI code page is Windows's")
        if not base.RUSSIAN_LOCALE:
            self.skipTest("no ru_RU.UTF-8 locale (locale-gen ru_RU.UTF-8)")
        russian = {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8"}

        def in_russian(program):
            return base.Program(program.path, program.emulator,
                                program.helper, environment=russian)

        seal, info, mend = (in_russian(p) for p in (base.PROGRAM, INFO, MEND))
        plain = base.cut_only(test_info.clients())
        path = self.write("\u041c\u043e\u0438 \u0434\u0430\u043d\u043d\u044b\u0435/"
                          "\u041a\u043b\u0438\u0435\u043d\u0442\u044b.DBF", plain)
        shown = seal.table_path(path)
        self.assertEqual(seal.run([shown, base.SEAL]).status, base.DONE)
        self.assertEqual(self.read(path), sealed_form(plain))
        text = info.run([shown])
        self.assertEqual(text.status, 0, text.stderr)
        self.assertEqual(text.stdout.decode("cp1251").splitlines()[0], shown)
        (report,) = json.loads(info.run(["--json", shown]).stdout.decode())
        self.assertEqual(report["path"], shown)
        self.assertEqual(report["path_bytes"], None)
        self.assertEqual(report["flag_path"], shown[:-3] + "ccc")
        self.assertEqual(report["state"], "sealed")
        # The mend shows the path the same way, in its text and its JSON.
        self.write(os.path.relpath(path, self.dir),
                   seal_cut(plain))  # a seal cut after its version write
        outcome = mend.run([shown])
        self.assertEqual(outcome.status, MENDED, outcome.stdout)
        self.assertTrue(outcome.stdout.decode("cp1251").startswith(
            shown + ": version-sealed-but-plain: mended to sealed"))
        self.assertEqual(self.read(path), sealed_form(plain))
        (mended,) = json.loads(mend.run(["--json", shown]).stdout.decode())
        self.assertEqual((mended["path"], mended["path_bytes"]),
                         (shown, None))

    def test_a_name_outside_the_code_page_is_the_file_named(self):
        # Under code page 1252 and under 1251, a table whose name holds a
        # character that the code page lacks (beside the table that the
        # nearest fit would name), and a Cyrillic name under 1252: every
        # program reaches that very file, and so do its flag file and its
        # undo file, named by the same rules.
        if not MEND.windows:
            self.skipTest("the ANSI code page is Windows's")
        # Extensions of Cyrillic letters (T.ДБФ) and of a character of four
        # UTF-8 bytes: the flag path's three characters are three code
        # points, so the flag file is T.ccc.
        pages = [("en_US.UTF-8", base.WESTERN_LOCALE,
                  ["T\u0105ble.DBF", "\u041a\u043b\u0438\u0435\u043d\u0442.DBF",
                   "T.\u0414\u0411\u0424", "T.\U0001F600BF"]),
                 ("ru_RU.UTF-8", base.RUSSIAN_LOCALE,
                  ["T\u0105ble.DBF", "T.\u0414\u0411\u0424"])]
        plain = wide_table(2000)
        neighbour = test_info.clients()
        for locale, present, names in pages:
            for number, name in enumerate(names):
                with self.subTest(locale=locale, name=name):
                    if not present:
                        self.skipTest("no %s locale (locale-gen)" % locale)
                    self.check_name_outside_the_code_page(
                        locale, "%s-%d" % (locale[:5], number), name, plain,
                        neighbour)

    def check_name_outside_the_code_page(self, locale, where, name, plain,
                                         neighbour):
        environment = {"LANG": locale, "LC_ALL": locale}

        def as_given(program):
            return base.Program(program.path, program.emulator,
                                program.helper, environment=environment)

        seal, info, mend = (as_given(p) for p in (base.PROGRAM, INFO, MEND))
        folder = self.host(where)
        path = self.write(os.path.join(where, name), plain)
        other = self.write(os.path.join(where, "Table.DBF"), neighbour)
        shown = seal.table_path(path)
        for code, wanted in [(base.SEAL, sealed_form(plain)),
                             (base.UNSEAL, plain)]:
            outcome = seal.run([shown, code])
            self.assertEqual((outcome.status, outcome.stdout, outcome.stderr),
                             (base.DONE, b"", b""))
            self.assertEqual(self.read(path), wanted)
        self.assertEqual(self.read(other), neighbour)
        self.assertEqual(sorted(os.listdir(folder)), sorted([name, "Table.DBF"]))
        # The lock holds under the rules' name: while its flag file is
        # there a run waits, and once it is gone the run goes in, creates
        # and deletes it (a flag file the system refused to make would end
        # the run with status 6). The inspector and the mend name it too.
        flag = os.path.join(folder, name[:-3] + "ccc")
        open(flag, "wb").close()
        for program in (info, mend):
            (seen,) = json.loads(program.run(["--json", "-n", shown]
                                             if program is mend else
                                             ["--json", shown])
                                 .stdout.decode("utf-8"))
            self.assertEqual((seen["flag_path"], seen["flag_present"]),
                             (seal.table_path(flag), True))
        # Three overlapping runs wait while it is there, then take the lock
        # in turn: the table ends exactly open or exactly sealed.
        waiting = [seal.start([shown, code])
                   for code in (base.SEAL, base.UNSEAL, base.SEAL)]
        time.sleep(2)  # a wide margin: the runs must still be waiting
        self.assertEqual([run.poll() for run in waiting], [None] * 3)
        self.assertEqual(self.read(path), plain)
        os.unlink(flag)
        for run in waiting:
            out, err = run.communicate(timeout=60)
            self.assertEqual((run.returncode, out, err), (base.DONE, b"", b""))
        self.assertIn(self.read(path), (plain, sealed_form(plain)))
        self.assertFalse(os.path.exists(flag))
        self.write(os.path.join(where, name), plain)
        # A seal killed part-way through its region: the flag file and the
        # undo file beside the table, under the names of the rules.
        strike = base.transfer_number(plain, REGION_WRITE)
        torn = base.Program(base.FAULTY, seal.emulator, seal.helper,
                            environment=dict(environment, DBFSEAL_FAULT=
                                             "%d:tear:20000" % strike))
        self.assertEqual(torn.run([shown, base.SEAL]).status, 99)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted([name, name + ".undo", name[:-3] + "ccc",
                                 "Table.DBF"]))
        os.unlink(os.path.join(folder, name[:-3] + "ccc"))
        # The inspector lists it, readable, and names the tear.
        # (A folder stands for its *.dbf tables: another name is named.)
        named = (seal.table_path(folder) if name.upper().endswith(".DBF")
                 else shown)
        listed = json.loads(info.run(["--json", named])
                            .stdout.decode("utf-8"))
        (report,) = [r for r in listed if r["path"] == shown]
        self.assertEqual((report["readable"], report["header_check"],
                          report["undo_present"], report["path_bytes"]),
                         (True, "region-torn", True, None))
        # The mend completes it, and nothing of it is left beside it.
        (mended,) = json.loads(mend.run(["--json", shown]).stdout.decode())
        self.assertEqual(mended["outcome"], "mended", mended)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertEqual(self.read(other), neighbour)
        self.assertEqual(sorted(os.listdir(folder)), sorted([name, "Table.DBF"]))
        # A missing such table: the message shows its path as code page 1251,
        # the messages' own, shows it.
        missing = os.path.join(folder, "M" + name)
        outcome = seal.run([seal.table_path(missing), base.SEAL])
        self.assertEqual(outcome.status, base.NOT_OPENED)
        self.assertEqual(outcome.stdout, base.TABLE_NOT_OPENED +
                         seal.table_path(missing).encode("cp1251", "replace"))

    def test_slash_question_mark_gives_help_on_windows(self):
        if not MEND.windows:
            self.skipTest("/? is a path elsewhere")
        outcome = MEND.run(["/?"])
        self.assertEqual((outcome.status, outcome.stderr), (NOTHING, b""))
        self.assertTrue(outcome.stdout.startswith(b"usage: dbfseal-mend"))
        self.assert_no_flags()

    def test_usage(self):
        # Started with nothing to work on, it says its usage line and
        # nothing else: the first line of its help.
        help_text = MEND.run(["--help"]).stdout.replace(b"\r\n", b"\n")
        bare = MEND.run([])
        self.assertEqual(bare.stderr.replace(b"\r\n", b"\n"),
                         help_text[:help_text.index(b"\n") + 1])
        cases = [([], USAGE, b"", b"usage: dbfseal-mend"),
                 (["--to", "half", "x"], USAGE, b"",
                  b"--to half: not a state or a verdict; give open, sealed"),
                 (["--bogus"], USAGE, b"", b"Try 'dbfseal-mend --help'"),
                 (["--help"], NOTHING, b"usage: dbfseal-mend", b""),
                 (["--version"], NOTHING, b"dbfseal-mend ", b"")]
        for arguments, status, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                outcome = MEND.run(arguments)
                self.assertEqual(outcome.status, status)
                self.assertTrue(outcome.stdout.startswith(stdout))
                self.assertIn(stderr, outcome.stderr)

    def test_a_mend_without_the_right_to_create_says_what_it_did(self):
        # In a folder where the user may not create files the mend goes on
        # without its flag file, and says so in words true of what it did:
        # a whole table, nothing written; a cut one, mended without the
        # lock.
        if MEND.windows:
            self.skipTest("file permissions as POSIX has them")
        prefix = ()
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("running as root without setpriv")
            prefix = base.NOBODY
        home = self.host("nobody")
        os.mkdir(home)
        os.chmod(home, 0o755)
        program = base.Program(shutil.copy(MEND.path, home), None, None,
                               prefix=prefix, directory=home)
        plain = base.cut_only(test_info.clients())
        whole = self.write("ro/W.DBF", plain)
        cut = self.write("ro/C.DBF", seal_cut(plain))
        for path in (whole, cut):
            os.chmod(path, 0o666)
        os.chmod(self.host("ro"), 0o555)
        try:
            self.check_mends_without_the_lock(program, whole, cut, plain)
        finally:
            os.chmod(self.host("ro"), 0o755)

    def check_mends_without_the_lock(self, program, whole, cut, plain):
        cases = [(whole, NOTHING, ": consistent: nothing to mend (open)\n",
                  "; nothing was written\n", plain),
                 (cut, MENDED, ": version-sealed-but-plain: mended to sealed "
                  "(wrote the state byte, the region)\n",
                  "; the table was mended without the lock\n",
                  sealed_form(plain))]
        for path, status, verdict, flag_words, wanted in cases:
            with self.subTest(table=os.path.basename(path)):
                outcome = program.run([path])
                self.assertEqual(
                    (outcome.status, outcome.stdout.decode("latin-1")),
                    (status, path + verdict + "  the flag file could not be "
                     "created: " + path[:-3] + "ccc" + flag_words),
                    outcome.stderr)
                self.assertEqual(self.read(path), wanted)

    def test_the_three_programs_answer_usage_alike(self):
        # Nothing to work on: one usage line on standard error and the
        # tool's usage status. --help (and /? on Windows) alone: the help
        # on standard output, status 0; --version alone, the name and the
        # version of the build. A bad value names the option, the value and
        # the values that are valid.
        programs = [("dbfseal", base.PROGRAM, base.USAGE),
                    ("dbfseal-info", INFO, 2), ("dbfseal-mend", MEND, USAGE)]
        helps = [["--help"]] + ([["/?"]] if MEND.windows else [])
        with open(os.path.join(base.PROGRAM.here, "..", "..",
                               "CMakeLists.txt")) as f:
            version = re.search(r"project\(dbfseal VERSION (\S+)",
                                f.read()).group(1)
        for name, program, usage in programs:
            cases = [([], usage, b"", b"usage: " + name.encode() + b" ")]
            cases += [(help, 0, b"usage: " + name.encode() + b" ", b"")
                      for help in helps]
            cases.append((["--version"], 0,
                          ("%s %s\n" % (name, version)).encode(), b""))
            for arguments, status, stdout, stderr in cases:
                with self.subTest(program=name, arguments=arguments):
                    outcome = program.run(arguments)
                    err = outcome.stderr.replace(b"\r\n", b"\n")
                    self.assertEqual(outcome.status, status, err)
                    out = outcome.stdout.replace(b"\r\n", b"\n")
                    self.assertTrue(out.startswith(stdout), out)
                    if stderr:
                        self.assertTrue(err.startswith(stderr), err)
                        self.assertEqual(err.count(b"\n"), 1, err)
                    else:
                        self.assertEqual(err, b"")
        outcome = MEND.run(["--to", "bogus", "T.DBF"])
        self.assertEqual(outcome.status, USAGE)
        words = outcome.stderr.replace(b"\r\n", b"\n")
        self.assertIn(b"dbfseal-mend: --to bogus: not a state or a verdict; "
                      b"give open, sealed, or the verdict of a cut", words)
        self.assertIn(b" version-sealed-but-plain ", words)

    # The undo file as a journal: whoever comes next (a run of either
    # operation, or the mend) completes exactly what was cut, whatever was
    # cut and wherever; nothing that is not a journal of the table is ever
    # applied or deleted; two mends never write over a later run.

    def journal_tables(self):
        tables = {
            "WIDE": wide_table(2000),  # a 64 KiB header
            "VFP119": info_fixtures.table(
                0x30, info_fixtures.one_byte_fields(119), backlink=b""),
        }
        if base.PROGRAM.emulator:
            # Under wine each run costs a wine start: one table.
            del tables["WIDE"]
        return tables

    def test_every_cut_of_a_run_is_completed_by_whoever_comes_next(self):
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        kinds = ["exit", "tear", "fail"]
        if base.PROGRAM.emulator:
            kinds = ["exit", "tear"]
        for name, plain in self.journal_tables().items():
            sealed = sealed_form(plain)
            for code, before, after in [(base.SEAL, plain, sealed),
                                        (base.UNSEAL, sealed, plain)]:
                transfers = len(base.run_transfers(before))
                for strike in range(1, transfers + 1):
                    for kind in kinds:
                        with self.subTest(table=name, code=code,
                                          transfer=strike, kind=kind):
                            self.check_next_steps(before, after, code,
                                                  strike, kind, plain)

    def check_next_steps(self, before, after, code, strike, kind, plain):
        path = self.write("T.DBF", before)
        self.clear_beside(path)
        program = base.Program(base.FAULTY, base.PROGRAM.emulator,
                               base.PROGRAM.helper, environment={
                                   "DBFSEAL_FAULT": "%d:%s" % (strike, kind)})
        struck = program.run([program.table_path(path), code])
        flag = base.flag_path(path)
        if os.path.exists(flag):
            os.unlink(flag)  # left by the kill
        undo = base.undo_path(path)
        cut = self.read(path)
        journal = self.read(undo) if os.path.exists(undo) else None
        # With its journal there the cut run is completed; without one it
        # finished (a fault it took in its stride), or never wrote to the
        # table.
        done = struck.status == base.DONE
        intended = after if journal is not None or done else before
        if journal is None:
            self.assertEqual(cut, intended)
        for step, then in [("run", base.SEAL), ("run", base.UNSEAL),
                           ("mend", None)]:
            self.write("T.DBF", cut)
            if journal is not None:
                self.write("T.DBF.undo", journal)
            if step == "run":
                outcome = self.run_on(path, then)
                self.assertEqual(outcome.status, base.DONE,
                                 (step, then, outcome.stderr))
                wanted = sealed_form(plain) if then == base.SEAL else plain
            else:
                outcome = self.mend(path)
                self.assertIn(outcome.status, (NOTHING, MENDED),
                              outcome.stdout)
                wanted = intended
            self.assertEqual(self.read(path), wanted, (step, then))
            self.assertFalse(os.path.exists(undo), (step, then))
            self.assert_no_flags()

    def test_a_failed_read_after_a_completion_ends_the_run(self):
        # A seal killed before its first write to the table leaves its
        # journal beside the open table. The next run completes it, and
        # then its read of the completed header fails (a read error on a
        # share): the run ends there (5) with the table as the completion
        # left it, sealed, and says only that it completed the seal. It
        # never seals the completed table again, nor ends 0 with the
        # table left sealed by an unseal that did nothing.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = self.journal_tables()["VFP119"] if base.PROGRAM.emulator \
            else wide_table(2000)
        path = self.write("T.DBF", plain)
        self.clear_beside(path)
        killed = base.Program(base.FAULTY, base.PROGRAM.emulator,
                              base.PROGRAM.helper, environment={
                                  "DBFSEAL_FAULT": "%d:exit" %
                                  base.transfer_number(plain, VERSION_WRITE)})
        self.assertEqual(killed.run([killed.table_path(path), base.SEAL])
                         .status, 99)
        os.unlink(base.flag_path(path))
        undo = base.undo_path(path)
        journal = self.read(undo)
        self.assertEqual(self.read(path), plain)
        # The completing run's transfers: its first read; the undo file's
        # read and close; the header's read; the journal's three writes and
        # the table's close; then the read of the header it reopened.
        transfers = ["read", "undo read", "undo close", "header read",
                     VERSION_WRITE, STATE_WRITE, REGION_WRITE, CLOSE,
                     "read again"]
        failing = base.Program(base.FAULTY, base.PROGRAM.emulator,
                               base.PROGRAM.helper, environment={
                                   "DBFSEAL_FAULT": "%d:fail" % (
                                       transfers.index("read again") + 1)})
        for code in [base.SEAL, base.UNSEAL]:
            with self.subTest(code=code):
                self.write("T.DBF", plain)
                self.write("T.DBF.undo", journal)
                outcome = failing.run([failing.table_path(path), code])
                self.assertEqual((outcome.status, outcome.stdout),
                                 (base.DAMAGED, b""), outcome.stderr)
                self.assertEqual(
                    outcome.stderr.replace(b"\r\n", b"\n"),
                    b"dbfseal: completed a run that had been cut off "
                    b"(dbfseal 120), from its undo file: " +
                    failing.table_path(undo).encode() + b"\n")
                self.assertEqual(self.read(path), sealed_form(plain))
                self.assertFalse(os.path.exists(undo))
                self.assert_no_flags()

    def test_a_run_cut_while_it_completes_a_journal_is_recovered(self):
        # A torn seal and its journal; the next run, an unseal, is cut at
        # each of its transfers: while it completes the seal, between the
        # journal's deletion and its own, or in its own unseal. The mend
        # that comes then leaves the table whole: sealed where only the
        # seal's journal (or none, after it went) was there, open where the
        # unseal's own journal was; and no undo file stays.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = self.journal_tables()["VFP119"] if base.PROGRAM.emulator \
            else wide_table(2000)
        sealed = sealed_form(plain)
        path = self.tear(plain, base.SEAL, 9000)
        os.unlink(base.flag_path(path))
        torn = self.read(path)
        undo = base.undo_path(path)
        journal = self.read(undo)
        kinds = ["exit", "tear"] if base.PROGRAM.emulator else \
            ["exit", "tear", "fail"]
        for kind in kinds:
            for strike in range(1, 20):
                with self.subTest(kind=kind, transfer=strike):
                    self.write("T.DBF", torn)
                    self.write("T.DBF.undo", journal)
                    program = base.Program(
                        base.FAULTY, base.PROGRAM.emulator,
                        base.PROGRAM.helper, environment={
                            "DBFSEAL_FAULT": "%d:%s" % (strike, kind)})
                    struck = program.run([program.table_path(path),
                                          base.UNSEAL])
                    if struck.status == base.DONE:
                        self.assertEqual(self.read(path), plain)
                        self.assertFalse(os.path.exists(undo))
                        break  # the fault came after the last transfer
                    if os.path.exists(base.flag_path(path)):
                        os.unlink(base.flag_path(path))
                    left = (base.Journal(self.read(undo)) if
                            os.path.exists(undo) else None)
                    wanted = (sealed if left is None or
                              left.operation == int(base.SEAL) else plain)
                    if left is None:
                        self.assertIn(self.read(path), (sealed, plain))
                        wanted = self.read(path)
                    status, (report,) = self.mend_json(path)
                    self.assertIn(status, (NOTHING, MENDED), report)
                    self.assertEqual(self.read(path), wanted, report)
                    self.assertFalse(os.path.exists(undo))
                    self.assert_no_flags()
            else:
                self.fail("the run never got past its transfers")

    def test_a_cut_to_mend_is_completed_as_it_chose(self):
        # A Visual FoxPro 0x30 table whose seal was cut after its version
        # write is byte for byte a whole 0x31 table; the person names the
        # cut with --to, and that mend is cut in its turn, at every
        # transfer. The mend's journal records its target: the next mend
        # (--take-flag, as the README says) or, the flag file gone, the
        # next run completes exactly the sealed 0x30 table.
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        plain = self.journal_tables()["VFP119"]
        cut = seal_cut(plain)
        sealed = sealed_form(plain)
        choice = ["--to", "version-sealed-but-plain:0x30"]
        path = self.write("T.DBF", cut)
        status, (report,) = self.mend_json(*(choice + [path]))
        self.assertEqual((status, report["outcome"]), (MENDED, "mended"))
        self.assertEqual(self.read(path), sealed)
        for kind in ["exit", "tear", "fail"]:
            for transfer in range(1, 12):
                with self.subTest(kind=kind, transfer=transfer):
                    path = self.write("T.DBF", cut)
                    self.clear_beside(path)
                    faulty = base.Program(
                        MEND_FAULTY, MEND.emulator, MEND.helper,
                        environment={"DBFSEAL_FAULT":
                                     "%d:%s" % (transfer, kind)})
                    struck = faulty.run(choice + [faulty.table_path(path)])
                    if struck.status == MENDED:
                        self.assertEqual(self.read(path), sealed)
                        break
                    left = self.read(path)
                    undo = base.undo_path(path)
                    journal = (self.read(undo) if os.path.exists(undo)
                               else None)
                    base.age_flag(path)
                    again = self.mend("--take-flag", path)
                    self.assertIn(again.status, (NOTHING, MENDED),
                                  again.stdout)
                    if journal is not None:
                        self.assertEqual(self.read(path), sealed,
                                         again.stdout)
                    else:
                        # Nothing was written, and the whole 0x31 table is
                        # left as it is, unasked.
                        self.assertEqual(self.read(path), cut, again.stdout)
                    self.assertFalse(os.path.exists(undo))
                    self.assert_no_flags()
                    if journal is None:
                        continue
                    # The same cut, completed by the next run instead.
                    self.write("T.DBF", left)
                    self.write("T.DBF.undo", journal)
                    outcome = self.run_on(path, base.UNSEAL)
                    self.assertEqual(outcome.status, base.DONE,
                                     outcome.stderr)
                    self.assertTrue(
                        b"completed a mend that had been cut off" in
                        outcome.stderr or b"deleted the undo file of a mend "
                        b"that had finished" in outcome.stderr,
                        outcome.stderr)
                    self.assertEqual(self.read(path), plain)
            else:
                self.fail("the mend never got past its transfers")

    def test_a_run_cut_on_a_table_already_cut_is_completed_as_it_wrote(self):
        # A 200-field table whose unseal was cut after its state write, with
        # no undo file (left by 1.2, or where none could be made); then a
        # seal, cut at each of its transfers. Its journal records what it
        # wrote, so the next mend completes it and then mends the state
        # that leaves (a region sealed twice: sealed, as the seal
        # reported); a run first, then the mend, ends the same. Cut before
        # its first write, the seal left the cut unseal, which the mend
        # completes.
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = wide_table(200)
        sealed = sealed_form(plain)
        cut = plain[:12] + b"\x00" + sealed[13:]  # marked-open-but-sealed
        cut = bytes([plain[0]]) + cut[1:]
        transfers = len(base.run_transfers(cut))
        kinds = ["exit", "tear"] if base.PROGRAM.emulator else \
            ["exit", "tear", "fail"]
        for strike in range(1, transfers + 1):
            for kind in kinds:
                with self.subTest(transfer=strike, kind=kind):
                    path = self.write("T.DBF", cut)
                    self.clear_beside(path)
                    program = base.Program(
                        base.FAULTY, base.PROGRAM.emulator,
                        base.PROGRAM.helper, environment={
                            "DBFSEAL_FAULT": "%d:%s" % (strike, kind)})
                    program.run([program.table_path(path), base.SEAL])
                    if os.path.exists(base.flag_path(path)):
                        os.unlink(base.flag_path(path))
                    left = self.read(path)
                    undo = base.undo_path(path)
                    journal = (self.read(undo) if os.path.exists(undo)
                               else None)
                    for first in [None, base.SEAL]:
                        self.write("T.DBF", left)
                        if journal is not None:
                            self.write("T.DBF.undo", journal)
                        if first is not None:
                            outcome = self.run_on(path, first)
                            self.assertEqual(outcome.status, base.DONE,
                                             outcome.stderr)
                        # Where the seal wrote nothing, the mend completes
                        # the cut unseal.
                        untouched = journal is None and left == cut
                        wanted = plain if untouched and first is None \
                            else sealed
                        status, (report,) = self.mend_json(path)
                        self.assertIn(status, (NOTHING, MENDED), report)
                        self.assertEqual(self.read(path), wanted, report)
                        self.assertFalse(os.path.exists(undo))
                        self.assert_no_flags()

    def test_files_that_are_not_journals_of_the_table_are_left_alone(self):
        # A torn 64 KiB seal, and at its undo path one file after another
        # that is not a journal of this table. None is applied or deleted,
        # runs stop (7), the mend leaves the table (4), both tools name
        # the file. Put back, the torn table's own journal completes it.
        plain = wide_table(2000)
        # Another table's journal, torn as this one is.
        path = self.tear(wide_table(1800), base.SEAL, 9000)
        os.unlink(base.flag_path(path))
        undo = base.undo_path(path)
        others = self.read(undo)
        path = self.tear(plain, base.SEAL, 20000)
        os.unlink(base.flag_path(path))
        torn = self.read(path)
        journal = self.read(undo)
        changed = bytearray(journal)
        changed[40 + 5000] ^= 0x01
        # what, the file, its fit, its writer (None: nothing shows it)
        cases = [("empty", b"", "not-undo", None),
                 ("0 and a line end", b"0\n", "not-undo", None),
                 ("a bare prefix of the header", torn[:100], "partial", None),
                 ("another table's journal", others, "no-fit", "dbfseal 120"),
                 ("one byte changed", bytes(changed), "damaged", "dbfseal")]
        for what, data, fit, writer in cases:
            with self.subTest(what):
                self.write("T.DBF", torn)
                self.write("T.DBF.undo", data)
                self.check_left_alone(path, torn, data, fit, writer)
        # An undo file of 1.3.0 or 1.4.0, the bare header before: runs stop
        # at it too (the mend completes it).
        with self.subTest("an undo file of an earlier version"):
            self.write("T.DBF", torn)
            self.write("T.DBF.undo", plain[:len(journal) - 44])
            self.assert_run_stops(path, "earlier")
            self.assertEqual(self.read(path), torn)
        # The torn table set aside, a backup (which differs only in the date)
        # put in its place: the journal is not that file's.
        if base.PROGRAM.emulator is None:
            with self.subTest("the journal of a table set aside"):
                self.write("T.DBF", torn)
                self.write("T.DBF.undo", journal)
                aside = path[:-3] + "BAK"
                os.rename(path, aside)
                self.write("T.DBF", plain[:1] + b"\x7f" + plain[2:])
                self.check_left_alone(path, self.read(path), journal,
                                      "other-file", "dbfseal 120")
                os.unlink(path)
                os.rename(aside, path)
                status, (report,) = self.mend_json(path)
                self.assertEqual((status, report["outcome"]),
                                 (MENDED, "mended"))
                self.assertEqual(self.read(path), sealed_form(plain))
                self.assertFalse(os.path.exists(undo))

    def test_a_torn_table_copied_with_its_journal_is_completed(self):
        # A restore or a move to another disk copies a torn table with its
        # journal: the copy is another file, but its bytes are a cut of the
        # journal's run, which no whole table is. The next run completes
        # the seal from the journal, then unseals.
        plain = wide_table(2000)
        path = self.tear(plain, base.SEAL, 20000)
        os.unlink(base.flag_path(path))
        copy = self.write("COPY/T.DBF", self.read(path))
        self.write("COPY/T.DBF.undo", self.read(base.undo_path(path)))
        outcome = self.run_on(copy, base.UNSEAL)
        self.assertEqual(outcome.status, 0, outcome.stderr)
        self.assertIn(b"completed a run that had been cut off (dbfseal 120)",
                      outcome.stderr)
        self.assertEqual(self.read(copy), plain)
        self.assertFalse(os.path.exists(base.undo_path(copy)))

    def table_identity(self, path):
        """The table file's identity as the README's table of the journal's
        bytes gives it: (1, the device number plus 1, the inode) on Linux,
        (2, the volume serial number, the file index) on Windows."""
        if not base.PROGRAM.windows:
            info = os.stat(path)
            return (1, info.st_dev + 1, info.st_ino)
        shown = subprocess.run(
            base.PROGRAM.helper_command("identity",
                                        base.PROGRAM.table_path(path)),
            capture_output=True, stdin=subprocess.DEVNULL, timeout=60,
            check=True)
        volume, high, low = (int(n) for n in shown.stdout.split())
        return (2, volume, high << 32 | low)

    def test_a_journal_made_by_the_readmes_table_is_its_tables(self):
        # Another tool writes a seal's journal by the README's table beside
        # the table it was made for, before any write: the next run
        # completes it. The same journal whose file number differs from the
        # table file's only in its top byte (of 8) is another file's: runs
        # stop at it and the table stays as it is.
        plain = wide_table(2000)
        path = self.write("T.DBF", plain)
        undo = base.undo_path(path)
        before = plain[:(plain[8] | plain[9] << 8) - 1]
        kind, volume, number = self.table_identity(path)
        for file_number, own in [(number, True), (number ^ 0xFF << 56, False)]:
            with self.subTest(own=own):
                self.write("T.DBF", plain)
                self.clear_beside(path)
                journal = base.make_journal(
                    1, int(base.SEAL), 7, before, plain[0] + 1, 1,
                    identity=(kind, volume, file_number))
                self.write("T.DBF.undo", journal)
                if own:
                    outcome = self.run_on(path, base.UNSEAL)
                    self.assertEqual(
                        (outcome.status, outcome.stderr.replace(
                            b"\r\n", b"\n")),
                        (base.DONE, b"dbfseal: completed a run that had been "
                         b"cut off (dbfseal 120), from its undo file: " +
                         base.PROGRAM.table_path(undo).encode() + b"\n"))
                    self.assertFalse(os.path.exists(undo))
                else:
                    self.assert_run_stops(path, "other-file")
                    self.assertEqual(self.read(undo), journal)
                self.assertEqual(self.read(path), plain)

    def test_every_link_to_a_table_reaches_its_undo_file(self):
        # A seal torn through a symbolic link to the table, or through the
        # table's own name, leaves the undo file of the table's own name;
        # a run through the other name completes the seal from it, then
        # unseals. A table with a second hard link has no one own name: a
        # run whose region may tear writes nothing to it (8).
        if base.FAULTY is None or base.PROGRAM.emulator is not None:
            self.skipTest("symbolic links as the host makes them")
        plain = wide_table(2000)
        strike = base.transfer_number(plain, REGION_WRITE)
        faulty = base.Program(base.FAULTY, None, None, environment={
            "DBFSEAL_FAULT": "%d:tear:20000" % strike})
        for torn_as, run_as in [("L.DBF", "T.DBF"), ("T.DBF", "L.DBF"),
                                ("L.DBF", "LL.DBF")]:
            with self.subTest(torn_as=torn_as, run_as=run_as):
                path = self.write("T.DBF", plain)
                self.clear_beside(path)
                for link, target in [("L.DBF", "T.DBF"), ("LL.DBF", "L.DBF")]:
                    if os.path.lexists(self.host(link)):
                        os.unlink(self.host(link))
                    os.symlink(target, self.host(link))
                outcome = faulty.run([self.host(torn_as), base.SEAL])
                self.assertEqual(outcome.status, 99, outcome.stderr)
                for name in os.listdir(self.dir):
                    if name.endswith(".ccc"):
                        os.unlink(self.host(name))
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["L.DBF", "LL.DBF", "T.DBF", "T.DBF.undo"])
                outcome = self.run_on(self.host(run_as), base.UNSEAL)
                self.assertEqual(outcome.status, base.DONE, outcome.stderr)
                self.assertIn(b"completed a run that had been cut off "
                              b"(dbfseal 120)", outcome.stderr)
                self.assertEqual(self.read(path), plain)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["L.DBF", "LL.DBF", "T.DBF"])
        # A journal that a version before 1.7.0 left under the link's name
        # is met as well: completed through that name.
        path = self.write("T.DBF", plain)
        self.clear_beside(path)
        outcome = faulty.run([path, base.SEAL])
        self.assertEqual(outcome.status, 99, outcome.stderr)
        os.unlink(self.host("T.ccc"))
        os.rename(base.undo_path(path), self.host("L.DBF.undo"))
        outcome = self.run_on(self.host("L.DBF"), base.UNSEAL)
        self.assertEqual(outcome.status, base.DONE, outcome.stderr)
        self.assertIn(b"completed a run that had been cut off (dbfseal 120)"
                      b", from its undo file: " +
                      self.host("L.DBF.undo").encode(), outcome.stderr)
        self.assertEqual(self.read(path), plain)
        for name in ["L.DBF", "LL.DBF"]:
            os.unlink(self.host(name))
        self.assertEqual(os.listdir(self.dir), ["T.DBF"])
        os.link(path, self.host("H.DBF"))
        outcome = self.run_on(path, base.SEAL)
        self.assertEqual(outcome.status, base.UNDO_NOT_MADE, outcome.stderr)
        self.assertIn(b"other names (hard links)", outcome.stderr)
        self.assertEqual(self.read(path), plain)
        self.assertEqual(sorted(os.listdir(self.dir)), ["H.DBF", "T.DBF"])

    def assert_run_stops(self, path, fit):
        """A run on the table at `path` stops at the file at its undo path,
        whose fit is `fit` (or "earlier": an undo file of 1.3.0 or 1.4.0):
        status 7, and the two lines the README's Messages table gives."""
        first, last = RUN_STOP_WORDS[fit]
        outcome = self.run_on(path, base.UNSEAL)
        self.assertEqual((outcome.status, outcome.stdout),
                         (base.HALF_WRITTEN, b""), outcome.stderr)
        self.assertEqual(
            outcome.stderr.replace(b"\r\n", b"\n"),
            ("dbfseal: %s: %s\ndbfseal: nothing was written; dbfseal-mend %s "
             "%s\n" % (first, base.PROGRAM.table_path(base.undo_path(path)),
                       base.PROGRAM.table_path(path), last)).encode())

    def test_a_mend_through_a_link_holds_the_own_names_flag_file(self):
        # A run through a link L.DBF to T.DBF holds T.ccc and L.ccc. Killed
        # in its region write, it leaves both: --take-flag through the link
        # takes both over, completes the seal from T.DBF.undo and deletes
        # both, and the next run goes in. A mend through the link waits
        # for T.ccc as a run does, and with it present only reads. A
        # table with another hard link is not written under a journal
        # (other-names). A journal that an earlier version left under the
        # link's name is completed through it.
        if base.FAULTY is None or base.PROGRAM.emulator is not None:
            self.skipTest("symbolic links as the host makes them")
        plain = wide_table(2000)
        path = self.write("T.DBF", plain)
        link = self.host("L.DBF")
        os.symlink("T.DBF", link)
        faulty = base.Program(base.FAULTY, None, None, environment={
            "DBFSEAL_FAULT": "%d:tear:20000" % base.transfer_number(
                plain, REGION_WRITE)})
        self.assertEqual(faulty.run([link, base.SEAL]).status, 99)
        for flag in ["T.ccc", "L.ccc"]:
            os.utime(self.host(flag), (time.time() - 60,) * 2)
        status, (report,) = self.mend_json("--take-flag", link)
        self.assertEqual((status, report["outcome"]), (MENDED, "mended"))
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertEqual(sorted(os.listdir(self.dir)), ["L.DBF", "T.DBF"])
        outcome = base.PROGRAM.run([link, base.UNSEAL], timeout=30)
        self.assertEqual(outcome.status, base.DONE, outcome.stderr)
        self.assertEqual(self.read(path), plain)
        # Held through the own name: the mend through the link writes
        # nothing and names that flag file.
        cut = seal_cut(wide_table(2000, version=base.CUT_ONLY_VERSION))
        self.write("T.DBF", cut)
        held = self.write("T.ccc", b"")
        (seen,) = json.loads(INFO.run(["--json", link]).stdout.decode())
        self.assertEqual((seen["flag_present"], seen["flag_path"]),
                         (True, held))
        status, (report,) = self.mend_json(link)
        self.assertEqual((status, report["outcome"], report["flag_path"]),
                         (LEFT, "flag-present", held))
        self.assertEqual(self.read(path), cut)
        os.unlink(held)
        # A second hard link: nothing written where the region may tear.
        os.link(path, self.host("H.DBF"))
        status, (report,) = self.mend_json(path)
        self.assertEqual((status, report["outcome"], report["problem"]),
                         (FAILED, "refused", "other-names"))
        self.assertEqual(self.read(path), cut)
        os.unlink(self.host("H.DBF"))
        # An earlier version's journal under the link's name.
        path = self.tear(plain, base.SEAL, 20000)
        os.unlink(base.flag_path(path))
        os.rename(base.undo_path(path), link + ".undo")
        status, (report,) = self.mend_json(link)
        self.assertEqual((status, report["outcome"], report["undo_fit"]),
                         (MENDED, "mended", "cut"))
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertEqual(sorted(os.listdir(self.dir)), ["L.DBF", "T.DBF"])

    def check_left_alone(self, path, table, data, fit, writer):
        undo = base.undo_path(path)
        (seen,) = json.loads(INFO.run(
            ["--json", INFO.table_path(path)]).stdout.decode())
        self.assertEqual((seen["undo_fit"], seen["undo_writer"]),
                         (fit, writer))
        # The inspector's words name the writer as its JSON does.
        shown = INFO.run([INFO.table_path(path)]).stdout.decode("latin-1")
        self.assertIn("  undo file      present" +
                      (", " if writer is None else " (of %s), " % writer),
                      shown)
        self.assert_run_stops(path, fit)
        status, (report,) = self.mend_json(path)
        self.assertEqual((status, report["outcome"], report["undo_fit"],
                          report["undo_writer"], report["undo_action"]),
                         (LEFT, "undo-no-fit", fit, writer, "stays"))
        self.assertEqual(self.read(path), table)
        self.assertEqual(self.read(undo), data)

    def test_a_run_overtaken_never_calls_the_table_whole(self):
        # A seal held before its region write outlives the mend's wait: a
        # mend takes its flag file over and completes its journal, a later
        # unseal opens the table, and then the held seal writes its region.
        # Its journal is no longer its own: it says the table may be
        # half-written (7), never that it is whole (9).
        if base.FAULTY is None:
            self.skipTest("no build with the fault hook")
        plain = wide_table(200)
        path = self.write("T.DBF", plain)
        gate = self.host("gate")
        held = base.Program(
            base.FAULTY, base.PROGRAM.emulator, base.PROGRAM.helper,
            environment={"DBFSEAL_FAULT": "%d:gate" % base.transfer_number(
                plain, REGION_WRITE),
                         "DBFSEAL_FAULT_GATE": base.PROGRAM.table_path(gate)})
        run = held.start([held.table_path(path), base.SEAL])
        base.wait_for(lambda: self.read(path)[12:13] == b"\x01",
                      "the held seal's state write")
        base.age_flag(path)
        status, (report,) = self.mend_json("--take-flag", path)
        self.assertEqual((status, report["undo_completed"]), (MENDED, True))
        later = self.run_on(path, base.UNSEAL)
        self.assertEqual(later.status, base.DONE, later.stderr)
        self.assertEqual(self.read(path), plain)
        with open(gate, "w"):
            pass
        _, stderr = run.communicate(timeout=60)
        self.assertEqual(run.returncode, base.HALF_WRITTEN, stderr)
        self.assertIn(b"taken over by another while it wrote", stderr)

    def test_two_take_flag_mends_never_write_over_a_later_run(self):
        # Two people follow the README from two workstations at once: one
        # mend takes the left flag file over (held before its first write
        # until the test opens its gate), the other finds it being taken
        # over and writes nothing.
        # A run that waits goes in once the first is done; the table ends
        # as that run reported.
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        plain = wide_table(2000)
        path = self.tear(plain, base.SEAL, 20000)
        # A flag file without a record, which only --take-flag takes over.
        self.write(os.path.basename(base.flag_path(path)), b"")
        base.age_flag(path)
        torn = self.read(path)
        marker = base.flag_path(path) + ".take"
        gate = self.host("gate")
        held = base.Program(MEND_FAULTY, MEND.emulator, MEND.helper,
                            environment={"DBFSEAL_FAULT": "3:gate",
                                         "DBFSEAL_FAULT_GATE":
                                         MEND.table_path(gate)})
        first = held.start(["--take-flag", "--json", held.table_path(path)])
        base.wait_for(lambda: os.path.exists(marker),
                      "the first mend's marker")
        queued = base.PROGRAM.start([base.PROGRAM.table_path(path),
                                     base.UNSEAL])
        second = self.mend("--take-flag", "--json", path)
        (report,) = json.loads(second.stdout.decode("utf-8"))
        self.assertEqual((second.status, report["outcome"],
                          report["flag_problem"]),
                         (LEFT, "flag-present", "taken-by-another"))
        self.assertEqual(self.read(path), torn)
        with open(gate, "w"):
            pass
        stdout, _ = first.communicate(timeout=60)
        (report,) = json.loads(stdout.decode("utf-8"))
        self.assertEqual((first.returncode, report["outcome"],
                          report["flag_taken"]), (MENDED, "mended", True))
        stdout, stderr = queued.communicate(timeout=60)
        self.assertEqual(queued.returncode, base.DONE, stderr)
        self.assertEqual(self.read(path), plain)
        self.assertFalse(os.path.exists(marker))
        self.assertFalse(os.path.exists(base.undo_path(path)))
        self.assert_no_flags()

    def mend_while_flag_replaced(self, path, transfer, held, what,
                                 *arguments):
        """Runs dbfseal-mend --take-flag on the table at `path`, whose flag
        file has stayed long, held before its transfer `transfer` (counted
        from the first write of its marker) until `held()` says that it is
        there (`what`); there the flag file is replaced, as by a run that
        found it gone and took the lock, and the mend goes on. Returns its
        outcome."""
        # A flag file without a record (an earlier version's, another
        # program's): only --take-flag takes it over, by its marker.
        flag = base.flag_path(path)
        self.write(os.path.basename(flag), b"")
        base.age_flag(path)
        gate = self.host("gate")
        if os.path.exists(gate):
            os.unlink(gate)
        mend = base.Program(MEND_FAULTY, MEND.emulator, MEND.helper,
                            environment={"DBFSEAL_FAULT": "%d:gate" % transfer,
                                         "DBFSEAL_FAULT_GATE":
                                         MEND.table_path(gate)})
        process = mend.start(["--take-flag"] + list(arguments) +
                             [mend.table_path(path)])
        base.wait_for(held, what)
        os.replace(self.write("later.ccc", b"a later run's"), flag)
        with open(gate, "w"):
            pass
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(self.read(flag), b"a later run's")
        self.assertFalse(os.path.exists(flag + ".take"))
        return base.Outcome(process.returncode, stdout, stderr, None)

    def test_take_flag_stops_where_its_flag_file_is_replaced_as_it_reads(
            self):
        # The flag file that a mend took over is replaced while the mend
        # reads the table (held at its first read, once its marker is
        # made): another holds the lock now. The mend writes nothing, makes
        # no journal of its own beside a table it will not write, and
        # leaves a run's journal as it is (status 4, "replaced").
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        first_read = 3  # after the marker's write and close
        wide = wide_table(2000, version=base.CUT_ONLY_VERSION)
        for kind in ["cut", "torn with its journal"]:
            with self.subTest(table=kind):
                path = (self.write("T.DBF", seal_cut(wide)) if kind == "cut"
                        else self.tear(wide, base.SEAL, 20000))
                table = self.read(path)
                undo = base.undo_path(path)
                journal = self.read(undo) if os.path.exists(undo) else None
                marker = base.flag_path(path) + ".take"
                outcome = self.mend_while_flag_replaced(
                    path, first_read, lambda: os.path.exists(marker),
                    "the mend's marker", "--json")
                (report,) = json.loads(outcome.stdout.decode("utf-8"))
                self.assertEqual((outcome.status, report["outcome"],
                                  report["flag_problem"], report["undo_made"],
                                  report["undo_completed"]),
                                 (LEFT, "flag-present", "replaced", False,
                                  False))
                self.assertEqual(self.read(path), table)
                self.assertEqual(self.read(undo) if os.path.exists(undo)
                                 else None, journal)

    def test_take_flag_writes_nothing_once_its_flag_file_is_replaced(self):
        # The flag file that a mend took over is replaced between two of
        # the mend's writes. Between its journal's and the table's first:
        # nothing is written to the table, and the journal goes (status 4,
        # "replaced"). Between the table's last write and its close: the
        # writes were made, but the later run's may have come between
        # them; the mend says the table may be half-written (status 8),
        # never both that it mended the table and that the flag file was
        # replaced.
        if MEND_FAULTY is None:
            self.skipTest("no mend tool with the fault hook")
        wide = seal_cut(wide_table(2000, version=base.CUT_ONLY_VERSION))
        plain = base.cut_only(test_info.clients())

        def journal_made(path):
            undo = os.path.basename(base.undo_path(path))
            # Named at once (Linux), or a file beside it that is moved in
            # place once closed (Windows).
            return lambda: any(name == undo or name.startswith(undo + ".")
                               for name in os.listdir(self.dir))

        def written(path):
            return lambda: self.read(path) == sealed_form(plain)

        # The mend's transfers after its marker's two: the header's two
        # reads, then its journal's write and close, where one is made.
        cases = [  # table, transfer, held there when, status, outcome,
                   # problem, the table after
            (wide, 6, journal_made, LEFT, "flag-present", None, wide),
            (seal_cut(plain), 7, written, FAILED, "failed", "flag-replaced",
             sealed_form(plain)),
        ]
        for data, transfer, held, status, end, problem, after in cases:
            with self.subTest(transfer=transfer):
                path = self.write("T.DBF", data)
                outcome = self.mend_while_flag_replaced(
                    path, transfer, held(path), "the mend's writes", "--json")
                (report,) = json.loads(outcome.stdout.decode("utf-8"))
                self.assertEqual((outcome.status, report["outcome"],
                                  report["problem"], report["flag_problem"],
                                  report["flag_taken"], report["undo_made"]),
                                 (status, end, problem, "replaced", False,
                                  False))
                self.assertEqual(self.read(path), after)
                self.assertFalse(os.path.exists(base.undo_path(path)))
                # The gate, and the marks of the transfers held at it.
                self.assertEqual(sorted(name for name in os.listdir(self.dir)
                                        if not name.startswith("gate")),
                                 ["T.DBF", "T.ccc"])
        # What a person reads of the second.
        path = self.write("T.DBF", seal_cut(plain))
        outcome = self.mend_while_flag_replaced(path, 7, written(path),
                                                "the mend's writes")
        flag = MEND.table_path(base.flag_path(path))
        self.assertEqual(
            outcome.stdout.decode("latin-1").replace("\r\n", "\n"),
            MEND.table_path(path) + ": version-sealed-but-plain: failed: "
            "another took the lock while the mend wrote: the table may be "
            "left half-written; once that run has ended, run dbfseal-mend on "
            "it again\n"
            "  the flag file taken over went or was replaced while the mend "
            "wrote: " + flag + "; nothing more was written\n")


# What a run says of a file at the undo path that it does not complete, by
# the file's undo fit, as the README's Messages table gives it: the end of
# the first line before the undo path, and of the second after the table
# path.
RUN_STOP_WORDS = {
    "not-undo": ("the file at the undo path is not an undo file of dbfseal",
                 "names the table's state; to go on, set the file aside "
                 "(rename it)"),
    "partial": ("the file at the undo path is shorter than an undo file, "
                "and not one of this version",
                "names the table's state; to go on, set the file aside "
                "(rename it)"),
    "damaged": ("the file at the undo path is an undo file of dbfseal, "
                "damaged",
                "names the table's state; to go on, set the file aside "
                "(rename it)"),
    "other-file": ("the undo file beside the table was made for another "
                   "table file",
                   "names it; if the table was put in place from a copy, the "
                   "table set aside is the one it completes; else set it "
                   "aside (rename it)"),
    "no-fit": ("an undo file that does not fit the table is beside it",
               "names it; if it is not this table's, set it aside (rename "
               "it)"),
    "earlier": ("an undo file of an earlier version is beside the table (a "
                "run on it was cut off, or finished but could not delete "
                "it)", "names its state and mends it where the bytes decide"),
}


def main():
    """Takes --info PATH and --mend PATH, then the options of
    harness.py, whose main also sets up and shuts down wine."""
    global INFO, MEND, MEND_FAULTY
    INFO = base.take_program_option("--info")
    test_info.INFO = INFO
    MEND = base.take_program_option("--mend")
    if "--mend-faulty" in sys.argv:
        MEND_FAULTY = base.take_program_option("--mend-faulty").path
    base.main(module=sys.modules[__name__])


if __name__ == "__main__":
    main()
