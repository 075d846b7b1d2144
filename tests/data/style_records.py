#!/usr/bin/env python3
"""Independent writer of style catalog and combined-style records, built from the byte tables.

Usage: style_records.py OUTDIR
Writes catalog.bin (one symbol with one object and an image, one fill with an image, one line
style), combined.bin (current layout) and combined_old.bin (earlier layout).
"""
import struct
import sys
import zlib
import os


def pad4(b):
    return b + b"\0" * ((-len(b)) % 4)


def u32(v):
    return struct.pack("<I", v)


def f64(v):
    return struct.pack("<d", v)


def f32(v):
    return struct.pack("<f", v)


def guid(text):
    # Registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: Data1..3 little-endian, Data4 as is.
    h = text.strip("{}").split("-")
    return (struct.pack("<IHH", int(h[0], 16), int(h[1], 16), int(h[2], 16))
            + bytes.fromhex(h[3] + h[4]))


def wstr(s):
    return s.encode("utf-16-le")


def png_1x1():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"\0\x10\x20\x30\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def bmp_2x1():
    pixels = b"\x00\x00\xff" + b"\x00\xff\x00" + b"\0\0"  # two BGR pixels, row padded to 4
    header = b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


STYLE_WORDS = [1, 1, 0xFF000000, 0xFFC0C0C0, 1, 0, 0x3F800000, 0xFF000000, 0x80FF0000,
               1, 0, 0x3F800000, 0xFF000000, 0x80FF0000, 0xFFC0C0C0, 0x00FFFFFF, 1, 0,
               0x3F800000, 0, 0, 0]


def object_record(points):
    """A type-1 object record with one polyline of the given points."""
    prim = u32(16 + 4 + 32 * len(points)) + u32(2) + u32(1) + u32(len(points)) + u32(len(points))
    for x, y in points:
        prim += f64(x) + f64(y) + f64(0) + struct.pack("<q", 0)
    body = (struct.pack("<q", 77) + u32(0) + u32(0) + struct.pack("<q", 0) + u32(5) + u32(6)
            + struct.pack("<q", 0) + u32(1) + b"".join(u32(w) for w in STYLE_WORDS))
    return u32(8 + len(body) + len(prim)) + u32(1) + body + prim


def element_header(etype, body, name, eguid, cname, cguid):
    n, c = wstr(name), wstr(cname)
    rest = guid(eguid) + guid(cguid) + u32(len(n)) + u32(len(c)) + pad4(n) + pad4(c) + body
    return u32(8 + len(rest)) + u32(etype) + rest


CAT_GUID = "{11111111-2222-3333-4444-555555555555}"


def symbol_element():
    image = png_1x1()
    obj = object_record([(-1.0, -2.0), (3.0, 4.0)])
    body = (f64(0.5) + f64(-0.25) + f64(10.0) + f64(8.0) + f64(0) + f64(0)
            + u32(0xFFFF0000) + u32(0xFF00FF00) + u32(1) + u32(len(image)) + obj + pad4(image))
    return element_header(1, body, "Транспорт/Аэропорт", "{A0000000-0000-0000-0000-000000000001}",
                          "Моя библиотека", CAT_GUID)


def fill_element():
    image = bmp_2x1()
    body = (u32(0xFF112233) + u32(0xFF445566) + f64(0) + f64(0) + u32(0) + u32(1)
            + u32(len(pad4(image)) + 16) + f64(150.0) + u32(len(image)) + pad4(image))
    return element_header(2, body, "Штриховка", "{B0000000-0000-0000-0000-000000000002}",
                          "Моя библиотека", CAT_GUID)


def line_element():
    program = u32(0x01020304) + u32(0x05060708)
    source = wstr("Begin 2.5")
    body = f64(2.5) + u32(len(program)) + program + u32(len(source)) + pad4(source)
    return element_header(3, body, "Граница", "{C0000000-0000-0000-0000-000000000003}",
                          "Моя библиотека", CAT_GUID)


def catalog():
    elements = symbol_element() + fill_element() + line_element()
    name = wstr("Моя библиотека")
    tail = guid(CAT_GUID) + u32(len(name)) + pad4(name)
    body = u32(2) + u32(1) + u32(1) + u32(1) + elements + tail
    return u32(4 + len(body)) + body


MIXED = bytes([0, 1] + [0] * 20 + [0, 0, 1] + [0] * 15)  # Value of the point, text underline
REFS = [guid("{D%07X-0000-0000-0000-000000000000}" % i) for i in range(8)]


def combined_head(parts, words):
    return u32(parts) + b"".join(u32(w) for w in words) + MIXED + b"".join(REFS)


def combined():
    name, assign, face = wstr("Дороги"), wstr("Kind = road\r\nLanes=2"), wstr("Times New Roman")
    text = (u32(44 + len(pad4(face))) + u32(0x11) + u32(0xFF0000FF) + u32(0x80FFFFFF) + f32(2.0)
            + u32(0x40000000) + f32(-0.5) + f32(-0.1) + f32(1.25) + f32(0.5) + u32(len(face)) + pad4(face))
    words = list(STYLE_WORDS)
    words[0], words[1] = 255, 3
    body = (combined_head(0xB, words) + u32(len(name)) + u32(len(assign)) + u32(0)
            + pad4(name) + pad4(assign) + text)
    return u32(4 + len(body)) + body


def combined_old():
    # The name begins with Latin letters, so the word at 268 is below 0x1000000.
    name = wstr("AB old")
    body = combined_head(0x2, STYLE_WORDS) + u32(len(name)) + pad4(name)
    return u32(4 + len(body)) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in (("catalog.bin", catalog()), ("combined.bin", combined()), ("combined_old.bin", combined_old()),
                       ("object.bin", object_record([(-1.0, -2.0), (3.0, 4.0)])), ("symbol.png", png_1x1()),
                       ("fill.bmp", bmp_2x1())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
