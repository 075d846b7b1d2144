#!/usr/bin/python3
"""Writes the MapInfo and DXF fixtures of the converter and CAD tests into a folder, through
OGR (DXF entities that OGR's writer cannot make are written as text)."""
import sys
from osgeo import gdal, ogr, osr

gdal.UseExceptions()
out = sys.argv[1]
drv = ogr.GetDriverByName('MapInfo File')


def table(name, fields, rows, srs=None, index=(), bounds=None):
    ds = drv.CreateDataSource(f'{out}/{name}.tab')
    opts = ['ENCODING=CP1251'] + ([f'BOUNDS={bounds}'] if bounds else [])
    layer = ds.CreateLayer(name, srs, ogr.wkbUnknown, opts)
    for fname, ftype, width, precision in fields:
        fd = ogr.FieldDefn(fname, ftype)
        fd.SetWidth(width)
        fd.SetPrecision(precision)
        layer.CreateField(fd)
    # The driver takes indexes only before the first feature.
    for fname in index:
        ds.ExecuteSQL(f'CREATE INDEX ON {name} USING {fname}')
    for values, wkt, style in rows:
        f = ogr.Feature(layer.GetLayerDefn())
        for k, v in values.items():
            f.SetField(k, v)
        if wkt:
            f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        if style:
            f.SetStyleString(style)
        layer.CreateFeature(f)
    ds = None


srs = osr.SpatialReference()
srs.ImportFromEPSG(32637)
table('parcels',
      [('name', ogr.OFTString, 32, 0), ('num', ogr.OFTInteger, 0, 0), ('area', ogr.OFTReal, 12, 2),
       ('day', ogr.OFTDate, 0, 0)],
      [({'name': 'Участок №1', 'num': 10, 'area': 12.5, 'day': '2024/03/01'}, 'POINT (500100 6100200)',
        'SYMBOL(a:0,c:#ff0000,s:12pt,id:"mapinfo-sym-35,ogr-sym-9")'),
       ({'name': 'Дорога', 'num': 20, 'area': 0}, 'LINESTRING (500000 6100000,500300 6100400,500600 6100100)',
        'PEN(w:2px,c:#0000ff,id:"mapinfo-pen-2,ogr-pen-0",cap:r,j:r)'),
       ({'name': 'Двор с прудом', 'num': 30, 'area': 9600},
        'POLYGON ((500000 6100000,500100 6100000,500100 6100100,500000 6100100,500000 6100000),'
        '(500020 6100020,500040 6100020,500040 6100040,500020 6100040,500020 6100020))',
        'BRUSH(fc:#00ff00,bc:#ffffff,id:"mapinfo-brush-2,ogr-brush-0");PEN(w:1px,c:#000000,id:"mapinfo-pen-2,ogr-pen-0",cap:r,j:r)'),
       ({'name': 'Два поля', 'num': 40},
        'MULTIPOLYGON (((500200 6100000,500250 6100000,500250 6100050,500200 6100000)),'
        '((500300 6100000,500350 6100000,500350 6100050,500300 6100000)))', None),
       ({'name': 'Подпись', 'num': 50}, 'POINT (500050 6100300)', 'LABEL(t:"Улица Мира",a:15,s:20g,f:"Arial")')],
      srs=srs, index=('num',))

# A view over two tables joined on indexed fields.
table('lots', [('lot', ogr.OFTInteger, 0, 0), ('kind', ogr.OFTString, 10, 0)],
      [({'lot': i, 'kind': 'поле%d' % i}, f'POINT ({i} {2 * i})', None) for i in range(1, 5)], index=('lot',))
table('owners', [('lot', ogr.OFTInteger, 0, 0), ('owner', ogr.OFTString, 20, 0)],
      [({'lot': i, 'owner': 'Владелец %d' % i}, None, None) for i in (4, 2, 3, 1)], index=('lot',))
with open(f'{out}/view.tab', 'w') as f:
    f.write('!table\n!version 100\n!charset WindowsCyrillic\n\nOpen Table "lots" Hide\nOpen Table "owners" Hide\n\n'
            'Create View view As\nSelect lot, kind, owner\nFrom lots, owners\nWhere lots.lot = owners.lot\n')

# A seamless table over two base tables: a native table of their names and extents, marked so.
for name, x0 in (('base1', 0), ('base2', 10)):
    table(name, [('n', ogr.OFTInteger, 0, 0), ('label', ogr.OFTString, 16, 0)],
          [({'n': x0 + i, 'label': 'точка %d' % (x0 + i)}, f'POINT ({x0 + i + 1} 5)', None) for i in range(3)],
          bounds='0,0,100,100')
table('seamless', [('Table', ogr.OFTString, 100, 0), ('Description', ogr.OFTString, 100, 0)],
      [({'Table': name + '.tab', 'Description': name}, f'POLYGON (({x0} 0,{x0 + 10} 0,{x0 + 10} 10,{x0} 10,{x0} 0))', None)
       for name, x0 in (('base1', 0), ('base2', 10))], bounds='0,0,100,100')
with open(f'{out}/seamless.tab', 'a') as f:
    f.write('begin_metadata\n"\\IsSeamless" = "TRUE"\n"\\IsReadOnly" = "FALSE"\nend_metadata\n')

# Drawings. OGR writes several layers, hatches with holes and texts.
ddrv = ogr.GetDriverByName('DXF')
ds = ddrv.CreateDataSource(f'{out}/plan.dxf')
layer = ds.CreateLayer('entities')
for name, wkt, style in [
        ('walls', 'LINESTRING (0 0,10 0,10 5)', None),
        ('yard', 'POLYGON ((0 0,20 0,20 20,0 20,0 0),(5 5,10 5,10 10,5 10,5 5))', 'BRUSH(fc:#00ff00)'),
        ('walls', 'LINESTRING (0 10,0 30)', None),
        ('notes', 'POINT (3 4)', 'LABEL(f:"Arial",t:"North gate",s:2.5g,a:30,p:7)'),
        ('yard', 'POLYGON ((30 0,40 0,40 10,30 0))', 'BRUSH(fc:#0000ff)')]:
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetField('Layer', name)
    f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
    if style:
        f.SetStyleString(style)
    layer.CreateFeature(f)
ds = None


def entity(kind, layer_name, codes):
    lines = ['0', kind, '8', layer_name] + [str(x) for pair in codes for x in pair]
    return '\n'.join(lines) + '\n'


# A drawing in code page 1251: Cyrillic layer names, bulges, a circle and an arc.
body = ''.join([
    entity('LWPOLYLINE', 'Контур', [(90, 3), (70, 0), (10, 0), (20, 0), (42, 1), (10, 10), (20, 0), (10, 10), (20, 5)]),
    entity('CIRCLE', 'Колодцы', [(10, 50), (20, 50), (30, 0), (40, 4)]),
    entity('ARC', 'Контур', [(10, 0), (20, 0), (30, 0), (40, 10), (50, 0), (51, 90)]),
    entity('TEXT', 'Подписи', [(10, 1), (20, 2), (30, 0), (40, 3), (1, 'Колодец'), (50, 45)]),
])
text = ('0\nSECTION\n2\nHEADER\n9\n$DWGCODEPAGE\n3\nANSI_1251\n0\nENDSEC\n'
        '0\nSECTION\n2\nENTITIES\n' + body + '0\nENDSEC\n0\nEOF\n')
with open(f'{out}/cyr.dxf', 'wb') as f:
    f.write(text.encode('cp1251'))
