#!/usr/bin/env python3
"""Encodes cadastral object records independently of the worker.

Reads a JSON list of objects on standard input and prints one line of hex per object. An object:
{"primitives": [{"type": int, "parts": [int], "points": [[xbits, ybits]]}],
 "color": int, "attributes": [str]}; coordinates are the 64-bit patterns of the doubles (as hex
strings), so no decimal round trip is involved.
"""
import json
import struct
import sys


def record(obj):
    out = [struct.pack('<i', len(obj['primitives']))]
    for p in obj['primitives']:
        out.append(struct.pack('<ii', p['type'], len(p['parts'])))
        out.extend(struct.pack('<i', k) for k in p['parts'])
        out.append(struct.pack('<i', len(p['points'])))
        for x, y in p['points']:
            out.append(struct.pack('<QQ', int(x, 16), int(y, 16)))
    out.append(struct.pack('<Ii', obj['color'], len(obj['attributes'])))
    for a in obj['attributes']:
        units = a.encode('utf-16-le', 'surrogatepass')
        out.append(struct.pack('<i', len(units) // 2))
        out.append(units)
    return b''.join(out)


for o in json.load(sys.stdin):
    print(record(o).hex())
