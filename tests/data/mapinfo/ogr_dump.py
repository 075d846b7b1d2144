#!/usr/bin/python3
"""What OGR reads from a dataset, one line per field and feature, for comparing a converted
file with its source. Labels keep their text, font and angle (their box is sized again by
MapInfo writers); "--measures" prints the measures of each feature instead (kind, parts,
points, area, length, layer, text), with arcs stepped by OGR_ARC_STEPSIZE."""
import re
import sys
from osgeo import gdal, ogr

gdal.UseExceptions()
measures = sys.argv[1] == '--measures'
path = sys.argv[2] if measures else sys.argv[1]
ds = gdal.OpenEx(path, gdal.OF_VECTOR)
layer = ds.GetLayer(0)
out = []


def label(style):
    parts = [p for p in style.split(';') if p.startswith('LABEL(')]
    if not parts:
        return None
    keep = []
    for item in parts[0][6:-1].split(','):
        if item.split(':')[0] in ('t', 'f', 'a'):
            key, value = item.split(':', 1)
            if key == 'a':
                value = '%g' % float(value)
            keep.append(key + ':' + value)
    return 'LABEL(' + ','.join(sorted(keep)) + ')'


def geometry_measures(g):
    kind = ogr.GeometryTypeToName(g.GetGeometryType())
    flat = ogr.GT_Flatten(g.GetGeometryType())
    parts = points = 0
    length = area = 0.0
    if flat in (ogr.wkbPolygon, ogr.wkbMultiPolygon):
        polys = [g] if flat == ogr.wkbPolygon else [g.GetGeometryRef(i) for i in range(g.GetGeometryCount())]
        for p in polys:
            for r in range(p.GetGeometryCount()):
                parts += 1
                points += p.GetGeometryRef(r).GetPointCount() - 1
        area = g.GetArea()
    elif flat in (ogr.wkbLineString, ogr.wkbMultiLineString):
        lines = [g] if flat == ogr.wkbLineString else [g.GetGeometryRef(i) for i in range(g.GetGeometryCount())]
        for line in lines:
            parts += 1
            points += line.GetPointCount()
        length = g.Length()
    return kind, parts, points, area, length


if not measures:
    srs = layer.GetSpatialRef()
    out.append('srs: ' + (srs.ExportToProj4() if srs else '-'))
    defn = layer.GetLayerDefn()
    for i in range(defn.GetFieldCount()):
        fd = defn.GetFieldDefn(i)
        out.append(f'field: {fd.GetName()} {fd.GetTypeName()} {fd.GetWidth()} {fd.GetPrecision()}')
for f in layer:
    g = f.GetGeometryRef()
    style = f.GetStyleString() or ''
    if measures:
        if g is None:
            continue
        kind, parts, points, area, length = geometry_measures(g)
        text = f.GetField('Text') if f.GetFieldIndex('Text') >= 0 and label(style) else ''
        name = f.GetField('Layer') if f.GetFieldIndex('Layer') >= 0 else ''
        out.append('\t'.join([kind, str(parts), str(points), '%.6f' % area, '%.6f' % length, name or '', text or '']))
        continue
    values = [str(f.GetField(i)) for i in range(f.GetFieldCount())]
    lab = label(style)
    # Coordinates to a millimetre: the two formats keep them on grids of their own.
    shape = '-' if g is None else ('label' if lab else re.sub(r'-?\d+\.?\d*(e-?\d+)?', lambda m: '%.3f' % float(m.group(0)), g.ExportToIsoWkt()))
    out.append('feature: ' + ' | '.join(values) + ' || ' + (lab or style) + ' || ' + shape)
print('\n'.join(out))
