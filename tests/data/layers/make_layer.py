#!/usr/bin/env python3
"""Writes small stored vector layers byte by byte from the layer file tables, independently of
the engine, with an .expected file that lists what the engine must read back.

usage: make_layer.py BASE CASE     (CASE: basic, attrs_only, geometry_only, clean: basic without the stale row)

BASE.expected, one line per live object in UID order:
    <uid> map=<hex of the plain object record or -> tab=<hex of the row record or -> box=<4 doubles as hex>
Lines starting with '#' are notes (counts, the stale-row UID)."""
import struct
import sys

FT = (0x12345678, 0x01D9ABCD)  # FILETIME (low, high)
INST, USER = 0x1111, 0x2222


def align4(n):
    return (n + 3) & ~3


def utf16(s):
    return s.encode('utf-16-le')


# ---------------------------------------------------------------- LZW (TIFF, MSB first)
def lzw_encode(data):
    out = bytearray()
    acc = 0
    nacc = 0

    def emit(code, width):
        nonlocal acc, nacc
        acc = (acc << width) | code
        nacc += width
        while nacc >= 8:
            nacc -= 8
            out.append((acc >> nacc) & 0xFF)
        acc &= (1 << nacc) - 1

    table = {bytes([i]): i for i in range(256)}
    nxt, width = 258, 9
    emit(256, width)
    w = b''
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        emit(table[w], width)
        if nxt == 4094:
            emit(256, width)
            table = {bytes([i]): i for i in range(256)}
            nxt, width = 258, 9
        else:
            table[wc] = nxt
            nxt += 1
            if nxt in (512, 1024, 2048):
                width += 1
        w = bytes([c])
    if w:
        emit(table[w], width)
        # The decoder adds its entry for the last code too: the end code may be one bit wider.
        nxt += 1
        if nxt in (512, 1024, 2048):
            width += 1
    emit(257, width)
    if nacc:
        out.append((acc << (8 - nacc)) & 0xFF)
    return bytes(out)


# ---------------------------------------------------------------- records
def point(x, y, z=0.0, v=0):
    return struct.pack('<dddq', x, y, z, v)


def prim_poly(ptype, parts, frame=None):
    """parts: list of lists of (x, y, z, v)."""
    pts = [p for part in parts for p in part]
    t = 16 if frame is not None else ptype
    size = 16 + 4 * len(parts) + 32 * len(pts) + (64 if frame is not None else 0)
    b = struct.pack('<IIII', size, t, len(parts), len(pts))
    b += b''.join(struct.pack('<I', len(p)) for p in parts)
    b += b''.join(point(*p) for p in pts)
    if frame is not None:
        b += point(*frame[0]) + point(*frame[1])
    return b


def prim_text(lines, font='Arial', pts=()):
    body = struct.pack('<4d', 1.0, 2.0, 30.0, 12.0)  # box
    body += point(1, 2) + point(11, 2)  # anchor, direction point
    body += struct.pack('<IIIIfIfffI', 0x10, 0xFF0000, 0xFFFFFF, 0, 0.5, 0x808080, 45.0, 1.5, 1.0, 0)
    body = body[:]  # 40 bytes of style words
    linerecs = b''
    for text, entries in lines:
        tb = utf16(text)
        size = align4(20 + 24 * len(entries) + len(tb))
        rec = struct.pack('<IdII', size, 7.25, len(tb), len(entries)) + b''.join(entries) + tb
        linerecs += rec + b'\0' * (size - len(rec))
    fb = utf16(font)
    head_rest = struct.pack('<I', len(pts)) + body + struct.pack('<II', len(lines), len(fb))
    raw = head_rest + b''.join(point(*p) for p in pts) + linerecs + fb
    size = align4(8 + len(raw))
    return struct.pack('<II', size, 8) + raw + b'\0' * (size - 8 - len(raw))


def style(uid):
    return b''.join(struct.pack('<I', (uid * 2654435761 + i * 40503) & 0xFFFFFFFF) for i in range(22))


def object_record(uid, index_pos, prims, flags=0, prev=0):
    body = b''.join(prims)
    size = 140 + len(body)
    head = struct.pack('<IIqII', size, 1, uid, index_pos & 0xFFFFFFFF,
                       ((index_pos >> 32) & 0xFFFFFF) | (flags << 24))
    head += struct.pack('<IIIIq', FT[0], FT[1], INST, USER, prev)
    head += struct.pack('<I', len(prims)) + style(uid)
    return head + body


