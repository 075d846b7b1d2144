#!/usr/bin/env python3
"""The files a layer must hold after each step of the save scenario of the layer writer tests,
written byte by byte from the layer file tables with the record builders of make_layer.py.

usage: save_oracle.py OUTBASE block
       save_oracle.py OUTBASE STEP MAPTIME TABTIME DESCTIME INST USER CREATOR
    STEP: created, saved1, saved2
    MAPTIME, TABTIME, DESCTIME: FILETIMEs (hex) of the two headers and of the description
    record, stamped when the files were made; INST, USER: the engine's stamp of the
    description; CREATOR: the creator name (hex of its UTF-16LE)
Also writes OUTBASE.projblock, the coordinate system the test gives the new layer.

The scenario: a layer made with the eight columns of make_layer.py and next UID 500; ten UIDs
reserved; saved1: objects 500..505; saved2: 501 moved, 502 deleted whole, 503 loses its row,
506 added."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_layer as ml  # noqa: E402

NAN = float('nan')


def ft(hexval):
    v = int(hexval, 16)
    return v & 0xFFFFFFFF, v >> 32


def geometry(uid, moved=False):
    """(primitive records, points for the box) of an object of the scenario."""
    x0, y0 = uid * 10.0, uid * -5.0
    if moved:
        x0 += 1.0
    k = uid % 3
    if k == 0:
        ring = [(x0, y0, 0.0, 0), (x0 + 10, y0, 0.0, 1), (x0 + 10, y0 + 10, 0.5, 2)]
        parts, ptype = [ring], 4
    elif k == 1:
        parts, ptype = [[(x0 + i, y0 + i * i, 0.0, i) for i in range(6)], [(x0, y0, 1.0, 7), (x0 - 1, y0 - 1, 2.0, 8)]], 2
    else:
        outer = [(x0, y0, 0, 0), (x0 + 8, y0, 0, 0), (x0 + 8, y0 + 8, 0, 0), (x0, y0 + 8, 0, 0)]
        hole = [(x0 + 2, y0 + 2, 0, 0), (x0 + 4, y0 + 2, 0, 0), (x0 + 3, y0 + 4, 0, 0)]
        parts, ptype = [outer, hole], 4
    pts = [p for part in parts for p in part]
    return [ml.prim_poly(ptype, parts)], pts


def box(pts):
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return min(xs), min(ys), max(xs), max(ys)


def map_marker(uid, prev):
    return struct.pack('<IIqIIIIIIq', 52, 1, uid, 0, 0, ml.FT[0], ml.FT[1], ml.INST, ml.USER, prev) + struct.pack('<I', 0)


def row_marker(uid, prev):
    return struct.pack('<IIqIIIIIIqq', 56, 2, uid, 0, 0, ml.FT[0], ml.FT[1], ml.INST, ml.USER, prev, 0)


def main():
    out, step = sys.argv[1], sys.argv[2]
    block = ml.projection_block()
    with open(out + '.projblock', 'wb') as f:
        f.write(block)
    if step == 'block':
        return
    map_time, tab_time, desc_time = ft(sys.argv[3]), ft(sys.argv[4]), ft(sys.argv[5])
    inst, user = int(sys.argv[6]), int(sys.argv[7])
    creator = bytes.fromhex(sys.argv[8]).ljust(512, b'\0')
    next_uid = 500 if step == 'created' else 510
    geomap = bytearray(struct.pack('<8sHHII', b'VectData', 1, 1, *map_time) + creator +
                       struct.pack('<qqI', next_uid, 0, 288) + block)
    geotab = bytearray(struct.pack('<8sIII', b'AttrData', 1, *tab_time) + creator + struct.pack('<qq', next_uid, 548))
    desc = bytearray(ml.description_record(ml.COLUMNS))
    struct.pack_into('<IIII', desc, 8, desc_time[0], desc_time[1], inst, user)
    geotab += desc
    slots = {}
    if step != 'created':
        state = {}
        for i, uid in enumerate(range(500, 506)):
            idx = 12 + 56 * i
            prims, pts = geometry(uid)
            mp = len(geomap)
            geomap += ml.object_record(uid, idx, prims)
            tp = len(geotab)
            geotab += ml.row_record(uid, idx, 548, ml.row_values(ml.COLUMNS, uid))
            state[uid] = [idx, mp, tp, box(pts)]
        if step == 'saved2':
            # geometry log in UID order: 501 moved, 502 deleted, 506 new
            s = state[501]
            prims, pts = geometry(501, moved=True)
            mp = len(geomap)
            geomap += ml.object_record(501, s[0], prims, prev=s[1])
            s[1], s[3] = mp, box(pts)
            s = state[502]
            geomap += map_marker(502, s[1])
            s[1], s[3] = 0, (NAN, NAN, NAN, NAN)
            idx = 12 + 56 * 6
            prims, pts = geometry(506)
            mp = len(geomap)
            geomap += ml.object_record(506, idx, prims)
            state[506] = [idx, mp, 0, box(pts)]
            # attribute log: 502 and 503 markers, 506 new row
            geotab += row_marker(502, state[502][2])
            state[502][2] = 0
            geotab += row_marker(503, state[503][2])
            state[503][2] = 0
            tp = len(geotab)
            geotab += ml.row_record(506, idx, 548, ml.row_values(ml.COLUMNS, 506))
            state[506][2] = tp
        for uid, (idx, mp, tp, b) in state.items():
            slots[idx] = struct.pack('<q4dQq', uid, *b, mp, tp)
    geoind = b'GeoIndex' + struct.pack('<I', 1) + b''.join(slots[k] for k in sorted(slots))
    for ext, data in (('.geoind', geoind), ('.geomap', geomap), ('.geotab', geotab)):
        with open(out + ext, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
