#!/usr/bin/env python3
"""End-to-end tests of what a power cut leaves, on a model of one: a real
run's system calls are recorded (strace) on a real table, the crash states
that the model allows are built from them, and the user's next run, after
the reboot, is run on each. Takes the options of harness.py; runs natively
only (strace follows the Linux build).

The model. Each write persists page by page (the 4,096-byte pages of its
file it touches, each its own piece), and each name change (a creation, a
link, a rename, an unlink) is a piece of its own. A piece is durable once a
later fsync or fdatasync of its file, or for a name, of its folder, has
returned. At each cut point any subset of the pieces not yet durable may
have reached the disk; the durable ones have, and the folder as it was
before the run is the start. The cut points are the moment before the
run's first call and the moment after each of its calls that writes, names
or flushes (a call that does none of these leaves the states of the cut
before it). Where a cut point has more pieces pending than EXHAUSTIVE_UP_TO
allows, SAMPLED of its subsets are drawn with a fixed seed (the empty and
the full one always among them): the counts then say how many were drawn.

After the reboot. The next run judges a flag file's record against its own
boot: a record of another boot, made before this boot began, names a
holder that is gone (holder_state). Each crash state's record, where one
is whole, is given another boot identity and a making an hour before this
boot began, its checksum made anew. The table of each crash state is a new
file, so a journal's table identity (an undo file's, or one carried in the
flag file's record) is set to that file's, as it was the table's own; its
checksum too is made anew.

The next run is the same operation, on each distinct crash state once. It
must end with status 0, leave the table exactly as the operation meant
(sealed after a seal, whatever was cut), and leave nothing beside it. A run
still waiting after WAIT_BOUND seconds behind a flag file that holds no
whole record (which every run waits for, as the README says) needs a
person; any other run still going then is given LONG_BOUND more before it
counts so, so that a loaded machine changes no count. A run that ends
with another status needs a person too; one that ends with status 0 on
other bytes has lost them."""
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

import harness as h
from harness import (DONE, SEAL, TableTest, UNSEAL, make_table, sealed_form)

PAGE = 4096
EXHAUSTIVE_UP_TO = 10  # pending pieces whose every subset is a state
SAMPLED = 256  # subsets drawn where more are pending
SEED = 20270102
WAIT_BOUND = 3.0
LONG_BOUND = 30.0
WORKERS = 8

# One line of `strace -f -xx -o`: the process number, the call, its
# arguments and what it returned.
CALL = re.compile(r"^\d+ +(\w+)\((.*)\) += (-?\d+|0x[0-9a-f]+)")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')


def string_bytes(text):
    return bytes.fromhex(text.replace("\\x", ""))


def strings_of(arguments):
    return [string_bytes(s) for s in STRING.findall(arguments)]


def first_number(arguments):
    return int(arguments.split(",", 1)[0])


def last_numbers(arguments, count):
    return [int(part) for part in arguments.rsplit(",", count)[1:]]


class Piece:
    """What may reach the disk on its own: a page's bytes of one write
    (`inode`, `offset`, `data`), or one name change (`name` given `inode`,
    None for an unlink)."""

    def __init__(self, inode, offset=None, data=None, name=None):
        self.inode = inode
        self.offset = offset
        self.data = data
        self.name = name

    def is_name(self):
        return self.name is not None


