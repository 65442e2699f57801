#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target under fuzz/corpus/."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from harness import make_journal, make_table, sealed_form  # noqa: E402

with open(os.path.join(here, "..", "examples", "clients.dbf"), "rb") as f:
    clients = f.read()

SEEDS = {
    "fuzz_command_line": [
        b'dbfseal.exe D:\\BASE\\CLIENTS.DBF 120',
        b'"C:\\My Tools\\dbfseal.exe" "D:\\MY DATA\\T.DBF" 119 extra',
        b'p a\\"b "c d"e "" \\\\" \t 4294967416',
        b'p \x81"x " -120',
    ],
    "fuzz_flag_path": [
        b"D:\\BASE\\CLIENTS.DBF", b"D:\\V1.DIR\\TABLE", b"D:\\A.B\\TABLE",
        b"X:Y:\\T.DBFX", b"/srv/data/clients.dbf", b"T.", b"t.CCC",
    ],
    "fuzz_transforms": [b"", b"\x00", b"ab", bytes(range(256)) * 2],
    # The last byte picks the operation: even seals, odd unseals.
    "fuzz_run": [
        clients + b"\x00",
        sealed_form(clients) + b"\x01",
        make_table(321) + b"\x00",
        make_table(17) + b"\x00",
        make_table(18, size=40) + b"\x00",
        make_table(321, size=200) + b"\x00",
        make_table(16) + b"\x01",
        b"\x03\x00",
    ],
    # Two bytes that split the rest: the header, then the undo file.
    "fuzz_undo_file": [
        b"\x00\x00" + b"DBFSUNDO\x01",
        len(clients).to_bytes(2, "little") + clients + clients[:-1],
        # A run's journal of the seal of the table beside it, and a
        # mend's that writes the state byte and the region.
        len(clients).to_bytes(2, "little") + clients +
        make_journal(1, 120, 7, clients[:-1], clients[0] + 1, 1),
        len(clients).to_bytes(2, "little") + clients +
        make_journal(2, 0, 6, clients[:-1], clients[0], 1,
                     sealed_form(clients)[16:-1], identity=(1, 1, 2)),
    ],
    # Two bytes of record length, then the header.
    "fuzz_header_check": [
        clients[10:12] + clients[:clients[8] | clients[9] << 8],
        clients[10:12] + sealed_form(clients)[:clients[8] | clients[9] << 8],
        b"\x01\x00" + b"\x03" + bytes(31) + b"\x0d",
    ],
}

for target, seeds in SEEDS.items():
    directory = os.path.join(here, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for index, seed in enumerate(seeds):
        with open(os.path.join(directory, "seed-%d" % index), "wb") as f:
            f.write(seed)
