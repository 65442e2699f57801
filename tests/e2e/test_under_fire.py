#!/usr/bin/env python3
"""Load and kill tests of dbfseal: many processes on one table, a flag file
held by a program that is not dbfseal, and runs killed while they wait or
while they hold the lock. Takes the same options as harness.py."""
import collections
import os
import signal
import sys
import threading
import time
import unittest

import harness as base
from harness import (DONE, NO_MEMORY_END, SEAL, UNSEAL, make_table,
                     sealed_form)

PROCESSES = 16
RUNS = 2000


class StressTest(base.TableTest):

    def run_many(self, jobs):
        """Runs (path, code) jobs on PROCESSES processes at once; returns
        the exit statuses in the order the runs ended."""
        statuses = []
        lock = threading.Lock()
        pending = list(jobs)

        def worker():
            while True:
                with lock:
                    if not pending:
                        return
                    path, code = pending.pop()
                outcome = self.run_in_crowd(path, code)
                with lock:
                    statuses.append(outcome.status)
                    if outcome.status != DONE:
                        print("\nrun ended with", outcome.status, outcome.stdout,
                              outcome.stderr, file=sys.stderr)

        threads = [threading.Thread(target=worker) for _ in range(PROCESSES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return statuses

    def load_two_tables_sharing_one_flag(self, stem, runs):
        plain = make_table(2000)
        other_plain = make_table(700, seed=9)
        table = self.write(stem + ".DBF", plain)
        # The flag file of both is STEM.ccc.
        other = self.write(stem + ".DBT", other_plain)
        jobs = [(other if i % 4 == 3 else table, SEAL if i % 2 else UNSEAL)
                for i in range(runs)]
        statuses = self.run_many(jobs)
        self.assertEqual(collections.Counter(statuses), {DONE: runs})
        self.assertIn(self.read(table), [plain, sealed_form(plain)])
        self.assertIn(self.read(other), [other_plain, sealed_form(other_plain)])
        self.assert_no_flag()

    def test_many_processes_on_two_tables_sharing_one_flag(self):
        self.load_two_tables_sharing_one_flag("T", RUNS)

    def test_flag_file_whose_name_begins_with_a_point_holds(self):
        # Wine calls every such file hidden, and a hidden file at the flag
        # path does not hold runs off on Windows.
        self.load_two_tables_sharing_one_flag(".A", RUNS // 4)

    def test_foreign_holder_keeps_every_run_off_the_table(self):
        plain = make_table(321)
        table = self.write("T.DBF", plain)
        flag = self.write("T.ccc", b"")  # created by a program of our own
        before = os.stat(table).st_mtime_ns
        result = {}
        runner = threading.Thread(target=lambda: result.setdefault(
            "statuses", self.run_many([(table, SEAL), (table, UNSEAL)] * 16)))
        runner.start()
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            self.assertEqual(self.read(table), plain)
            self.assertEqual(os.stat(table).st_mtime_ns, before)
            time.sleep(0.05)
        self.assertTrue(runner.is_alive(), "the runs must wait for the flag")
        os.unlink(flag)
        runner.join(timeout=300)
        self.assertEqual(result["statuses"], [DONE] * 32)
        self.assertIn(self.read(table), [plain, sealed_form(plain)])
        self.assert_no_flag()


class KillTest(base.TableTest):

    def test_run_killed_while_waiting_leaves_nothing_behind(self):
        plain = make_table(321)
        table = self.write("T.DBF", plain)
        flag = self.write("T.ccc", b"held")
        process = base.PROGRAM.start([base.PROGRAM.table_path(table), SEAL])
        time.sleep(0.5)
        self.assertIsNone(process.poll())
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=30)
        self.assertEqual(self.read(flag), b"held")  # the holder's, untouched
        os.unlink(flag)
        self.assertEqual(self.read(table), plain)
        self.assert_no_flag()

    def test_a_killed_holders_flag_file_is_taken_over_by_the_next_run(self):
        # A header of 17 bytes keeps the run in its no-memory pause while it
        # holds the lock.
        holding = self.write("T.DBF", make_table(17))
        process = base.PROGRAM.start([base.PROGRAM.table_path(holding), SEAL])
        flag = self.host("T.ccc")
        base.wait_for(
            lambda: os.path.exists(flag) or process.poll() is not None,
            "the run to take its flag file")
        self.assertIsNone(process.poll(), "the run must be in its pause")
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=30)
        self.assertTrue(os.path.exists(flag), "a killed holder leaves its flag")

        # The next run on a table of the same flag file proves the holder
        # gone, takes the flag file over, says so, and does its own work.
        plain = make_table(321)
        other = self.write("T.DBT", plain)
        waiting = base.PROGRAM.start([base.PROGRAM.table_path(other), SEAL])
        stdout, stderr = waiting.communicate(timeout=60)
        self.assertEqual((waiting.returncode, stdout), (DONE, b""), stderr)
        self.assertRegex(stderr, rb"^dbfseal: took over the flag file of "
                         rb"process \d+ of dbfseal 120 on host .*, which is "
                         rb"gone: .*T\.ccc\n$")
        self.assertEqual(self.read(other), sealed_form(plain))
        self.assert_no_flag()


if __name__ == "__main__":
    base.main(module=sys.modules[__name__])
