#!/usr/bin/env python3
"""End-to-end tests of the flag file's record and the takeover of a holder
that is gone: records forged for each kind of holder, runs that race to
take one flag file over, a cut at every transfer of a run and of the run
that completes it, and real kills at random moments. Takes the options of
harness.py."""
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import threading
import time

import harness as h
from harness import (DONE, Program, SEAL, TableTest, UNSEAL, make_table,
                     sealed_form)

# The status of a run of the test build ended by DBFSEAL_FAULT's "exit".
CUT = 99

# A run of the test build at DBFSEAL_FLAG_FAULT=3 has made its attempt at
# the flag file (the record's write and close) and looks at the record of
# the one that holds it off: it reads it (or, empty, closes it) there.
LOOK_AT_RECORD = 3

# What a run that completes a run cut off may say, one line each.
RECOVERY_WORDS = re.compile(
    rb"^dbfseal: (took over the flag file of process \d+ of [a-z0-9 -]+ on "
    rb"host .*, since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, which is gone"
    rb"|completed a run that had been cut off \(dbfseal 1(20|19)\), from "
    rb"its (flag file's record|undo file)"
    rb"|deleted the undo file of a run that had finished \(dbfseal 1(20|19)\)"
    rb"|deleted the undo file that a run cut off was making, before it wrote "
    rb"the table"
    rb"): .*$")


def faulty(environment):
    return Program(h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                   environment=environment)


def after_operation(plain, code):
    return sealed_form(plain) if code == SEAL else plain


def before_operation(plain, code):
    return plain if code == SEAL else sealed_form(plain)


# A file of the process's own that a run writes beside a path and links
# or moves in place (FLAG.PID.new) on Windows and on a share: a kill
# between its creation and the end of its naming leaves it, as any
# program's temporary file, and no run reads it.
OWN_FILE = re.compile(r"\.\d+(\.\d+)?\.new$")


class TakeoverTest(TableTest):

    def setUp(self):
        super().setUp()
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        # Gates and their marks apart from the tables.
        self.gates = self.host("gates")
        os.mkdir(self.gates)
        self.gate_count = 0

    def new_gate(self):
        self.gate_count += 1
        return os.path.join(self.gates, "gate-%d" % self.gate_count)

    def left_beside(self):
        """The names in the test's folder but the gates; under wine without
        the files of a process's own that a kill left."""
        return sorted(name for name in os.listdir(self.dir)
                      if name != "gates" and
                      not (self.own_files_stay() and OWN_FILE.search(name)))

    def own_files_stay(self):
        """Whether the flag file and the journal are written beside their
        paths as files of the run's own, which a kill may leave."""
        return h.PROGRAM.windows

    def assert_recovery_words(self, outcome):
        lines = outcome.stderr.replace(b"\r\n", b"\n").split(b"\n")
        self.assertEqual(lines[-1], b"", outcome.stderr)
        for line in lines[:-1]:
            self.assertRegex(line, RECOVERY_WORDS)

    def start_gated(self, path, code, environment):
        """Starts the test build on `path` with `environment`, whose gate
        (DBFSEAL_FAULT_GATE) is a new one; returns the run, its process
        number as it says at the gate, and the gate."""
        gate = self.new_gate()
        environment = dict(environment,
                           DBFSEAL_FAULT_GATE=h.PROGRAM.table_path(gate))
        run = faulty(environment).start([h.PROGRAM.table_path(path), code])
        return run, h.waiting_at(gate), gate


