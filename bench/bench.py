#!/usr/bin/env python3
"""Benchmarks of the release build of dbfseal, printed as a small table.

  bench/bench.py [--program build/release/dbfseal] [--rounds 300]
                 [--compare NAME=PROGRAM]... [--shuffle] [--share]

Instructions per run come from valgrind's callgrind (repeatable); wall time
and peak resident memory are measured in the same session, interleaved with
/bin/true (dynamically linked, does nothing) and a statically linked C
program that does nothing, built here, and with each program named by
--compare (another version, built from its commit), on tables of its own. The lock hand-over runs 400 seals
and unseals on one table from K processes at once.

The seal of a 65,535-byte header keeps a journal; its floor is
journal_floor.c, built here statically too: the same system calls in the
same order, sizes, flags and flushes, and nothing else. When strace is
installed, the floor's calls are first checked against the run's. The
321-byte seal keeps no journal and flushes nothing: its floor is the
static do-nothing. Each seal is printed against its floor as the ratio of
the medians and the middle half of the ratios within a round.

The runs of a round go in the order of the table, unless --shuffle: then
in an order drawn anew each round (the same draws every time). A run just
after one that flushed is slower on some machines (about 0.25 ms for a
321-byte seal on a virtual disk), so in a fixed order a run's figure
depends on the run before it; drawn orders give every run the same
neighbours on average.

With --share (root, FUSE, sshd and sshfs) the tables are on an sshfs mount
of a folder served by an sshd on 127.0.0.1, caches off, and only the wall
times of the runs are measured (no instructions, memory, floor or
hand-over), and, when strace is installed, the file-system calls of one
seal that reach the mount (each a round trip).
"""
import argparse
import difflib
import os
import random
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
from bench_wait import calls_on_the_mount, hand_over  # noqa: E402

JOURNAL_LENGTH = 65535


def build_nothing(directory):
    source = os.path.join(directory, "nothing.c")
    with open(source, "w") as f:
        f.write("int main(void) { return 0; }\n")
    binary = os.path.join(directory, "nothing")
    subprocess.run(["cc", "-O2", "-static", "-o", binary, source], check=True)
    return binary


def build_journal_floor(directory):
    binary = os.path.join(directory, "journal_floor")
    subprocess.run(["cc", "-O2", "-static", "-o", binary,
                    os.path.join(HERE, "journal_floor.c")], check=True)
    return binary


def floor_command(floor, table):
    """The floor's run on `table`, with the paths the program derives: the
    flag path (the extension replaced by .ccc), the undo path, the
    folder."""
    return [floor, table, os.path.splitext(table)[0] + ".ccc",
            table + ".undo", os.path.dirname(table)]


def traced_calls(command, folder):
    """The system calls of one run as strace shows them, less what differs
    from program to program or run to run: addresses, the process id,
    random bytes, the heap's break, the program's own path and size, the
    file system's free counts, and `folder` (where the table is)."""
    unnamed = ("execve", "brk", "getrandom", "readlink", "mprotect",
               "set_tid_address")
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as trace:
        subprocess.run(["strace", "-qq", "-s", "0", "-o", trace.name] +
                       command, stdout=subprocess.DEVNULL, check=True)
        calls = []
        for line in trace:
            name = line.split("(", 1)[0]
            if name in unnamed:
                calls.append(name + "\n")
                continue
            line = line.replace(folder, "FOLDER")
            line = re.sub(r"0x[0-9a-f]+", "0x", line)
            line = re.sub(r"(f_bfree|f_bavail|f_ffree)=\d+", r"\1=", line)
            calls.append(re.sub(r"\s+= ", " = ", line))
    return calls


def floor_differences(program, floor, work):
    """The lines in which the floor's calls differ from the program's seal
    of a 65,535-byte header, each on a fresh table in a folder of its own
    (empty when they agree)."""
    traces = []
    for name in ("run", "floor"):
        folder = os.path.join(work, "calls-" + name)
        os.mkdir(folder)
        table = os.path.join(folder, "T.DBF")
        with open(table, "wb") as f:
            f.write(make_table(JOURNAL_LENGTH))
        command = ([program, table, "120"] if name == "run" else
                   floor_command(floor, table))
        traces.append(traced_calls(command, folder))
    return [line for line in difflib.unified_diff(
        traces[0], traces[1], "dbfseal", "journal floor", n=1)]


