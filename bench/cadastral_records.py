#!/usr/bin/env python3
"""The peer of bench_cadastral: reads the benchmark's cadastral document with ElementTree and
builds the object records the benchmark's template describes, in the record layout of the worker
(int32 counts, doubles, UTF-16 texts, little-endian). Prints "records N sha256 HEX".

Usage: cadastral_records.py DOCUMENT CATEGORIES.xsd USES.xsd
"""
import hashlib
import struct
import sys
import xml.etree.ElementTree as ET

NS = '{urn:x-cadastre:kpt}'
XS = '{http://www.w3.org/2001/XMLSchema}'
COLOUR = 0xFF00A000


def dictionary(path):
    texts = {}
    restriction = ET.parse(path).getroot().find(XS + 'simpleType').find(XS + 'restriction')
    for e in restriction.findall(XS + 'enumeration'):
        ann = e.find(XS + 'annotation')
        if ann is None or not e.get('value'):
            continue
        doc = ann.find(XS + 'documentation')
        texts[e.get('value')] = (doc.text or '') if doc is not None else ''
    return texts


def text(s):
    b = s.encode('utf-16-le', 'surrogatepass')
    return struct.pack('<i', len(b) // 2) + b


def record(prims, attrs):
    out = [struct.pack('<i', len(prims))]
    for kind, parts, points in prims:
        out.append(struct.pack('<ii', kind, len(parts)))
        out.extend(struct.pack('<i', k) for k in parts)
        out.append(struct.pack('<i', len(points)))
        out.extend(struct.pack('<dd', x, y) for x, y in points)
    out.append(struct.pack('<Ii', COLOUR, len(attrs)))
    out.extend(text(a) for a in attrs)
    return b''.join(out)


def main():
    cats, uses = dictionary(sys.argv[2]), dictionary(sys.argv[3])
    digest = hashlib.sha256()
    count = 0
    root = ET.parse(sys.argv[1]).getroot()
    for parcel in root.find(NS + 'Parcels').findall(NS + 'Parcel'):
        prims = []
        contours = [[(float(o.get('X')), float(o.get('Y'))) for o in c.findall(NS + 'Ordinate')]
                    for c in parcel.find(NS + 'Contours').findall(NS + 'Contour')]
        contours = [c for c in contours if len(c) >= 2]
        if contours:
            closed = all(abs(complex(c[-1][0] - c[0][0], c[-1][1] - c[0][1])) <= 0.01 for c in contours)
            prims.append((4 if closed else 2, [len(c) for c in contours], [p for c in contours for p in c]))
        circles = parcel.find(NS + 'Circles')
        if circles is not None:
            pts = []
            for o in circles.findall(NS + 'Ordinate'):
                x, y, r = float(o.get('X')), float(o.get('Y')), float(o.get('R'))
                pts += [(x, y), (x + r, y)]
            if pts:
                prims.append((1, [], pts))
        attrs = [parcel.get('CadastralNumber'),
                 cats.get(parcel.find(NS + 'Category').text or '', ''),
                 uses.get(parcel.find(NS + 'Utilization').get('code'), ''),
                 parcel.find(NS + 'Address').text or '',
                 (parcel.find(NS + 'Area').text or '') + ' кв.м',
                 parcel.get('State')]
        digest.update(record(prims, attrs))
        count += 1
    print('records %d sha256 %s' % (count, digest.hexdigest()))


main()