class Recording:
    """The pieces of a traced run, and its cut points: for each, the pieces
    made until then and which of them are durable."""

    def __init__(self, folder_files):
        # Inode numbers of the model: the files of the folder before the
        # run, and each file the run makes.
        self.contents = {}
        self.names = {}
        for number, (name, data) in enumerate(sorted(folder_files.items())):
            self.contents[number] = data
            self.names[name] = number
        self.next_inode = len(self.contents)
        self.pieces = []
        self.durable = set()
        self.cuts = [(0, frozenset())]
        self.descriptors = {}  # fd: inode, or "folder"
        self.current = dict(self.names)  # the names as the run sees them

    def new_inode(self):
        inode = self.next_inode
        self.next_inode += 1
        self.contents[inode] = b""
        return inode

    def cut(self):
        self.cuts.append((len(self.pieces), frozenset(self.durable)))

    def local(self, path):
        """The name in the table's folder that a path of the run names, or
        None for a path elsewhere (the system's files)."""
        if path.startswith("/") or "/" in path:
            return None
        return path

    def open_call(self, arguments, fd):
        path = self.local(string_bytes(STRING.findall(arguments)[0]).decode())
        flags = arguments.split(",")[2]
        if path is None:
            return
        if path == "." and "O_TMPFILE" in flags:
            self.descriptors[fd] = self.new_inode()
        elif path == "." or "O_DIRECTORY" in flags:
            self.descriptors[fd] = "folder"
        elif "O_CREAT" in flags and path not in self.current:
            inode = self.new_inode()
            self.descriptors[fd] = inode
            self.name_change(path, inode)
        elif path in self.current:
            self.descriptors[fd] = self.current[path]

    def name_change(self, name, inode):
        self.pieces.append(Piece(inode, name=name))
        if inode is None:
            self.current.pop(name, None)
        else:
            self.current[name] = inode
        self.cut()

    def write(self, inode, offset, data):
        at = 0
        while at < len(data):
            page_end = (offset + at) // PAGE * PAGE + PAGE
            take = min(len(data) - at, page_end - (offset + at))
            self.pieces.append(Piece(inode, offset + at, data[at:at + take]))
            at += take
        self.cut()

    def flush(self, target):
        for number, piece in enumerate(self.pieces):
            if (target == "folder" and piece.is_name()) or (
                    target != "folder" and not piece.is_name() and
                    piece.inode == target):
                self.durable.add(number)
        self.cut()

    def take(self, call, arguments, returned):
        if returned.startswith("-"):
            return
        value = int(returned, 0)
        if call in ("openat", "open"):
            self.open_call(arguments if call == "openat"
                           else "AT_FDCWD, " + arguments, value)
        elif call == "close":
            self.descriptors.pop(first_number(arguments), None)
        elif call in ("pwrite64", "pwritev"):
            inode = self.descriptors.get(first_number(arguments))
            if isinstance(inode, int):
                offset = last_numbers(arguments, 1)[0]
                self.write(inode, offset, b"".join(strings_of(arguments)))
        elif call in ("fsync", "fdatasync"):
            target = self.descriptors.get(first_number(arguments))
            if target is not None:
                self.flush(target)
        elif call == "linkat":
            self.link_call(arguments)
        elif call in ("unlink", "unlinkat"):
            name = self.local(string_bytes(STRING.findall(arguments)[0])
                              .decode())
            if name is not None:
                self.name_change(name, None)
        elif call in ("rename", "renameat", "renameat2"):
            old, new = (self.local(string_bytes(s).decode())
                        for s in STRING.findall(arguments)[:2])
            inode = self.current.get(old)
            self.name_change(old, None)
            self.name_change(new, inode)
        elif call == "link":
            old, new = (self.local(string_bytes(s).decode())
                        for s in STRING.findall(arguments)[:2])
            self.name_change(new, self.current.get(old))

    def link_call(self, arguments):
        texts = [string_bytes(s).decode() for s in STRING.findall(arguments)]
        new = self.local(texts[1])
        if texts[0] == "" and "AT_EMPTY_PATH" in arguments:
            inode = self.descriptors.get(first_number(arguments))
        else:
            inode = self.current.get(self.local(texts[0]))
        if new is not None and inode is not None:
            self.name_change(new, inode)

    def state(self, made, chosen):
        """The folder (name: bytes) where the pieces `chosen` of the first
        `made` reached the disk, each applied in the order the run made
        them."""
        contents = dict(self.contents)
        names = dict(self.names)
        for number in sorted(chosen):
            piece = self.pieces[number]
            if piece.is_name():
                if piece.inode is None:
                    names.pop(piece.name, None)
                else:
                    names[piece.name] = piece.inode
                continue
            data = bytearray(contents[piece.inode])
            end = piece.offset + len(piece.data)
            if len(data) < end:
                data.extend(bytes(end - len(data)))
            data[piece.offset:end] = piece.data
            contents[piece.inode] = bytes(data)
        return {name: contents[inode] for name, inode in names.items()}

    def crash_states(self):
        """Every crash state the model allows, as (cut point, folder), with
        how many of them were drawn rather than all taken."""
        chooser = random.Random(SEED)
        drawn = 0
        for made, durable in self.cuts:
            pending = [n for n in range(made) if n not in durable]
            if len(pending) <= EXHAUSTIVE_UP_TO:
                subsets = (frozenset(p for bit, p in enumerate(pending)
                                     if mask >> bit & 1)
                           for mask in range(1 << len(pending)))
            else:
                drawn += SAMPLED
                subsets = [frozenset(), frozenset(pending)] + [
                    frozenset(p for p in pending if chooser.random() < 0.5)
                    for _ in range(SAMPLED - 2)]
            for subset in subsets:
                yield made, self.state(made, durable | subset)
        self.drawn = drawn