def packed_record(plain):
    stream = lzw_encode(plain)
    size = 12 + align4(len(stream))
    return struct.pack('<III', size, 3, len(plain)) + stream + b'\0' * (size - 12 - len(stream))


COLUMNS = [  # (type, length, name, description, flags)
    (1, 0, 'Номер', 'целое', 0),
    (2, 0, 'Big', '', 0),
    (3, 0, 'Area', 'площадь', 2),
    (4, 0, 'Date', '', 0),
    (5, 0, 'Name', 'имя', 0),
    (6, 12, 'Code', '', 0),
    (7, 0, 'Blob', '', 0),
    (8, 4, 'Fix', '', 0),
]


def description_record(columns, prev=0):
    entries = b''
    for t, length, name, desc, flags in columns:
        s = (chr(flags) if flags & 15 else '') + name + '\n' + desc
        sb = utf16(s)
        entries += struct.pack('<IIII', 16 + len(sb), t, length, len(sb)) + sb
    size = align4(36 + len(entries))
    head = struct.pack('<IIIIIIqI', size, 1, FT[0], FT[1], INST, USER, prev, len(columns))
    return head + entries + b'\0' * (size - 36 - len(entries))


def row_values(columns, uid):
    out = b''
    for t, length, name, _, _ in columns:
        if t == 1:
            out += struct.pack('<i', -uid * 3)
        elif t == 2:
            out += struct.pack('<q', uid * 10**12)
        elif t == 3:
            out += struct.pack('<d', uid / 7.0)
        elif t == 4:
            out += struct.pack('<Q', 132000000000000000 + uid)
        elif t == 5:
            b = utf16('Объект %d' % uid) if uid % 4 else b''  # some empty strings
            out += struct.pack('<I', len(b)) + b
        elif t == 6:
            out += utf16(('K%d' % uid)[:length // 2]).ljust(length, b'\0')
        elif t == 7:
            b = bytes((uid + i) & 0xFF for i in range(uid % 5))
            out += struct.pack('<I', len(b)) + b
        elif t == 8:
            out += bytes((uid * 3 + i) & 0xFF for i in range(length))
    return out


def row_record(uid, index_pos, desc_pos, values, flags=0, prev=0):
    size = align4(56 + len(values))
    head = struct.pack('<IIqII', size, 2, uid, index_pos & 0xFFFFFFFF,
                       ((index_pos >> 32) & 0xFFFFFF) | (flags << 24))
    head += struct.pack('<IIIIqq', FT[0], FT[1], INST, USER, prev, desc_pos)
    return head + values + b'\0' * (size - 56 - len(values))


def projection_block():
    b = struct.pack('<iiddd', 3, ord('K'), 0.6632251157578453, 0.0, 7500000.0)
    return b + utf16('Пулково 1942 зона 7').ljust(256, b'\0')


def header_creator():
    return utf16('oracle').ljust(512, b'\0')


# ---------------------------------------------------------------- layers
def geometry_of(uid):
    k = uid % 5
    x0, y0 = uid * 100.0, uid * -50.0
    if k == 0:
        ring = [(x0, y0, 0.0, 0), (x0 + 10, y0, 0.0, 1), (x0 + 10, y0 + 10, 0.5, 2), (x0, y0, 0.0, 0)]
        return [prim_poly(4, [ring])]
    if k == 1:
        return [prim_poly(2, [[(x0 + i, y0 + i * i, 0.0, i) for i in range(6)], [(x0, y0, 1.0, 7), (x0 - 1, y0 - 1, 2.0, 8)]])]
    if k == 2:
        return [prim_poly(1, [[(x0, y0, 3.0, 42)]]), prim_poly(4, [[(x0, y0, 0, 0), (x0 + 1, y0, 0, 0), (x0, y0 + 1, 0, 0)]],
                                                          frame=((x0 - 1, y0 - 1, 0, 0), (x0 + 2, y0 + 2, 0, 0)))]
    if k == 3:
        return [prim_text([('AB', []), ('Привет', [struct.pack('<6f', 1, 2, 3, 4, 5, 6)])], pts=[(x0, y0, 0, 0)])]
    # a long, regular polyline that the packer shrinks
    return [prim_poly(2, [[(x0 + i, y0, 0.0, 0) for i in range(40)]])]


def make(base, case):
    with_map = case != 'attrs_only'
    with_tab = case != 'geometry_only'
    n = 14
    deleted_uid = 9  # saved deleted: slot with both positions 0
    updated_uid = 4  # two states: the slot points at the newer one
    stale_uid = 6 if case != 'clean' else -1  # its row was written with an older description
    geomap = bytearray(struct.pack('<8sHHII', b'VectData', 1, 1, *FT) + header_creator() +
                       struct.pack('<qqI', n + 100, 0, 288) + projection_block())
    if case == 'basic':
        # An empty style catalog: the 20-byte head {size, type 2, symbols, fills, lines}.
        struct.pack_into('<q', geomap, 540, len(geomap))
        geomap += struct.pack('<IIIII', 20, 2, 0, 0, 0)
    geotab = bytearray(struct.pack('<8sIII', b'AttrData', 1, *FT) + header_creator() + struct.pack('<qq', n + 100, 0))
    old_desc_pos = len(geotab)
    old_desc = description_record(COLUMNS[:2])
    geotab += old_desc
    desc_pos = len(geotab)
    geotab += description_record(COLUMNS, prev=old_desc_pos)
    struct.pack_into('<q', geotab, 540, desc_pos)
    slots = []
    expected = []
    packed = 0
    for i in range(n):
        uid = 1000 + i * 3
        index_pos = 12 + 56 * i
        map_pos = tab_pos = 0
        plain = b''
        if with_map:
            prims = geometry_of(uid)
            if uid == 1000 + updated_uid * 3:
                older = object_record(uid, index_pos, [prim_poly(1, [[(0.0, 0.0, 0, 0)]])])
                prev = len(geomap)
                geomap += older
                plain = object_record(uid, index_pos, prims, flags=1, prev=prev)
            else:
                plain = object_record(uid, index_pos, prims)
            map_pos = len(geomap)
            pk = packed_record(plain)
            if i % 3 == 0 and len(pk) < len(plain):
                geomap += pk
                packed += 1
            else:
                geomap += plain
        row = b''
        if with_tab:
            if i == stale_uid:
                rec = row_record(uid, index_pos, old_desc_pos, row_values(COLUMNS[:2], uid))
            else:
                # Both records of an object carry its flags.
                rec = row_record(uid, index_pos, desc_pos, row_values(COLUMNS, uid),
                                 flags=1 if (with_map and i == updated_uid) else 0)
                row = rec
            tab_pos = len(geotab)
            geotab += rec
        box = (uid * 100.0 - 1, uid * -50.0 - 1, uid * 100.0 + 40, uid * -50.0 + 40)
        has_text = uid % 5 == 3 and with_map
        if i == deleted_uid:
            slots.append(struct.pack('<q4dQq', uid, *box, 0, 0))
            continue
        slots.append(struct.pack('<q4dQq', uid, *box, map_pos | ((1 << 63) if has_text else 0), tab_pos))
        boxhex = ','.join(struct.pack('<d', v).hex() for v in box)
        if i == stale_uid and with_tab:
            expected.append('# stale %d' % uid)
            row_hex = 'stale'
        else:
            row_hex = row.hex() if row else '-'
        expected.append('%d map=%s tab=%s box=%s' % (uid, plain.hex() if plain else '-', row_hex, boxhex))
    # an unused slot and a partial slot at the end
    slots.append(struct.pack('<q4dQq', 77, 0, 0, 0, 0, 0, 0))
    geoind = b'GeoIndex' + struct.pack('<I', 1) + b''.join(slots) + b'\0' * 30
    with open(base + '.geoind', 'wb') as f:
        f.write(geoind)
    if with_map:
        with open(base + '.geomap', 'wb') as f:
            f.write(geomap)
    if with_tab:
        with open(base + '.geotab', 'wb') as f:
            f.write(geotab)
    with open(base + '.expected', 'w') as f:
        f.write('# packed %d\n' % packed)
        f.write('# description %d\n' % desc_pos)
        f.write('\n'.join(expected) + '\n')


if __name__ == '__main__':
    make(sys.argv[1], sys.argv[2])
