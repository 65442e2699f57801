#!/usr/bin/env python3
"""The lock on a network share: one folder, two workstations. The folder is
served by sshd over SFTP and mounted twice with sshfs, each mount its own
client with caching off, and once more with the client's default caches;
over SMB it is served by smbd and mounted through gvfs-fuse and smbnetfs.
Runs of dbfseal go through both mounts at once.

  test_share.py --program build/release/dbfseal --faulty build/release/dbfseal_faulty
                [--windows build/windows/dbfseal.exe --emulator wine64
                 --helper build/windows/e2e_helper.exe]

Skips, saying why in one line, where FUSE or the servers are missing."""
import argparse
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import info_fixtures  # noqa: E402
import share_harness  # noqa: E402
import harness as base  # noqa: E402
from harness import (DONE, NOT_OPENED, SEAL, TABLE_NOT_OPENED, UNSEAL,
                     Program, make_table, sealed_form)  # noqa: E402

OPTIONS = None
WORKERS_PER_MOUNT = 8
RUNS = 2000


def run_load(jobs, workers):
    """Runs the jobs, each (program, table path on its mount, code), on
    `workers` threads for each program and mount; returns the outcomes."""
    outcomes = []
    lock = threading.Lock()
    queues = collections.defaultdict(list)
    for job in jobs:
        queues[job[1].split("/T.")[0]].append(job)

    def worker(queue):
        while True:
            with lock:
                if not queue:
                    return
                program, path, code = queue.pop()
            outcome = program.run([program.table_path(path), code],
                                  timeout=600)
            with lock:
                outcomes.append(outcome)

    threads = [threading.Thread(target=worker, args=(queue,))
               for queue in queues.values() for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return outcomes


def loads(programs_and_mounts, runs):
    """The jobs of one load: seals and unseals of T.DBF and T.DBT (one flag
    file) through each mount in turn."""
    jobs = []
    for i in range(runs):
        program, mount = programs_and_mounts[i % len(programs_and_mounts)]
        table = "T.DBT" if (i // 2) % 4 == 3 else "T.DBF"
        jobs.append((program, os.path.join(mount, table),
                     SEAL if (i // 2) % 2 else UNSEAL))
    return jobs


class ShareTestCase(unittest.TestCase):
    """A share served and mounted once for the tests of a class; each test
    starts on an empty folder."""

    TOOLS = []

    @classmethod
    def setUpClass(cls):
        why = share_harness.why_not_available(cls.TOOLS)
        if why:
            raise unittest.SkipTest(why)
        cls.share = share_harness.Share()
        try:
            cls.mount_share()
        except Exception:
            cls.share.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.share.stop()

    def setUp(self):
        for name in share_harness.settled_names(self.served):
            os.unlink(os.path.join(self.served, name))
        self.native = Program(OPTIONS.program, None, None)


class SftpShareTest(ShareTestCase):

    TOOLS = share_harness.SSH_TOOLS

    @classmethod
    def mount_share(cls):
        cls.served = cls.share.serve_sftp()
        cls.a = cls.share.mount_sftp("A", caching=False)
        cls.b = cls.share.mount_sftp("B", caching=False)
        cls.cached = cls.share.mount_sftp("C", caching=True)

    def tables(self):
        plain = make_table(2000)
        other = make_table(700, seed=9)
        for name, data in [("T.DBF", plain), ("T.DBT", other)]:
            with open(os.path.join(self.served, name), "wb") as f:
                f.write(data)
        return plain, other

    def read(self, name):
        with open(os.path.join(self.served, name), "rb") as f:
            return f.read()

    def assert_tables_right(self, plain, other):
        self.assertIn(self.read("T.DBF"), [plain, sealed_form(plain)])
        self.assertIn(self.read("T.DBT"), [other, sealed_form(other)])
        self.assertEqual(share_harness.settled_names(self.served),
                         ["T.DBF", "T.DBT"])

    def test_contended_runs_through_two_mounts_keep_both_tables_right(self):
        plain, other = self.tables()
        jobs = loads([(self.native, self.a), (self.native, self.b)], RUNS)
        began = time.monotonic()
        outcomes = run_load(jobs, WORKERS_PER_MOUNT)
        print("\n%d runs through two mounts in %.1f s" %
              (RUNS, time.monotonic() - began), file=sys.stderr)
        self.assertEqual(collections.Counter(o.status for o in outcomes),
                         {DONE: RUNS})
        self.assert_tables_right(plain, other)

    def test_the_former_rule_is_caught(self):
        # The test build with the former rule (a lost creation that does
        # not say "exists" goes on without the lock) on the same load: the
        # harness must see the damage.
        faulty = Program(OPTIONS.faulty, None, None,
                         environment={"DBFSEAL_TEST": "exists-only"})
        # The fault shows in a race, so loads are run until it shows, up to
        # a bound far past what it takes here. Through sshfs a lost link
        # fails as refused, and the creation at the path that follows says
        # "exists" as a rule, so the former rule is reached in about one
        # load of ten (it took from 1 to more than 20 loads in six tries).
        caught = None
        for attempt in range(100):
            plain, other = self.tables()
            outcomes = run_load(loads([(faulty, self.a), (faulty, self.b)],
                                      400), WORKERS_PER_MOUNT)
            failed = sum(o.status != DONE for o in outcomes)
            damaged = (self.read("T.DBF") not in [plain, sealed_form(plain)]
                       or self.read("T.DBT") not in [other, sealed_form(other)])
            left = [n for n in os.listdir(self.served) if n.endswith(".ccc")]
            if failed or damaged or left:
                caught = (attempt, failed, damaged, left)
                break
        print("\nformer rule caught: %r" % (caught,), file=sys.stderr)
        self.assertIsNotNone(caught, "the load did not show the former fault")

    def hold_off_and_let_in(self, holder_mount, runner_mount):
        plain, _ = self.tables()
        flag = os.path.join(holder_mount, "T.ccc")
        os.close(os.open(flag, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        process = self.native.start([os.path.join(runner_mount, "T.DBF"),
                                     SEAL])
        time.sleep(2)
        self.assertIsNone(process.poll(), "the run must wait for the flag")
        self.assertEqual(self.read("T.DBF"), plain)
        os.unlink(flag)
        deleted = time.monotonic()
        stdout, _ = process.communicate(timeout=120)
        self.assertEqual((process.returncode, stdout), (DONE, b""))
        self.assertEqual(self.read("T.DBF"), sealed_form(plain))
        return time.monotonic() - deleted

    def test_flag_created_through_one_mount_holds_off_the_other(self):
        for holder, runner, caches in [(self.a, self.b, "off"),
                                       (self.a, self.cached, "default")]:
            with self.subTest(caches=caches):
                took = self.hold_off_and_let_in(holder, runner)
                print("\nin %.3f s after the deletion (caches %s)" %
                      (took, caches), file=sys.stderr)

    def test_waiting_run_costs_the_server_few_looks(self):
        # On a share every look at the flag path is a round trip to the
        # server: past its first second a waiting run slows down, and it
        # reads the flag file only once that file has stayed 100 ms (a
        # read of a flag file that its holder deletes may leave an sshfs
        # client's hidden copy beside the table). Counted with strace, not
        # timed: the number of looks over 10 s of waiting, and no read
        # within the first 50 ms.
        if shutil.which("strace") is None:
            self.skipTest("no strace (apt-get install strace)")
        plain, _ = self.tables()
        flag = os.path.join(self.a, "T.ccc")
        os.close(os.open(flag, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        trace = os.path.join(self.share.root, "wait.trace")
        process = subprocess.Popen(
            ["strace", "-f", "-ttt", "-e",
             "trace=%stat,%lstat,%fstat,openat", "-o", trace,
             OPTIONS.program, os.path.join(self.b, "T.DBF"), SEAL],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(10)
        self.assertIsNone(process.poll(), "the run must wait for the flag")
        os.unlink(flag)
        stdout, _ = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout), (DONE, b""))
        self.assertEqual(self.read("T.DBF"), sealed_form(plain))
        flag_path = '"%s"' % os.path.join(self.b, "T.ccc")
        with open(trace) as f:
            calls = [(float(line.split()[1]), line) for line in f
                     if flag_path in line]
        times = [t for t, line in calls if "openat(" not in line]
        reads = [t for t, line in calls
                 if "openat(" in line and "O_RDONLY" in line]
        after_first_second = [t for t in times if t > times[0] + 1]
        rate = len(after_first_second) / (times[-1] - times[0] - 1)
        print("\n%d looks at the flag path in all, %.1f a second after the "
              "first second; first read after %.2f s" %
              (len(times), rate, reads[0] - times[0] if reads else -1),
              file=sys.stderr)
        self.assertLess(len(times), 300)
        self.assertTrue(reads, "the waiting run never read the flag file")
        self.assertGreater(reads[0] - times[0], 0.05)

    def test_windows_build_through_one_mount_against_native_through_other(self):
        if not OPTIONS.windows:
            self.skipTest("no Windows build given")
        windows = Program(OPTIONS.windows, OPTIONS.emulator, OPTIONS.helper)
        base.PROGRAM = windows
        base.start_wine_server(windows)
        try:
            plain, other = self.tables()
            jobs = loads([(windows, self.a), (self.native, self.b)], 200)
            outcomes = run_load(jobs, 4)
        finally:
            base.stop_wine_servers()
        self.assertEqual(collections.Counter(o.status for o in outcomes),
                         {DONE: 200})
        self.assert_tables_right(plain, other)


class DroppedConnectionTest(ShareTestCase):
    """The server side of one workstation's connection is killed at random
    moments while its runs contend with another workstation's; sshfs
    reconnects. sshfs acknowledges every write and reports the ones it lost
    only at the close: no run may report success for a table it did not
    leave exactly right, and every table left half-written is mended."""

    TOOLS = share_harness.SSH_TOOLS
    TRIALS = 60
    # A flag file that stays this long is a lost run's: a run through the
    # mount holds it for milliseconds, and for well under a second on a
    # loaded machine.
    STALE_SECONDS = 8
    LATEST_DROP = 0.015  # a run through the mount takes a few milliseconds

    @classmethod
    def mount_share(cls):
        cls.served = cls.share.serve_sftp()
        cls.a = cls.share.mount_sftp("A", caching=False)
        cls.b = cls.share.mount_sftp("B", caching=False)

    def read(self, name):
        with open(os.path.join(self.served, name), "rb") as f:
            return f.read()

    def wait_clearing_stale_flags(self, processes):
        """Waits for the processes. A run whose flag file could not be
        deleted, or whose creation reached the server while its answer was
        lost, leaves a flag file that holds every run off, as a killed run
        does: one flag file (the same file, unchanged) that stays past
        STALE_SECONDS is deleted, as an operator would. Returns how many
        were."""
        flag = os.path.join(self.served, "T.ccc")
        seen, seen_since = None, None
        cleared = 0
        deadline = time.monotonic() + 300
        while any(p.poll() is None for p in processes):
            self.assertLess(time.monotonic(), deadline, "runs hang")
            try:
                info = os.stat(flag)
                identity = (info.st_ino, info.st_mtime_ns)
            except FileNotFoundError:
                identity = None
            if identity is None or identity != seen:
                seen, seen_since = identity, time.monotonic()
            elif time.monotonic() - seen_since > self.STALE_SECONDS:
                os.unlink(flag)
                cleared += 1
                seen = None
            time.sleep(0.05)
        return cleared

    def test_no_run_reports_success_for_a_table_it_broke(self):
        mend = Program(OPTIONS.mend, None, None)
        # A real field list, so that the mend can tell each state: sixty
        # fields, a header of about 2 KB, of a version with no neighbour of
        # its layout (0x03 + 1 is Perl XBase's version 4, whose whole tables
        # a 0x03 seal cut after a write can be byte for byte).
        plain = info_fixtures.table(base.CUT_ONLY_VERSION,
                                    [(b"F%02d" % i, "C", 10, 0)
                                     for i in range(60)])
        other = make_table(700, seed=9)
        for name, data in [("T.DBF", plain), ("T.DBT", other)]:
            with open(os.path.join(self.served, name), "wb") as f:
                f.write(data)
        counts = collections.Counter()
        for trial in range(self.TRIALS):
            before = self.read("T.DBF")
            code = SEAL if before == plain else UNSEAL
            after = sealed_form(plain) if code == SEAL else plain
            # Each trial starts on a working mount: A answers again after
            # the last drop, and its connection's server is found.
            counts["mount A " + self.share.reconnected("A")] += 1
            server = base.wait_for(lambda: self.share.connection_ids("A"),
                                   "the server of mount A's connection",
                                   seconds=30, every=0.05)
            rivals = [self.native.start([os.path.join(self.b, "T.DBT"),
                                         SEAL if i % 2 else UNSEAL])
                      for i in range(3)]
            run = self.native.start([os.path.join(self.a, "T.DBF"), code])
            time.sleep(random.uniform(0, self.LATEST_DROP))
            for pid in server:
                os.kill(pid, signal.SIGKILL)
            cleared = self.wait_clearing_stale_flags([run] + rivals)
            counts["stale flag files cleared"] += cleared
            for rival in rivals:
                rival.communicate()
                self.assertEqual(rival.returncode, DONE)
            run.communicate()
            status = run.returncode
            counts["status %d" % status] += 1
            table = self.read("T.DBF")
            if status == DONE or status == base.FLAG_STAYED:
                self.assertEqual(table, after, "trial %d" % trial)
            elif status == base.HALF_WRITTEN:
                outcome = mend.run([os.path.join(self.b, "T.DBF")])
                counts["mend status %d" % outcome.status] += 1
                self.assertIn(outcome.status, (0, 1), outcome.stdout)
                self.assertIn(self.read("T.DBF"),
                              [plain, sealed_form(plain)], "trial %d" % trial)
                counts["mended, table %s" % ("changed" if table != before
                                             else "as it was")] += 1
            else:
                # Every other end comes before the first write.
                self.assertEqual(table, before,
                                 "trial %d, status %d" % (trial, status))
            flag = os.path.join(self.served, "T.ccc")
            if os.path.exists(flag):
                os.unlink(flag)
                counts["flag files left"] += 1
            self.assertIn(self.read("T.DBT"), [other, sealed_form(other)])
        print("\n%d dropped connections: %s" %
              (self.TRIALS, dict(sorted(counts.items()))), file=sys.stderr)


class SmbShareTest(ShareTestCase):
    """SMB through gvfs-fuse (which cannot open a file for writing in place,
    so only the lock can be shown) and through smbnetfs (which ignores
    O_EXCL, so no lock on plain files holds there)."""

    TOOLS = share_harness.SMB_TOOLS + [share_harness.GVFSD_FUSE]

    @classmethod
    def mount_share(cls):
        cls.served = cls.share.serve_smb()
        cls.a = cls.share.mount_gvfs("A")
        cls.b = cls.share.mount_gvfs("B")

    def test_flag_created_through_one_mount_holds_off_the_other(self):
        with open(os.path.join(self.served, "T.DBF"), "wb") as f:
            f.write(make_table(321))
        flag = os.path.join(self.a, "T.ccc")
        os.close(os.open(flag, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        table = os.path.join(self.b, "T.DBF")
        process = self.native.start([table, SEAL])
        time.sleep(2)
        self.assertIsNone(process.poll(), "the run must wait for the flag")
        os.unlink(flag)
        stdout, _ = process.communicate(timeout=120)
        # In, the run took its own flag file and gave it back; the table
        # cannot be opened for writing through this client.
        self.assertEqual((process.returncode, stdout),
                         (NOT_OPENED, TABLE_NOT_OPENED + table.encode()))
        self.assertEqual(share_harness.settled_names(self.served), ["T.DBF"])

    def test_smbnetfs_lets_two_racing_exclusive_creations_both_succeed(self):
        if share_harness.why_not_available(["smbnetfs"]):
            self.skipTest("not installed: smbnetfs")
        mounts = [self.share.mount_smbnetfs("A"),
                  self.share.mount_smbnetfs("B")]
        # Races are run until both creations win one, up to a bound far
        # past what it takes here (both win almost every race).
        overlaps = races = 0
        while overlaps == 0 and races < 200:
            races += 1
            start = threading.Barrier(2)
            won = []

            def create(mount):
                start.wait()
                try:
                    os.close(os.open(os.path.join(mount, "T.ccc"),
                                     os.O_CREAT | os.O_EXCL | os.O_WRONLY))
                    won.append(mount)
                except OSError:
                    pass

            racers = [threading.Thread(target=create, args=(m,))
                      for m in mounts]
            for t in racers:
                t.start()
            for t in racers:
                t.join()
            overlaps += len(won) == 2
            os.unlink(os.path.join(self.served, "T.ccc"))
        # Both runs of such a race would go in: no lock on plain files
        # holds through this client.
        print("\nsmbnetfs: both creations won %d of %d races" %
              (overlaps, races), file=sys.stderr)
        self.assertGreater(overlaps, 0)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--faulty", required=True)
    parser.add_argument("--mend")
    parser.add_argument("--windows")
    parser.add_argument("--emulator")
    parser.add_argument("--helper")
    OPTIONS, rest = parser.parse_known_args()
    if OPTIONS.mend is None:
        OPTIONS.mend = os.path.join(os.path.dirname(OPTIONS.program),
                                    "dbfseal-mend")
    sys.exit(0 if base.run_cases("__main__", [sys.argv[0]] + rest) else 1)


if __name__ == "__main__":
    main()
