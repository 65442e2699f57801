#!/usr/bin/env python3
"""Benchmarks of a waiting run and of the lock on a network share.

  bench/bench_wait.py [--program build/release/dbfseal]
                      [--faulty build/release/dbfseal_faulty]
                      [--windows build/windows/dbfseal.exe --emulator wine64]
                      [--trials 50] [--share]

- processor time of a run that waits 3 s on a flag file held by another
  program, divided by the wall time of the wait (natively, and for the
  Windows program under wine: the processor time of its wine process);
- time from the deletion of a flag file held 1 s to the table having been
  changed by the waiting run, median and 99th percentile, with folder
  notification and without it (the test build's "no-notify" switch);
- 400 runs on one table, 16 at once against one after another, on every
  core and on two (taskset -c 0,1);
- with --share (root, FUSE, sshd and sshfs): the file-system calls of one
  run on a mount, and the looks of a run waiting behind a flag file that
  stays; N processes (1, 8, 32) contending through two sshfs mounts of one
  folder for --contend-seconds (default 30): throughput against the serial
  rate, and each run's wall time (median, 99th percentile, most) against a
  fair queue's median; the same hand-over as above through the two mounts,
  and the time a run takes to go in after the flag file is deleted through
  the other mount, caches off and default.
"""
import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "share"))
from harness import make_table  # noqa: E402


def write_table(path, header_length=321):
    with open(path, "wb") as f:
        f.write(make_table(header_length))


def processor_share_of_wait(command, folder, seconds=3.0):
    table = os.path.join(folder, "T.DBF")
    flag = os.path.join(folder, "T.ccc")
    write_table(table)
    open(flag, "wb").close()
    began = time.monotonic()
    process = subprocess.Popen(command + [table_arg(command, table), "120"],
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL)
    time.sleep(seconds)
    os.unlink(flag)
    _, _, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - began
    return (usage.ru_utime + usage.ru_stime) / wall, wall


