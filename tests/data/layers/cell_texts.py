#!/usr/bin/env python3
"""The texts the engine must show for every cell of the layer that make_layer.py writes, worked
out here from the writer's own value rules, independently of the engine.

usage: cell_texts.py OUT.json CASE

OUT.json maps each live object's UID to its columns (the eight attribute columns by number, then
"_uid", "_obj" and "_text"). Per attribute column: "value" the value the cell reads as (type and
shown form: numbers with 12 significant digits, bytes in hex), "string" the cell text with a
binary limit of 5, "attr" the plain text (bytes as Windows-1251 characters), "int64" the 64-bit
integer. A row stored under an older attribute structure reads as null."""
import datetime
import json
import re
import struct
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
import make_layer as ml  # noqa: E402

BINARY_LIMIT = 5


def filetime_text(t):
    d = datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=t // 10)
    return '%02d.%02d.%04d %02d:%02d:%02d.%03d' % (d.day, d.month, d.year, d.hour, d.minute, d.second,
                                                   d.microsecond // 1000)


def wtoi64(s):
    m = re.match(r'[ \t\n\v\f\r]*([+-]?[0-9]+)', s)
    return int(m.group(1)) if m else 0


def cells(uid):
    """(type, python value) per column, decoded from the row bytes the writer stores."""
    raw = ml.row_values(ml.COLUMNS, uid)
    out, pos = [], 0
    for t, length, _, _, _ in ml.COLUMNS:
        if t == 1:
            out.append(struct.unpack_from('<i', raw, pos)[0]); pos += 4
        elif t == 2:
            out.append(struct.unpack_from('<q', raw, pos)[0]); pos += 8
        elif t == 3:
            out.append(struct.unpack_from('<d', raw, pos)[0]); pos += 8
        elif t == 4:
            out.append(struct.unpack_from('<Q', raw, pos)[0]); pos += 8
        elif t in (5, 7):
            n = struct.unpack_from('<I', raw, pos)[0]
            b = raw[pos + 4:pos + 4 + n]; pos += 4 + n
            out.append(b.decode('utf-16-le') if t == 5 else b)
        elif t == 6:
            s = raw[pos:pos + length].decode('utf-16-le'); pos += length
            out.append(s.split('\0', 1)[0])
        elif t == 8:
            out.append(raw[pos:pos + length]); pos += length
    return out


def column_texts(t, v):
    if t == 1:
        return {'value': '0:%.12g' % float(v), 'string': '%d' % v, 'attr': '%d' % v, 'int64': v}
    if t == 2:
        return {'value': '4:%d' % v, 'string': '%d' % v, 'attr': '%d' % v, 'int64': v}
    if t == 3:
        return {'value': '0:%.12g' % v, 'string': '%.12g' % v, 'attr': '%.12g' % v, 'int64': int(v)}
    if t == 4:
        return {'value': '5:' + filetime_text(v), 'string': filetime_text(v), 'attr': filetime_text(v), 'int64': v}
    if t in (5, 6):
        return {'value': '1:' + v, 'string': v, 'attr': v, 'int64': wtoi64(v)}
    shown = v[:BINARY_LIMIT // 2 + 1]
    return {'value': '3:' + v.hex(), 'string': ''.join('%02X ' % c for c in shown), 'attr': v.decode('cp1251'),
            'int64': 0}


def kind_text(prims):
    mask = 0
    for p in prims:
        t = struct.unpack_from('<I', p, 4)[0]
        mask |= 4 if t == 16 else t
    return {0: 'None', 1: 'Point', 2: 'Polyline', 4: 'Polygon', 8: 'Text'}.get(mask, 'Collection')


def main(out, case):
    n, deleted, stale = 14, 9, 6 if case != 'clean' else -1
    result = {}
    for i in range(n):
        if i == deleted:
            continue
        uid = 1000 + i * 3
        cols = {}
        if case != 'geometry_only':
            for c, ((t, *_), v) in enumerate(zip(ml.COLUMNS, cells(uid))):
                cols[str(c)] = None if i == stale else column_texts(t, v)
        cols['_uid'] = str(uid)
        if case != 'attrs_only':
            prims = ml.geometry_of(uid)
            cols['_obj'] = kind_text(prims)
            cols['_text'] = 'AB\r\nПривет' if uid % 5 == 3 else None
        result[str(uid)] = cols
    with open(out, 'w', encoding='utf-8') as f:
        json.dump(result, f, ensure_ascii=True, indent=1)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
