#!/usr/bin/env python3
"""Small tables for the inspector's tests, each showing one thing about
real headers: written by the functions here, or into a folder with

  info_fixtures.py DIR
"""
import os
import sys

TERMINATOR = 0x0D
BACKLINK_LENGTH = 263  # Visual FoxPro's database container path


def table(version, fields, state=0, backlink=None, records=2, after=b""):
    """A dBASE III-layout table. `fields` are (name, type, length, decimals);
    a character field longer than 255 is kept as length byte + 256 x
    decimal byte, with the field offsets in bytes 12-15 of each descriptor.
    `backlink`, when given, is the 263 bytes after the terminator; `after`
    is what follows the terminator (padding, an area of the writer's own)
    where there is no backlink."""
    header_length = 32 + 32 * len(fields) + 1
    if backlink is not None:
        header_length += BACKLINK_LENGTH
    else:
        header_length += len(after)
    record_length = 1 + sum(length for _, _, length, _ in fields)
    data = bytearray(header_length)
    data[0] = version
    data[1:4] = bytes([126, 12, 22])
    data[4:8] = records.to_bytes(4, "little")
    data[8:10] = header_length.to_bytes(2, "little")
    data[10:12] = record_length.to_bytes(2, "little")
    data[12] = state
    offset = 1
    for i, (name, kind, length, decimals) in enumerate(fields):
        at = 32 + 32 * i
        data[at:at + len(name)] = name
        data[at + 11] = ord(kind)
        data[at + 12:at + 16] = offset.to_bytes(4, "little")
        if kind == "C" and length > 255:
            length, decimals = length % 256, length // 256
        data[at + 16] = length
        data[at + 17] = decimals
        offset += fields[i][2]
    data[32 + 32 * len(fields)] = TERMINATOR
    at = 32 + 32 * len(fields) + 1
    if backlink is not None:
        data[at:at + len(backlink)] = backlink
    else:
        data[at:at + len(after)] = after
    return bytes(data) + b" " * (record_length * records) + b"\x1a"


def records_of(fields, count):
    """`count` records of `fields`, each a letter in every byte, and the end
    mark of the file."""
    width = sum(length for _, _, length, _ in fields)
    return b"".join(b" " + bytes([65 + (r + i) % 26 for i in range(width)])
                    for r in range(count)) + b"\x1a"


def one_byte_fields(count):
    """`count` one-byte character fields, F0000 on: a header that reaches
    past the first page of the file with 127 of them or more."""
    return [(b"F%04d" % i, "C", 1, 0) for i in range(count)]


def dbase7_table(fields, properties=b"", records=2):
    """A dBASE 7 table (version 0x04): a language driver name, 48-byte
    descriptors from byte 68, the terminator, then `properties`, the field
    properties that dBASE 7 keeps after it."""
    header_length = 68 + 48 * len(fields) + 1 + len(properties)
    record_length = 1 + sum(length for _, _, length, _ in fields)
    data = bytearray(header_length)
    data[0] = 0x04
    data[1:4] = bytes([126, 12, 22])
    data[4:8] = records.to_bytes(4, "little")
    data[8:10] = header_length.to_bytes(2, "little")
    data[10:12] = record_length.to_bytes(2, "little")
    data[32:40] = b"DB7LANG\x00"
    for i, (name, kind, length, decimals) in enumerate(fields):
        at = 68 + 48 * i
        data[at:at + len(name)] = name
        data[at + 32] = ord(kind)
        data[at + 33] = length
        data[at + 34] = decimals
    at = 68 + 48 * len(fields)
    data[at] = TERMINATOR
    data[at + 1:at + 1 + len(properties)] = properties
    return bytes(data) + records_of(fields, records)


def field_properties(length):
    """`length` bytes as dBASE 7 keeps its field properties: a count of
    the properties and where they start, then their bytes."""
    out = bytearray(length)
    out[0:2] = (length // 16).to_bytes(2, "little")
    out[2:4] = (16).to_bytes(2, "little")
    for i in range(16, length):
        out[i] = (i * 7 + 3) % 251
    return bytes(out)


def dbase2_table(fields, records=3):
    """A dBASE II table: record count in bytes 1-2, date (month, day, year)
    in 3-5, record length in 6-7, 16-byte descriptors from byte 8 ended by
    0x0D, 521 header bytes in all."""
    record_length = 1 + sum(length for _, _, length, _ in fields)
    data = bytearray(521)
    data[0] = 0x02
    data[1:3] = records.to_bytes(2, "little")
    data[3:6] = bytes([12, 22, 86])
    data[6:8] = record_length.to_bytes(2, "little")
    for i, (name, kind, length, decimals) in enumerate(fields):
        at = 8 + 16 * i
        data[at:at + len(name)] = name
        data[at + 11] = ord(kind)
        data[at + 12] = length
        data[at + 15] = decimals
    data[8 + 16 * len(fields)] = TERMINATOR
    return bytes(data) + b" " * (record_length * records)


VFP_FIELDS = [(b"ID", "I", 4, 0), (b"NAME", "C", 30, 0),
              (b"PRICE", "N", 10, 2)]
LONG_FIELDS = [(b"CODE", "C", 8, 0), (b"NOTES", "C", 1040, 0)]
DBASE2_FIELDS = [(b"PART", "C", 12, 0), (b"QTY", "N", 6, 0),
                 (b"COST", "N", 9, 2)]

FIXTURES = {
    # Byte 12 = 1 left by another writer: never sealed.
    "JUNK12.DBF": table(0x30, VFP_FIELDS, state=1, backlink=b"SALES.DBC"),
    "BACKLINK.DBF": table(0x30, VFP_FIELDS, backlink=b"..\\DATA\\SALES.DBC"),
    "LONGCHAR.DBF": table(0x30, LONG_FIELDS, backlink=b""),
    "DBASE2.DBF": dbase2_table(DBASE2_FIELDS),
    # Field names beyond ASCII (Windows-1251 letters, and 0x9B, which an
    # 8-bit terminal takes for the start of an escape sequence).
    "CYRILLIC.DBF": table(0x03, [(b"\xc8\xcc\xdf", "C", 10, 0),
                                 (b"A\x9bB", "N", 5, 0)]),
    # A name that ends in a lone UTF-8 lead byte (É in Windows-1252).
    "LEAD.DBF": table(0x03, [(b"CAF\xc9", "C", 10, 0)]),
    # An escape byte inside a name: no valid field list.
    "ESCAPE.DBF": table(0x03, [(b"X\x1b[2J", "C", 10, 0)]),
}


if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in FIXTURES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