def record_run(program, folder, table_name, code):
    """The recording of one run of `program` on the table `table_name` in
    `folder`, traced with strace."""
    before = {name: open(os.path.join(folder, name), "rb").read()
              for name in os.listdir(folder)}
    trace = os.path.join(folder, "..", "trace")
    completed = subprocess.run(
        ["strace", "-f", "-qq", "-xx", "-s", "200000", "-e",
         "trace=file,desc", "-e", "signal=none", "-o", trace, program.path,
         table_name, code], cwd=folder, capture_output=True, timeout=60)
    assert completed.returncode == DONE, completed
    recording = Recording(before)
    with open(trace) as f:
        for line in f:
            found = CALL.match(line)
            if found:
                recording.take(*found.groups())
    os.unlink(trace)
    return recording


def boot_began():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise AssertionError("no btime in /proc/stat")


def after_reboot(data):
    """A flag file's bytes as the next boot finds them: a whole record is
    given another boot, and a making an hour before this boot began."""
    record = h.FlagRecord(data)
    if not (record.marked and record.checksum_ok):
        return data
    record.boot = bytes(b ^ 0x5A for b in record.boot)
    record.made = boot_began() - 3600
    record.boot_started = record.made - 60
    return bytes(record)


def journal_for_table(data, identity):
    """A journal's bytes (`data`) with the table identity (kind, volume,
    file) of the table of a crash state, where they are a whole journal
    that identifies its table."""
    if not (data[:8] == h.JOURNAL_MARK and len(data) > 44 and
            zlib.crc32(data[:-4]) == int.from_bytes(data[-4:], "little") and
            data[16] == 1):
        return data
    out = bytearray(data)
    out[24:32] = identity[0].to_bytes(8, "little")
    out[32:40] = identity[1].to_bytes(8, "little")
    out[-4:] = zlib.crc32(bytes(out[:-4])).to_bytes(4, "little")
    return bytes(out)


def lay_out(folder, files, table_name):
    """Writes the crash state `files` into the empty `folder`, the table
    first, as the next boot finds it."""
    table = os.path.join(folder, table_name)
    with open(table, "wb") as f:
        f.write(files[table_name])
    info = os.stat(table)
    identity = (info.st_dev + 1, info.st_ino)
    for name, data in files.items():
        if name == table_name:
            continue
        if name.endswith(".undo"):
            data = journal_for_table(data, identity)
        elif name.endswith(".ccc") or name.endswith(".take"):
            data = after_reboot(data)
            if len(data) > h.FLAG_RECORD:
                data = data[:h.FLAG_RECORD] + journal_for_table(
                    data[h.FLAG_RECORD:], identity)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def flag_without_record(files):
    """Whether a flag file of the state holds no whole record: every run
    waits for such a flag file, until a person comes."""
    return any(not (h.FlagRecord(data).marked and
                    h.FlagRecord(data).checksum_ok)
               for name, data in files.items() if name.endswith(".ccc"))


def carries_journal(files):
    """Whether a flag file of the state holds a whole record with the
    run's journal after it."""
    for name, data in files.items():
        record = h.FlagRecord(data)
        if (name.endswith(".ccc") and record.marked and record.checksum_ok and
                h.Journal(record.journal).marked and
                h.Journal(record.journal).checksum_ok):
            return True
    return False