class ForgedRecordTest(TakeoverTest):
    """A flag file whose record names a holder, forged from a real record
    of this host (the identity as the program sees it, under wine the
    Windows side's): taken over only where the holder is gone on this
    host; waited for where it lives, where another host or a clone may
    hold it, where no record is or its checksum is wrong, and where its
    journal is another table's."""

    # How long a run that waits is watched after its look at the record:
    # past the moment it judges the holder again (each second).
    WATCHED = 1.5

    def holder_record(self):
        """A run of the test build held before its first table transfer,
        and the record of its flag file; checked against what Linux says of
        the process natively."""
        path = self.write("H.DBF", make_table(321))
        holder, number, gate = self.start_gated(
            path, SEAL, {"DBFSEAL_FAULT": "1:gate"})
        data = self.read(self.host("H.ccc"))
        record = h.FlagRecord(data)
        self.assertTrue(record.marked and record.checksum_ok, data)
        self.assertEqual((record.format, record.holder, record.operation,
                          len(record.journal)), (1, h.FLAG_RUN, 120, 8))
        self.assertNotEqual(record.host, b"")
        self.assertNotEqual(record.machine, bytes(16))
        if not h.PROGRAM.windows:
            with open("/proc/%d/stat" % number) as f:
                started = int(f.read().rsplit(")", 1)[1].split()[19])
            with open("/proc/sys/kernel/random/boot_id") as f:
                boot = bytes.fromhex(f.read().strip().replace("-", ""))
            with open("/etc/machine-id") as f:
                machine = bytes.fromhex(f.read().strip())
            self.assertEqual(
                (record.process, record.started, record.process_space,
                 record.boot, record.machine, record.host),
                (number, started, os.stat("/proc/self/ns/pid").st_ino, boot,
                 machine, os.uname().nodename.encode()[:63]))
        return holder, gate, data

    def judge(self, what, data, taken, beside):
        """A seal of T.DBF behind the flag file `data`: taken over (`taken`)
        or waited for until the flag file is deleted; sealed either way,
        with nothing left beside it (but the files `beside`)."""
        with self.subTest(holder=what):
            plain = make_table(321)
            path = self.write("T.DBF", plain)
            flag = self.write("T.ccc", data)
            run, _, gate = self.start_gated(
                path, SEAL, {"DBFSEAL_FLAG_FAULT": "%d:gate" % LOOK_AT_RECORD})
            open(gate, "w").close()
            if taken:
                stdout, stderr = run.communicate(timeout=60)
                record = h.FlagRecord(data)
                self.assertEqual((run.returncode, stdout), (DONE, b""), stderr)
                self.assertRegex(
                    stderr.replace(b"\r\n", b"\n"),
                    rb"^dbfseal: took over the flag file of process %d of "
                    rb"dbfseal 120 on host %s, since [-0-9: ]+ UTC, which is "
                    rb"gone: %s\n$" % (record.process, re.escape(record.host),
                                       re.escape(h.PROGRAM.table_path(
                                           flag).encode())))
            else:
                take = h.FlagRecord(data).takeover_name("T.ccc")
                deadline = time.monotonic() + self.WATCHED
                while time.monotonic() < deadline:
                    self.assertIsNone(run.poll(), "the run must wait")
                    self.assertEqual(self.read(path), plain)
                    self.assertEqual(self.read(flag), data)
                    self.assertFalse(os.path.exists(self.host(take)))
                    time.sleep(0.05)
                os.unlink(flag)
                stdout, stderr = run.communicate(timeout=60)
                self.assertEqual((run.returncode, stdout, stderr),
                                 (DONE, b"", b""))
            self.assertEqual(self.read(path), sealed_form(plain))
            self.assertEqual(self.left_beside(), sorted(beside + ["T.DBF"]))
            os.unlink(path)

    def test_a_holder_is_taken_over_only_where_it_is_gone(self):
        holder, gate, live = self.holder_record()

        def changed(data, **fields):
            record = h.FlagRecord(data)
            for name, value in fields.items():
                setattr(record, name, value(record) if callable(value)
                        else value)
            return bytes(record)

        def other_boot(made):
            # Another boot id (none on Windows) and another beginning.
            return dict(boot=lambda r: bytes([r.boot[0] ^ 0xFF]) + r.boot[1:]
                        if any(r.boot) else r.boot,
                        boot_started=lambda r: r.boot_started - 100000,
                        made=made)

        cases = [  # holder, flag file, taken over
            ("a live run", live, False),
            ("its number, another start", changed(
                live, started=lambda r: r.started + 1), True)]
        paused = None
        if not h.PROGRAM.windows:
            paused = self.paused_sleep()
            cases.append(("a paused process", changed(
                live, process=paused[0], started=paused[1]), False))
        try:
            for what, data, taken in cases:
                self.judge(what, data, taken, ["H.DBF", "H.ccc"])
        finally:
            if paused is not None:
                paused[2].kill()
                paused[2].wait()
            open(gate, "w").close()
            self.assertEqual(holder.communicate(timeout=60)[0], b"")
        self.assertEqual(holder.returncode, DONE)

        # The holder has ended: its record names a process that is gone.
        # A cut run's journal of another table, carried by a record of it.
        other = self.write("O.DBF", make_table(321, seed=5))
        self.assertEqual(faulty({"DBFSEAL_FAULT": "%d:exit" % h.transfer_number(
            self.read(other), h.STATE_WRITE)}).run(
                [h.PROGRAM.table_path(other), SEAL]).status, CUT)
        foreign = h.FlagRecord(self.read(self.host("O.ccc"))).journal
        self.assertEqual(foreign[:8], h.JOURNAL_MARK)
        for name in ["O.DBF", "O.ccc"]:
            os.unlink(self.host(name))
        cases = [
            ("gone", live, True),
            ("another boot, its record made before this boot began",
             changed(live, **other_boot(lambda r: r.boot_started - 1000)),
             True),
            ("another boot, its record made since (a clone)",
             changed(live, **other_boot(lambda r: r.made)), False),
            ("another host name", changed(live, host=b"elsewhere"), False),
            ("another machine", changed(
                live, machine=lambda r: bytes([r.machine[0] ^ 1]) +
                r.machine[1:]), False),
            ("no record", b"", False),
            ("another program's", b"held by a program of ours\n", False),
            ("a wrong checksum", changed(
                live, checksum=lambda r: int.from_bytes(
                    live[156:160], "little") ^ 1), False),
            ("gone, with another table's journal",
             changed(live, journal=foreign), False),
        ]
        for what, data, taken in cases:
            self.judge(what, data, taken, ["H.DBF"])

    def paused_sleep(self):
        """A process stopped by SIGSTOP, its number and its start (field 22
        of /proc/PID/stat), and the process."""
        sleeper = h.RecordedProcess(["sleep", "300"])
        sleeper.send_signal(signal.SIGSTOP)

        def stopped():
            with open("/proc/%d/stat" % sleeper.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return fields[0] == "T" and int(fields[19])
        started = h.wait_for(stopped, "the sleep to be stopped")
        return sleeper.pid, started, sleeper


class TakeoverRaceTest(TakeoverTest):
    """Runs started at once behind the flag file of a holder that is gone,
    whose record carries the journal of a seal (or unseal) cut after its
    version write: exactly one takes it over and completes the cut run,
    and says so; all end 0; the table has the operation once; nothing is
    left beside it."""

    RUNS = 6

    def test_exactly_one_of_many_runs_takes_a_gone_holder_over(self):
        plain = make_table(321)
        for round_ in range(2 if h.PROGRAM.windows else 6):
            code = SEAL if round_ % 2 == 0 else UNSEAL
            with self.subTest(round=round_, code=code):
                before = before_operation(plain, code)
                path = self.write("T.DBF", before)
                cut = faulty({"DBFSEAL_FAULT": "%d:exit" % h.transfer_number(
                    before, h.STATE_WRITE)}).run(
                        [h.PROGRAM.table_path(path), code])
                self.assertEqual(cut.status, CUT, cut.stderr)
                self.assertEqual(self.read(path)[1:], before[1:])
                record = h.FlagRecord(self.read(self.host("T.ccc")))
                self.assertEqual(h.Journal(record.journal).operation,
                                 int(code))
                outcomes = self.race(path, code)
                self.assertEqual([o.status for o in outcomes],
                                 [DONE] * self.RUNS)
                said = [o.stderr.replace(b"\r\n", b"\n") for o in outcomes
                        if o.stderr]
                flag = h.PROGRAM.table_path(self.host("T.ccc")).encode()
                self.assertEqual(len(said), 1, said)
                self.assertRegex(
                    said[0], rb"^dbfseal: took over the flag file of process "
                    rb"%d of dbfseal %s on host .*, which is gone: %s\n"
                    rb"dbfseal: completed a run that had been cut off "
                    rb"\(dbfseal %s\), from its flag file's record: %s\n$" % (
                        record.process, code.encode(), re.escape(flag),
                        code.encode(), re.escape(flag)))
                self.assertEqual(self.read(path),
                                 after_operation(plain, code))
                self.assertEqual(self.left_beside(), ["T.DBF"])

    def race(self, path, code):
        """RUNS runs of `code` on `path`, started together."""
        outcomes = [None] * self.RUNS
        ready = threading.Barrier(self.RUNS)

        def run(index):
            ready.wait()
            outcomes[index] = self.run_in_crowd(path, code)
        threads = [threading.Thread(target=run, args=(i,))
                   for i in range(self.RUNS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return outcomes


# The streams of transfers a fault strikes, and their names.
TABLE_STREAM, FLAG_STREAM = "DBFSEAL_FAULT", "DBFSEAL_FLAG_FAULT"


class CutWalkTest(TakeoverTest):
    """A run cut at each of its transfers in turn (DBFSEAL_FAULT and
    DBFSEAL_FLAG_FAULT with "exit"), for a header whose journal the flag
    file's record carries (321 and 4,097 bytes) and one whose journal is an
    undo file (6,433), both operations: the same operation again completes
    it, status 0, the bytes of one operation, nothing left beside the
    table. Then the run that completes it is cut too, at each of its own
    transfers, and a third run completes both."""

    def kept_in_snapshot(self, name):
        """Whether a name the folder holds is part of its state: not the
        gates, nor a file of a run's own, which no run reads and which wine
        may delete after a cut run's end, when its server closes the run's
        handles."""
        return name != "gates" and not (self.own_files_stay() and
                                        OWN_FILE.search(name))

    def snapshot(self):
        return {name: self.read(self.host(name))
                for name in os.listdir(self.dir)
                if self.kept_in_snapshot(name)}

    def restore(self, files):
        """Puts the folder back to `files`; the table is written in place,
        so that it stays the file its journal names. Files of a run's own
        are deleted where they are still there."""
        for name in os.listdir(self.dir):
            if name != "gates" and name not in files:
                try:
                    os.unlink(self.host(name))
                except FileNotFoundError:
                    if self.kept_in_snapshot(name):
                        raise
        for name, data in files.items():
            with open(self.host(name), "r+b" if os.path.exists(
                    self.host(name)) else "wb") as f:
                f.write(data)
                f.truncate()

    def cuts(self, path, code, files, after):
        """Runs the test build of `code` on `path` from the folder `files`
        cut at each transfer of each stream in turn, until one ends whole
        (with the table `after` and nothing beside it); yields, after each
        cut, the stream, the transfer, and the folder it left. Returns how
        many transfers each stream had."""
        counts = {}
        for stream in (TABLE_STREAM, FLAG_STREAM):
            for transfer in range(1, 200):
                self.restore(files)
                outcome = faulty({stream: "%d:exit" % transfer}).run(
                    [h.PROGRAM.table_path(path), code])
                if outcome.status == DONE:
                    self.assertEqual(self.read(path), after)
                    self.assertEqual(self.left_beside(), ["T.DBF"])
                    counts[stream] = transfer - 1
                    break
                self.assertEqual(outcome.status, CUT, (
                    stream, transfer, outcome.stdout, outcome.stderr))
                yield stream, transfer, self.snapshot()
        return counts

    def assert_completed(self, path, code, plain, files, cut):
        """The plain program's run of `code` from the folder `files`: status
        0, the bytes of one operation, nothing beside the table."""
        self.restore(files)
        outcome = self.run_on(path, code)
        self.assertEqual((outcome.status, outcome.stdout), (DONE, b""),
                         (cut, outcome.stderr))
        self.assert_recovery_words(outcome)
        self.assertEqual(self.read(path), after_operation(plain, code), cut)
        self.assertEqual(self.left_beside(), ["T.DBF"], cut)

    def walk(self, header_length, code, twice):
        plain = make_table(header_length)
        path = self.host("T.DBF")
        self.restore({"T.DBF": before_operation(plain, code)})
        start = self.snapshot()
        first = self.cuts(path, code, start, after_operation(plain, code))
        while True:
            try:
                stream, transfer, files = next(first)
            except StopIteration as end:
                counts = end.value
                break
            cut = "cut at %s=%d" % (stream, transfer)
            self.assert_completed(path, code, plain, files, cut)
            if not twice:
                continue
            second = self.cuts(path, code, files,
                                after_operation(plain, code))
            for again, transfer_again, left in second:
                self.assert_completed(
                    path, code, plain, left, "%s, then at %s=%d" % (
                        cut, again, transfer_again))
        # The table's transfers are counted as ever; the flag file's are
        # the record's write and close, and where no undo file is kept its
        # journal's write, and its open's close where the descriptor that
        # made the flag file could not stay open (Windows, a share).
        table = before_operation(plain, code)
        self.assertEqual(counts, {
            TABLE_STREAM: len(h.run_transfers(table)),
            FLAG_STREAM: 2 if h.region_may_tear(table) else
            4 if self.own_files_stay() else 3})

    def test_a_run_cut_at_any_transfer_is_completed_by_the_next(self):
        sizes = [321, 6433] if h.PROGRAM.windows else [321, 4097, 6433]
        for header_length in sizes:
            for code in (SEAL, UNSEAL):
                with self.subTest(header_length=header_length, code=code):
                    self.walk(header_length, code, twice=False)

    def test_a_cut_run_and_its_cut_completion_are_completed_by_a_third(self):
        # Under wine each run costs a wine start: one header of each kind,
        # an operation for each.
        cases = ([(321, SEAL), (6433, UNSEAL)] if h.PROGRAM.windows else
                 [(n, code) for n in (321, 4097, 6433)
                  for code in (SEAL, UNSEAL)])
        for header_length, code in cases:
            with self.subTest(header_length=header_length, code=code):
                self.walk(header_length, code, twice=True)


class ShareCutWalkTest(h.FaultFsClass, CutWalkTest):
    """The same walk on the tests' FUSE file system, where a run cannot
    make a nameless file: the flag file and the journal are written beside
    their paths and linked there, so that no cut leaves a short one at its
    path. Where the file system makes no links, they are made at their
    paths and written at once, and an uncut run still ends whole."""

    def setUp(self):
        self.set_fault("T.DBF 0 count")
        super().setUp()
        shutil.rmtree(self.dir)
        self.dir = tempfile.mkdtemp(prefix="share-", dir=self.faultfs.mount)
        os.chmod(self.dir, 0o777)
        os.mkdir(self.host("gates"))
        self.gates = self.host("gates")

    def set_fault(self, text):
        with open(self.faultfs.control, "w") as f:
            f.write(text + "\n")

    def own_files_stay(self):
        return True

    def test_a_run_cut_at_any_transfer_is_completed_by_the_next(self):
        cases = ([(6433, SEAL)] if h.PROGRAM.windows else
                 [(n, code) for n in (321, 6433) for code in (SEAL, UNSEAL)])
        for header_length, code in cases:
            with self.subTest(header_length=header_length, code=code):
                self.walk(header_length, code, twice=False)

    def test_a_cut_run_and_its_cut_completion_are_completed_by_a_third(self):
        if h.PROGRAM.windows:
            self.skipTest("a run under wine on FUSE costs a second: the "
                          "walk of a walk is left to the native build")
        self.walk(6433, UNSEAL, twice=True)

    def test_where_no_links_are_made_a_cut_undo_file_is_deleted_by_the_next(
            self):
        # The flag file and the undo file are made at their paths and then
        # written. A run cut between the undo file's creation and its write
        # leaves a short one, and its flag file says it was making it: the
        # next run takes the flag file over, deletes the short file (the
        # table is as the cut run read it) and goes on. The flag file's
        # transfers: its record written beside the path and closed, then,
        # the link refused, written at the path (a cut there leaves an
        # empty flag file, for a person: not walked here) and closed, then
        # the words that the run makes its undo file.
        self.set_fault("* 0 link-eperm")
        plain = make_table(6433)
        path = self.host("T.DBF")
        for code in (SEAL, UNSEAL):
            before = before_operation(plain, code)
            for stream, first in ((TABLE_STREAM, 1), (FLAG_STREAM, 4)):
                for transfer in range(first, 40):
                    cut = "%s, cut at %s=%d" % (code, stream, transfer)
                    self.restore({"T.DBF": before})
                    outcome = faulty({stream: "%d:exit" % transfer}).run(
                        [h.PROGRAM.table_path(path), code])
                    if outcome.status == DONE:
                        break
                    self.assertEqual(outcome.status, CUT, (cut, outcome.stderr))
                    outcome = self.run_on(path, code)
                    self.assertEqual((outcome.status, outcome.stdout),
                                     (DONE, b""), (cut, outcome.stderr))
                    self.assert_recovery_words(outcome)
                    self.assertEqual(self.read(path),
                                     after_operation(plain, code), cut)
                    self.assertEqual(self.left_beside(), ["T.DBF"], cut)
                else:
                    self.fail("no run of %s ended whole" % code)

    def cut_while_making_undo(self, path, plain):
        """A seal of `plain` at `path` cut once its undo file is created at
        its path and before it is written."""
        if h.PROGRAM.windows:
            self.skipTest("where no links are made a Windows run moves its "
                          "undo file in place, whole")
        undo = self.host("T.DBF.undo")
        for transfer in range(1, 40):
            self.restore({"T.DBF": plain})
            outcome = faulty({TABLE_STREAM: "%d:exit" % transfer}).run(
                [h.PROGRAM.table_path(path), SEAL])
            self.assertEqual(outcome.status, CUT, outcome.stderr)
            if os.path.exists(undo) and os.path.getsize(undo) == 0:
                return undo
        self.fail("no cut left an empty undo file")

    def test_the_mend_deletes_a_short_undo_file_as_a_run_does(self):
        if MEND is None:
            self.skipTest("no mend tool given (--mend)")
        self.set_fault("* 0 link-eperm")
        plain = h.wide_table(200)  # a header the mend can read: 6,433 bytes
        path = self.host("T.DBF")
        self.cut_while_making_undo(path, plain)
        outcome = MEND.run([h.PROGRAM.table_path(path)])
        self.assertEqual(outcome.status, DONE, outcome.stdout)
        self.assertIn(b"\n  it was cut while it made its undo file, before it "
                      b"wrote the table; that short file was deleted: " +
                      h.PROGRAM.table_path(path + ".undo").encode() + b"\n",
                      outcome.stdout)
        self.assertEqual(self.read(path), plain)
        self.assertEqual(self.left_beside(), ["T.DBF"])

    def test_a_short_undo_file_stays_where_the_table_has_changed_since(self):
        # The same cut, and then the table changed (put back from another
        # copy): the short file is not known to hold nothing the table
        # needs, and stays; the run stops at it.
        self.set_fault("* 0 link-eperm")
        plain = make_table(6433)
        path = self.host("T.DBF")
        undo = self.cut_while_making_undo(path, plain)
        changed = bytearray(plain)
        changed[100] ^= 0xFF
        self.write("T.DBF", bytes(changed))
        outcome = self.run_on(path, SEAL)
        self.assertEqual(outcome.status, h.HALF_WRITTEN, outcome.stderr)
        self.assertEqual(self.read(path), bytes(changed))
        self.assertEqual(os.path.getsize(undo), 0)

    def test_where_no_links_are_made_the_files_are_made_at_their_paths(self):
        plain = make_table(6433)
        path = self.write("T.DBF", plain)
        for name in ("T.ccc", "T.DBF.undo"):
            with self.subTest(refused_at=name):
                self.set_fault(name + " 0 link-eperm")
                for code, after in ((SEAL, sealed_form(plain)),
                                    (UNSEAL, plain)):
                    outcome = self.run_on(path, code)
                    self.assert_quiet_end(outcome, DONE)
                    self.assertEqual(self.read(path), after)
                    self.assertEqual(sorted(os.listdir(self.dir)),
                                     ["T.DBF", "gates"])


class KillTest(TakeoverTest):
    """Runs killed by SIGKILL at random moments, one to three in a row on
    one table, then a run of the same operation with no mend between:
    status 0, the bytes of one operation, nothing left beside the table.
    The seed is printed where a case fails; DBFSEAL_TEST_SEED replays it.
    A native run holds its flag file for a fraction of a millisecond, so
    most kills land before or after it: many iterations natively, a few
    under wine, where most land inside the run."""

    def test_runs_killed_at_random_moments_are_completed_by_the_next(self):
        seed = int(os.environ.get("DBFSEAL_TEST_SEED", time.time_ns()))
        chance = random.Random(seed)
        sizes = [321, 4097, 6433]
        spans = {n: self.working_span(n) for n in sizes}
        for iteration in range(8 if h.PROGRAM.windows else 200):
            header_length = chance.choice(sizes)
            code = chance.choice([SEAL, UNSEAL])
            plain = make_table(header_length)
            delays = [chance.uniform(*spans[header_length])
                      for _ in range(chance.randint(1, 3))]
            case = ("seed %d, iteration %d: %d bytes, %s, killed after %s s"
                    % (seed, iteration, header_length, code,
                       ", ".join("%.4f" % d for d in delays)))
            with self.subTest(case=case):
                path = self.write("T.DBF", before_operation(plain, code))
                for delay in delays:
                    run = h.PROGRAM.start([h.PROGRAM.table_path(path), code])
                    time.sleep(delay)
                    run.send_signal(signal.SIGKILL)
                    run.communicate(timeout=60)
                outcome = self.run_on(path, code)
                self.assertEqual((outcome.status, outcome.stdout),
                                 (DONE, b""), outcome.stderr)
                self.assert_recovery_words(outcome)
                self.assertEqual(self.read(path),
                                 after_operation(plain, code))
                self.assertEqual(self.left_beside(), ["T.DBF"])
                os.unlink(path)

    def working_span(self, header_length):
        """When, after its start, a run on a header of `header_length`
        bytes works on the table here: from a little before its flag file
        is first seen (under wine, past the start of wine's loader) to a
        little after its end; from its start where the run is too quick for
        its flag file to be seen. The kills are spread over it."""
        path = self.write("T.DBF", make_table(header_length))
        flag = self.host("T.ccc")
        began = time.monotonic()
        run = h.PROGRAM.start([h.PROGRAM.table_path(path), SEAL])
        seen = None
        while run.poll() is None:
            if seen is None and os.path.exists(flag):
                seen = time.monotonic() - began
            time.sleep(0.001)
        self.assertEqual(run.communicate(timeout=60), (b"", b""))
        self.assertEqual(run.returncode, DONE)
        # The end, timed apart: the looks above lengthen a quick run.
        outcome = self.run_on(path, UNSEAL)
        self.assert_quiet_end(outcome, DONE)
        os.unlink(path)
        return (0.0 if seen is None else seen * 0.9), outcome.seconds * 1.2


MEND = None  # the mend tool, where the driver is given --mend

if __name__ == "__main__":
    if "--mend" in sys.argv:
        MEND = h.take_program_option("--mend")
    h.main(module=sys.modules[__name__])