def processor_time_of_run(command, folder):
    table = os.path.join(folder, "T.DBF")
    write_table(table)
    process = subprocess.Popen(command + [table_arg(command, table), "120"],
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    return usage.ru_utime + usage.ru_stime


def table_arg(command, host_path):
    if command[-1].endswith(".exe"):
        return "Z:" + host_path.replace("/", "\\")
    return host_path


def go_in_after_deletion(command, folder, trials, environment=None,
                         flag_folder=None, hold=1.0):
    """Seconds from the deletion of a flag file held `hold` seconds to the
    first byte of the table having changed, per trial."""
    table = os.path.join(folder, "T.DBF")
    flag = os.path.join(flag_folder or folder, "T.ccc")
    times = []
    for _ in range(trials):
        write_table(table)
        open(flag, "wb").close()
        process = subprocess.Popen(
            command + [table_arg(command, table), "120"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            env=dict(os.environ, **(environment or {})))
        time.sleep(hold)
        deleted = time.perf_counter()
        os.unlink(flag)
        # Looked at every 0.1 ms: a loop without a pause here slowed the
        # run it waits for by milliseconds.
        while first_byte(os.path.join(flag_folder or folder, "T.DBF")) == 3:
            time.sleep(0.0001)
        times.append(time.perf_counter() - deleted)
        process.wait()
    return times


def first_byte(path):
    with open(path, "rb") as f:
        return f.read(1)[0]


def hand_over(command, folders, runs=400, at_once=16, prefix=()):
    """Seconds for `runs` seals and unseals of one table from `at_once`
    processes, spread over the folders (mounts of one folder)."""
    write_table(os.path.join(folders[0], "T.DBF"))
    pending = list(range(runs))
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                i = pending.pop()
            folder = folders[i % len(folders)]
            subprocess.run(list(prefix) + command +
                           [os.path.join(folder, "T.DBF"),
                            "120" if i % 2 else "119"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    began = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - began


def contend(command, folders, processes, seconds):
    """`processes` processes, spread evenly over the folders (mounts of one
    folder), seal and unseal one table, each starting its next run as soon
    as its last ends, for `seconds`. Returns the wall time of every run,
    their statuses, and the seconds it all took."""
    write_table(os.path.join(folders[0], "T.DBF"))
    times, statuses = [], collections.Counter()
    lock = threading.Lock()
    stop = time.monotonic() + seconds

    def worker(index):
        folder = folders[index % len(folders)]
        code = "120" if index % 2 else "119"
        while time.monotonic() < stop:
            began = time.monotonic()
            status = subprocess.run(
                command + [os.path.join(folder, "T.DBF"), code],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode
            took = time.monotonic() - began
            with lock:
                times.append(took)
                statuses[status] += 1
            code = "119" if code == "120" else "120"

    began = time.monotonic()
    threads = [threading.Thread(target=worker, args=(i,))
               for i in range(processes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return times, statuses, time.monotonic() - began


def show_contention(command, folders, counts, seconds):
    """Throughput against the serial rate, and each run's wall time against
    a fair queue's median: N runs one after another."""
    serial, _, serial_took = contend(command, folders, 1, seconds)
    serial_run = serial_took / len(serial)
    print("| processes | runs | statuses | vs the serial rate | median | "
          "99th percentile | most | fair queue's median |")
    print("|---|---|---|---|---|---|---|---|")
    for n in counts:
        times, statuses, took = contend(command, folders, n, seconds)
        rate = len(times) / took * serial_run
        fair = n * serial_run
        print("| %d | %d | %s | %.2f | %.0f ms (%.1fx) | %.0f ms (%.1fx) | "
              "%.0f ms (%.1fx) | %.0f ms |" % (
                  n, len(times), ", ".join(
                      "%d: %d" % item for item in sorted(statuses.items())),
                  rate, statistics.median(times) * 1000,
                  statistics.median(times) / fair,
                  percentile(times, 99) * 1000, percentile(times, 99) / fair,
                  max(times) * 1000, max(times) / fair, fair * 1000))


def minimal_operations(folder, runs):
    """The file operations that one seal needs, and nothing else, made from
    Python on `folder`: the exclusive creation of the flag file and its
    close, the open of the table, its fstat, one read of its header, the
    three writes, the close and the deletion of the flag file. Returns
    seconds per run."""
    table = os.path.join(folder, "T.DBF")
    flag = os.path.join(folder, "T.ccc")
    write_table(table)
    began = time.monotonic()
    for _ in range(runs):
        os.close(os.open(flag, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        fd = os.open(table, os.O_RDWR)
        size = os.fstat(fd).st_size
        header = os.pread(fd, min(size, 4096), 0)
        os.pwrite(fd, header[:1], 0)
        os.pwrite(fd, header[12:13], 12)
        os.pwrite(fd, header[16:320], 16)
        os.close(fd)
        os.unlink(flag)
    return (time.monotonic() - began) / runs


def process_start(runs):
    """Seconds to start and end a process that does nothing."""
    began = time.monotonic()
    for _ in range(runs):
        subprocess.run(["/bin/true"])
    return (time.monotonic() - began) / runs


def runs_one_after_another(command, folder, runs):
    table = os.path.join(folder, "T.DBF")
    write_table(table)
    began = time.monotonic()
    for i in range(runs):
        subprocess.run(command + [table, "120" if i % 2 == 0 else "119"],
                       check=True)
    return (time.monotonic() - began) / runs


def calls_on_the_mount(command, folder, header_length=321):
    """The system calls of one seal of a table with a header of
    `header_length` bytes that touch `folder` (strace -y names the file of
    every descriptor): on a share, each is a round trip. The start of the
    program (its arguments name the table) and fcntl's flag changes stay on
    this machine."""
    table = os.path.join(folder, "T.DBF")
    write_table(table, header_length)
    local = ("execve", "fcntl")
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as trace:
        subprocess.run(["strace", "-f", "-y", "-o", trace.name] + command +
                       [table, "120"], check=True)
        lines = [line for line in trace if folder in line and
                 line.split("(", 1)[0].split()[-1] not in local]
    return len(lines), collections.Counter(
        line.split("(", 1)[0].split()[-1] for line in lines)


def looks_while_waiting(command, folder, holder_folder, seconds=10):
    """How often a run waiting `seconds` behind a flag file created through
    another mount looks at the flag path: in all, and per second after its
    first second."""
    table = os.path.join(folder, "T.DBF")
    write_table(table)
    flag = os.path.join(holder_folder, "T.ccc")
    os.close(os.open(flag, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as trace:
        process = subprocess.Popen(
            ["strace", "-f", "-ttt", "-e", "trace=%stat,%lstat,%fstat",
             "-o", trace.name] + command + [table, "120"])
        time.sleep(seconds)
        os.unlink(flag)
        process.wait()
        times = [float(line.split()[1]) for line in trace if "T.ccc" in line]
    later = [t for t in times if t > times[0] + 1]
    return len(times), len(later) / (times[-1] - times[0] - 1)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def show_latencies(name, times):
    print("| %s | %.2f ms | %.2f ms | %.2f ms |" % (
        name, statistics.median(times) * 1000, percentile(times, 99) * 1000,
        max(times) * 1000))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/release/dbfseal")
    parser.add_argument("--faulty", default="build/release/dbfseal_faulty")
    parser.add_argument("--windows")
    parser.add_argument("--emulator")
    parser.add_argument("--trials", type=int, default=50)
    parser.add_argument("--share", action="store_true")
    parser.add_argument("--share-only", action="store_true",
                        help="measure the share alone")
    parser.add_argument("--contend-seconds", type=float, default=30,
                        help="how long each contention of the share lasts")
    options = parser.parse_args()
    native = [os.path.abspath(options.program)]
    faulty = [os.path.abspath(options.faulty)]
    folder = tempfile.mkdtemp(prefix="dbfseal-bench-")
    if not options.share_only:
        local_figures(options, native, faulty, folder)
    if options.share:
        share_figures(options, native)


def local_figures(options, native, faulty, folder):
    print("| waiting run, 3 s | processor time / wall time |")
    print("|---|---|")
    share, _ = processor_share_of_wait(native, folder)
    print("| native | %.4f |" % share)
    if options.windows:
        windows = [options.emulator, os.path.abspath(options.windows)]
        share, wall = processor_share_of_wait(windows, folder)
        print("| Windows build under wine | %.4f |" % share)
        # Most of that is the start of wine: a run that does not wait,
        # over the same wall time.
        print("| the same run without a wait, over that wall time | %.4f |" %
              (processor_time_of_run(windows, folder) / wall))

    print()
    print("| go in after the deletion (%d trials) | median | 99th percentile "
          "| most |" % options.trials)
    print("|---|---|---|---|")
    show_latencies("native, folder notification",
                   go_in_after_deletion(native, folder, options.trials))
    show_latencies("native, polling alone",
                   go_in_after_deletion(faulty, folder, options.trials,
                                        {"DBFSEAL_TEST": "no-notify"}))

    print()
    print("| 400 runs on one table | seconds | vs one after another |")
    print("|---|---|---|")
    for label, prefix in [("all cores", ()),
                          ("two cores", ("taskset", "-c", "0,1"))]:
        serial = hand_over(native, [folder], at_once=1, prefix=prefix)
        crowd = hand_over(native, [folder], at_once=16, prefix=prefix)
        print("| %s, one after another | %.3f | 1.00 |" % (label, serial))
        print("| %s, 16 at once | %.3f | %.2f |" % (label, crowd,
                                                   crowd / serial))


def share_figures(options, native):
    import share_harness
    harness = share_harness.Share()
    try:
        served = harness.serve_sftp()
        a = harness.mount_sftp("A", caching=False)
        b = harness.mount_sftp("B", caching=False)
        cached = harness.mount_sftp("C", caching=True)
        del served
        print()
        print("| sshfs, caches off, one run after another | per run |")
        print("|---|---|")
        minimal = minimal_operations(a, 200)
        start = process_start(200)
        run = runs_one_after_another(native, a, 200)
        print("| the file operations a seal needs (Python) | %.2f ms |" %
              (minimal * 1000))
        print("| starting a process (/bin/true) | %.2f ms |" %
              (start * 1000))
        print("| a run of dbfseal | %.2f ms: %.2f x (operations + start) "
              "|" % (run * 1000, run / (minimal + start)))
        if shutil.which("strace"):
            count, calls = calls_on_the_mount(native, a)
            print()
            print("File-system calls of one seal that reach the mount: "
                  "%d (%s)" % (count, ", ".join(
                      "%s %d" % item for item in sorted(calls.items()))))
            looks, rate = looks_while_waiting(native, b, a)
            print("Looks at the flag path by a run waiting 10 s: %d in "
                  "all, %.1f a second after the first second" %
                  (looks, rate))
        print()
        print("sshfs, two mounts, caches off: N processes seal and unseal "
              "one table for %.0f s, half through each mount" %
              options.contend_seconds)
        print()
        show_contention(native, [a, b], [8, 32], options.contend_seconds)
        print()
        print("| sshfs, two mounts, 400 runs | seconds | per run | "
              "vs one after another |")
        print("|---|---|---|---|")
        serial = hand_over(native, [a, b], at_once=1)
        crowd = hand_over(native, [a, b], at_once=16)
        print("| one after another | %.3f | %.2f ms | 1.00 |" %
              (serial, serial / 400 * 1000))
        print("| 16 at once | %.3f | %.2f ms | %.2f |" %
              (crowd, crowd / 400 * 1000, crowd / serial))
        print()
        print("| sshfs, deleted through the other mount | median | "
              "99th percentile | most |")
        print("|---|---|---|---|")
        show_latencies("caches off", go_in_after_deletion(
            native, b, min(options.trials, 20), flag_folder=a))
        show_latencies("default caches", go_in_after_deletion(
            native, cached, 3, flag_folder=a))
    finally:
        harness.stop()


if __name__ == "__main__":
    main()
