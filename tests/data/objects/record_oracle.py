#!/usr/bin/env python3
"""Independent writer of the layer records used by the record codec tests.

Follows the byte tables of the object record (".geomap" type 1), the attribute description
(".geotab" type 1) and the attribute row (".geotab" type 2), little-endian throughout.
Usage: record_oracle.py object|deleted|description|row   (the record goes to stdout)
"""
import struct
import sys


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def point(x, y, z, v):
    return struct.pack("<dddq", x, y, z, v)


# ---- the object -------------------------------------------------------------------------
UID = 0x0000001234567890
INDEX_POS = 0x00000ABCDEF01234
FLAGS = 0xA5
FT_LOW, FT_HIGH = 0x56789ABC, 0x01DA1234
INSTALLATION, USER = 0x11223344, 0x55667788
PREVIOUS = 0xFEDCBA
STYLE = [0xA0000000 + i for i in range(22)]


def simple(ptype, parts, points, frame=None):
    body = struct.pack("<II", len(parts), len(points))
    body += b"".join(struct.pack("<I", n) for n in parts)
    body += b"".join(point(*p) for p in points)
    if frame:
        body += b"".join(point(*p) for p in frame)
    return struct.pack("<II", 8 + len(body), ptype) + body


def line(text, width, entries):
    t = text.encode("utf-16-le")
    body = struct.pack("<dII", width, len(t), len(entries)) + b"".join(entries) + t
    size = (4 + len(body) + 3) & ~3
    return struct.pack("<I", size) + body + b"\0" * (size - 4 - len(body))


def text_primitive():
    points = [(5, 5, 0, 0)]
    lines = [line("AB", 2.5, []), line("Тест", 3.75, [bytes(range(24))])]
    face = "Arial".encode("utf-16-le")
    body = struct.pack("<I", len(points))
    body += struct.pack("<dddd", 1, 2, 3, 4)
    body += point(1, 2, 0, 0) + point(1, 3, 0, 0)
    body += struct.pack("<IIIIfIffff", 0x111, 0xFF112233, 0x44556677, 0x8899AABB, 1.5,
                        0x01020304, -0.5, 0.25, 1.25, 0.125)
    body += struct.pack("<II", len(lines), len(face))
    body += b"".join(point(*p) for p in points)
    body += b"".join(lines) + face
    rec = pad4(struct.pack("<I", 0) + struct.pack("<I", 8) + body)
    return struct.pack("<I", len(rec)) + rec[4:]


def object_record():
    prims = [
        simple(1, [2], [(1.5, -2.25, 0.5, 7), (2.5, -2.25, 0, -1)]),
        simple(2, [3], [(0, 0, 0, 0), (10, 0, 1, 2), (10, 10, 2, 3)]),
        simple(4, [4, 3], [(0, 0, 0, 0), (4, 0, 0, 1), (4, 4, 0, 2), (0, 4, 0, 3),
                           (1, 1, 0, 4), (2, 1, 0, 5), (1, 2, 0, 6)]),
        simple(16, [4], [(0, 0, 0, 0), (1, 0, 0, 0), (1, 1, 0, 0), (0, 1, 0, 0)],
               frame=[(100, 200, 0, 0x0102030405060708), (300, 400, 0, 0)]),
        text_primitive(),
        struct.pack("<II", 8, 8),
        struct.pack("<II", 8, 32),
    ]
    body = b"".join(prims)
    head = struct.pack("<IIqIIIIIIqI", 140 + len(body), 1, UID, INDEX_POS & 0xFFFFFFFF,
                       (INDEX_POS >> 32) | (FLAGS << 24), FT_LOW, FT_HIGH, INSTALLATION, USER,
                       PREVIOUS, len(prims))
    head += struct.pack("<22I", *STYLE)
    assert len(head) == 140
    return head + body


def deleted_record():
    return struct.pack("<IIqIIIIIIqI", 52, 1, UID, 0, 0, FT_LOW, FT_HIGH, INSTALLATION, USER, PREVIOUS, 0)


# ---- the attribute structure and row ----------------------------------------------------
FIELDS = [  # type, length, name, description, flags
    (1, 0, "Int", "целое", 0),
    (2, 0, "Big", "", 2),
    (3, 0, "Real", "d", 0),
    (4, 0, "When", "", 0xF),
    (5, 0, "Name", "строка", 0),
    (6, 10, "Code", "", 0),
    (7, 0, "Blob", "", 0),
    (8, 5, "Fix", "", 1),
]


def description_record():
    entries = b""
    for ftype, length, name, desc, flags in FIELDS:
        text = (chr(flags) if flags & 0xF else "") + name + "\n" + desc
        t = text.encode("utf-16-le")
        entries += struct.pack("<IIII", 16 + len(t), ftype, length, len(t)) + t
    # FILETIME low, high; installation; user; previous; count
    body = struct.pack("<IIIIqI", 0x00000001, 0x01D00000, 0x0A0B0C0D, 0x01020304, 0x100, len(FIELDS))
    rec = pad4(struct.pack("<II", 0, 1) + body + entries)
    return struct.pack("<I", len(rec)) + rec[4:]


def row_record():
    name = "Привет".encode("utf-16-le")
    values = struct.pack("<i", -5) + struct.pack("<q", -9000000000) + struct.pack("<d", 3.25)
    values += struct.pack("<Q", 0x01D5000012345678)
    values += struct.pack("<I", len(name)) + name
    values += "AB".encode("utf-16-le") + b"\0" * 6
    values += struct.pack("<I", 3) + bytes([1, 2, 3])
    values += bytes([9, 8, 7, 6, 5])
    head = struct.pack("<IIqIIIIIIqq", 0, 2, UID, INDEX_POS & 0xFFFFFFFF, (INDEX_POS >> 32) | (FLAGS << 24),
                       0x88888888, 0x01D99999, 0x0A0B0C0D, 0x01020304, 0x2000, 0x40)
    rec = pad4(head + values)
    return struct.pack("<I", len(rec)) + rec[4:]


if __name__ == "__main__":
    kinds = {"object": object_record, "deleted": deleted_record,
             "description": description_record, "row": row_record}
    sys.stdout.buffer.write(kinds[sys.argv[1]]())
