#!/usr/bin/env python3
"""Benchmarks of the release build of dbfseal, printed as a small table.

  bench/bench.py [--program build/release/dbfseal] [--rounds 300]
                 [--compare NAME=PROGRAM]... [--share]

Instructions per run come from valgrind's callgrind (repeatable); wall time
and peak resident memory are measured in the same session, interleaved with
/bin/true (dynamically linked, does nothing) and a statically linked C
program that does nothing, built here, and with each program named by
--compare (another version, built from its commit), on tables of its own. The lock hand-over runs 400 seals
and unseals on one table from K processes at once.

With --share (root, FUSE, sshd and sshfs) the tables are on an sshfs mount
of a folder served by an sshd on 127.0.0.1, caches off, and only the wall
times of the runs are measured (no instructions, memory or hand-over).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from harness import make_table  # noqa: E402
from bench_wait import hand_over  # noqa: E402


def build_nothing(directory):
    source = os.path.join(directory, "nothing.c")
    with open(source, "w") as f:
        f.write("int main(void) { return 0; }\n")
    binary = os.path.join(directory, "nothing")
    subprocess.run(["cc", "-O2", "-static", "-o", binary, source], check=True)
    return binary


def instructions(command):
    out = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] +
        command, capture_output=True, text=True)
    return int(re.search(r"Collected : (\d+)", out.stderr).group(1))


def timed_run(command):
    """Wall seconds of one run."""
    began = time.perf_counter()
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return time.perf_counter() - began


def peak_memory(command):
    """Peak resident kilobytes of one run, as GNU time reports it. (A child
    started from this process would count this process's own pages.)"""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    return int(out.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(
        HERE, "..", "build", "release", "dbfseal"))
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--compare", action="append", default=[],
                        metavar="NAME=PROGRAM")
    parser.add_argument("--share", action="store_true")
    options = parser.parse_args()
    share = None
    if options.share:
        sys.path.insert(0, os.path.join(HERE, "..", "tests", "share"))
        import share_harness
        share = share_harness.Share()
        share.serve_sftp()
        tables_folder = share.mount_sftp("mount", caching=False)
    program = os.path.abspath(options.program)
    programs = [("dbfseal", program)] + [
        (name, os.path.abspath(path)) for name, path in
        (pair.split("=", 1) for pair in options.compare)]
    work = tempfile.mkdtemp(prefix="dbfseal-bench-")
    try:
        nothing = build_nothing(work)
        tables = {}
        for name, _ in programs:
            for length in (321, 65535):
                path = os.path.join(tables_folder if share else work,
                                    "%s-T%d.DBF" % (name, length))
                with open(path, "wb") as f:
                    f.write(make_table(length))
                tables[name, length] = path
        # Every dbfseal run below seals an open table: the unsealing run
        # between two measured runs is not measured.
        subjects = [("/bin/true", ["/bin/true"], None),
                    ("static do-nothing", [nothing], None)]
        reopen = {}
        for name, path in programs:
            for length in (321, 65535):
                label = "%s, %d-byte header" % (name, length)
                subjects.append((label, [path, tables[name, length], "120"],
                                 label))
                reopen[label] = [path, tables[name, length], "119"]

        def reopened(label):
            subprocess.run(reopen[label], check=True)

        if share:
            times = {name: [] for name, _, label in subjects if label}
            for _ in range(options.rounds):
                for name, command, label in subjects:
                    if label:
                        times[name].append(timed_run(command))
                        reopened(label)
            first = next(iter(times))
            print("| run, through sshfs | median wall | vs %s |" % first)
            print("|---|---|---|")
            for name in times:
                wall = statistics.median(times[name])
                print("| %s | %.0f us | %.2f |" % (
                    name, wall * 1e6,
                    wall / statistics.median(times[first])))
            return
        counts = {}
        for name, command, label in subjects:
            counts[name] = instructions(command)
            if label:
                reopened(label)
        times = {name: [] for name, _, _ in subjects}
        memory = {name: [] for name, _, _ in subjects}
        for _ in range(options.rounds):
            for name, command, label in subjects:
                times[name].append(timed_run(command))
                if label:
                    reopened(label)
        for _ in range(20):
            for name, command, label in subjects:
                memory[name].append(peak_memory(command))
                if label:
                    reopened(label)

        true_time = statistics.median(times["/bin/true"])
        print("| run | instructions | vs /bin/true | vs static | "
              "median wall | vs /bin/true | peak RSS KB | vs /bin/true |")
        print("|---|---|---|---|---|---|---|---|")
        for name, _, _ in subjects:
            wall = statistics.median(times[name])
            rss = statistics.median(memory[name])
            print("| %s | %d | %.2f | %.2f | %.0f us | %.2f | %d | %.2f |" % (
                name, counts[name], counts[name] / counts["/bin/true"],
                counts[name] / counts["static do-nothing"], wall * 1e6,
                wall / true_time, rss,
                rss / statistics.median(memory["/bin/true"])))

        print()
        print("| lock hand-over, 400 runs on one table | seconds | "
              "vs one after another |")
        print("|---|---|---|")
        sequential = hand_over([program], [work], at_once=1)
        print("| one after another | %.3f | 1.00 |" % sequential)
        for k in (1, 4, 16):
            elapsed = hand_over([program], [work], at_once=k)
            print("| %d at once | %.3f | %.2f |" % (k, elapsed,
                                                    elapsed / sequential))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if share:
            share.stop()


if __name__ == "__main__":
    main()
