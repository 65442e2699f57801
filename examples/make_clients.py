#!/usr/bin/env python3
"""Writes examples/clients.dbf, the small dBASE III table the demo seals.

Run it again only to change the sample; the table itself is kept in the
repository so that the demo needs nothing but the built program.
"""
import os
import struct

FIELDS = [  # name, type, length, decimal count
    ("NAME", b"C", 20, 0),
    ("CITY", b"C", 16, 0),
    ("BALANCE", b"N", 10, 2),
    ("JOINED", b"D", 8, 0),
    ("ACTIVE", b"L", 1, 0),
]

RECORDS = [
    ("Ada Brook", "Lindenfeld", "1520.75", "20190314", "T"),
    ("Boris Karel", "Ostrava", "-42.10", "20201101", "T"),
    ("Celia Marsh", "Port Ellen", "0.00", "20211224", "F"),
    ("Dmitri Oskin", "Tver", "98765.43", "20230607", "T"),
]


def table_bytes():
    header_length = 32 + 32 * len(FIELDS) + 1
    record_length = 1 + sum(length for _, _, length, _ in FIELDS)
    header = struct.pack(
        "<B3BIHH20x", 0x03, 126, 12, 22, len(RECORDS), header_length, record_length
    )
    for name, kind, length, decimals in FIELDS:
        header += struct.pack(
            "<11sc4xBB14x", name.encode("ascii"), kind, length, decimals
        )
    header += b"\x0d"
    body = b""
    for record in RECORDS:
        body += b" "
        for (_, kind, length, _), value in zip(FIELDS, record):
            text = value.encode("ascii")
            body += text.rjust(length) if kind == b"N" else text.ljust(length)
    return header + body + b"\x1a"


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "clients.dbf"), "wb") as out:
        out.write(table_bytes())