def middle(values):
    """The median and the quartiles of `values`."""
    ordered = sorted(values)
    return (statistics.median(ordered), ordered[len(ordered) // 4],
            ordered[(3 * len(ordered)) // 4])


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
    parser.add_argument("--shuffle", action="store_true",
                        help="run a round's runs in an order drawn anew "
                        "each round")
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
    load_before = os.getloadavg()[0]
    try:
        nothing = build_nothing(work)
        floor = None if share else build_journal_floor(work)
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
        floor_name = "journal floor, %d-byte header" % JOURNAL_LENGTH
        if floor:
            differences = (floor_differences(program, floor, work)
                           if shutil.which("strace") else [])
            if differences:
                sys.stderr.write("The journal floor's system calls are not "
                                 "the run's:\n" + "".join(differences))
                floor_name += " (its calls differ from the run's)"
            floor_table = os.path.join(work, "floor-T%d.DBF" % JOURNAL_LENGTH)
            with open(floor_table, "wb") as f:
                f.write(make_table(JOURNAL_LENGTH))
            subprocess.run(floor_command(floor, floor_table), check=True)
            subjects.append((floor_name, floor_command(floor, floor_table),
                             None))
        reopen = {}
        for name, path in programs:
            for length in (321, 65535):
                label = "%s, %d-byte header" % (name, length)
                subjects.append((label, [path, tables[name, length], "120"],
                                 label))
                reopen[label] = [path, tables[name, length], "119"]

        def reopened(label):
            subprocess.run(reopen[label], check=True)

        draws = random.Random(1)

        def round_order():
            if not options.shuffle:
                return subjects
            return draws.sample(subjects, len(subjects))

        if share:
            times = {name: [] for name, _, label in subjects if label}
            for _ in range(options.rounds):
                for name, command, label in round_order():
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
            if shutil.which("strace"):
                print()
                print("| seal, through sshfs | file-system calls that "
                      "reach the mount |")
                print("|---|---|")
                for name, path in programs:
                    for length in (321, 65535):
                        count, calls = calls_on_the_mount(
                            [path], tables_folder, length)
                        print("| %s, %d-byte header | %d: %s |" % (
                            name, length, count, ", ".join(
                                "%s %d" % item
                                for item in sorted(calls.items()))))
            return
        counts = {}
        for name, command, label in subjects:
            counts[name] = instructions(command)
            if label:
                reopened(label)
        times = {name: [] for name, _, _ in subjects}
        memory = {name: [] for name, _, _ in subjects}
        for _ in range(options.rounds):
            for name, command, label in round_order():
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
        print("| run | its floor | median wall | floor's | vs floor | "
              "per round: median (middle half) |")
        print("|---|---|---|---|---|---|")
        for length, base in ((321, "static do-nothing"),
                             (JOURNAL_LENGTH, floor_name)):
            name = "dbfseal, %d-byte header" % length
            wall = statistics.median(times[name])
            base_wall = statistics.median(times[base])
            paired = middle([a / b for a, b in zip(times[name], times[base])])
            print("| %s | %s | %.0f us | %.0f us | %.3f | %.3f (%.3f-%.3f) "
                  "|" % ((name, base, wall * 1e6, base_wall * 1e6,
                          wall / base_wall) + paired))
        if len(programs) > 1:
            print()
            print("| dbfseal against | header | instructions | median wall |")
            print("|---|---|---|---|")
            for other, _ in programs[1:]:
                for length in (321, 65535):
                    ours = "dbfseal, %d-byte header" % length
                    theirs = "%s, %d-byte header" % (other, length)
                    print("| %s | %d | %.3f | %.3f |" % (
                        other, length, counts[ours] / counts[theirs],
                        statistics.median(times[ours]) /
                        statistics.median(times[theirs])))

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
        print()
        print("Load average (1 minute) at the start and the end: %.2f, "
              "%.2f" % (load_before, os.getloadavg()[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if share:
            share.stop()


if __name__ == "__main__":
    main()