def next_run(program, files, table_name, code, expected, root):
    """The user's next run of `code` on the crash state `files`: "ok",
    "person" (it waits, or ends with another status) or "lost" (status 0
    on other bytes, or something left beside the table)."""
    folder = tempfile.mkdtemp(dir=root)
    try:
        lay_out(folder, files, table_name)
        bound = WAIT_BOUND
        while True:
            run = subprocess.Popen([program.path, table_name, code],
                                   cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
            try:
                _, stderr = run.communicate(timeout=bound)
                break
            except subprocess.TimeoutExpired:
                run.kill()
                run.communicate()
                if bound == WAIT_BOUND and not flag_without_record(files):
                    bound = LONG_BOUND
                    continue
                return "person"
        if run.returncode != DONE:
            return "person"
        with open(os.path.join(folder, table_name), "rb") as f:
            table = f.read()
        if table != expected:
            return "lost"
        return "ok" if os.listdir(folder) == [table_name] else "left"
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class PowerCutTest(TableTest):

    def setUp(self):
        super().setUp()
        if h.PROGRAM.windows:
            self.skipTest("the model follows the Linux build's system calls")
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed "
                          "(tools/install-needs tests installs it)")

    def crash_outcomes(self, header_length, code):
        """Records a run of `code` on a table with a header of
        `header_length` bytes and runs the next run on each crash state;
        returns the counts of crash states by outcome, by whether their
        flag file carried the journal, and the counts of the model."""
        plain = make_table(header_length)
        start = plain if code == SEAL else sealed_form(plain)
        expected = sealed_form(plain) if code == SEAL else plain
        work = tempfile.mkdtemp(dir=self.dir)
        folder = os.path.join(work, "traced")
        os.mkdir(folder)
        with open(os.path.join(folder, "T.DBF"), "wb") as f:
            f.write(start)
        recording = record_run(h.PROGRAM, folder, "T.DBF", code)
        states = {}
        total = 0
        for _, files in recording.crash_states():
            key = tuple(sorted(files.items()))
            states[key] = states.get(key, 0) + 1
            total += 1
        runs = os.path.join(work, "runs")
        os.mkdir(runs)
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            verdicts = dict(zip(states, pool.map(
                lambda key: next_run(h.PROGRAM, dict(key), "T.DBF", code,
                                     expected, runs), states)))
        counts = {}
        for key, weight in states.items():
            verdict = verdicts[key]
            carried = carries_journal(dict(key))
            counts[verdict] = counts.get(verdict, 0) + weight
            counts[(verdict, carried)] = counts.get((verdict, carried),
                                                    0) + weight
        print("\n%5d-byte header, dbfseal %s: %d crash states (%d drawn), "
              "%d distinct, %d cut points: ok %d, needs a person %d, "
              "lost %d, left beside %d; with the journal in the flag "
              "file: lost %d, needs a person %d"
              % (header_length, code, total, recording.drawn, len(states),
                 len(recording.cuts), counts.get("ok", 0),
                 counts.get("person", 0), counts.get("lost", 0),
                 counts.get("left", 0), counts.get(("lost", True), 0),
                 counts.get(("person", True), 0)), file=sys.stderr, flush=True)
        return counts

    def test_journaled_headers_survive_every_crash_state(self):
        """A header over 4,097 bytes keeps its journal in an undo file: no
        crash state needs a person or loses a byte."""
        for header_length in (6433, 65535):
            for code in (SEAL, UNSEAL):
                with self.subTest(header=header_length, code=code):
                    counts = self.crash_outcomes(header_length, code)
                    self.assertEqual(
                        (counts.get("person", 0), counts.get("lost", 0),
                         counts.get("left", 0)), (0, 0, 0), counts)

    def test_small_headers_lose_nothing_where_the_record_carries_the_journal(
            self):
        """A header of up to 4,097 bytes flushes nothing: where its flag
        file's record and the journal in it reached the disk, the next run
        completes the cut run; what remains is counted."""
        for code in (SEAL, UNSEAL):
            with self.subTest(code=code):
                counts = self.crash_outcomes(321, code)
                self.assertEqual(counts.get(("lost", True), 0), 0, counts)
                self.assertEqual(counts.get(("left", True), 0), 0, counts)


if __name__ == "__main__":
    h.main(module=sys.modules[__name__])
