#!/usr/bin/python3
"""Writes small GeoTIFF files with GDAL and prints, for each, the geotransform GDAL reads back
(GDAL also reads a world file or a MapInfo table beside a TIFF without its own georeference).

usage: make_geotiffs.py FOLDER  -> one line per file: NAME GT0 GT1 GT2 GT3 GT4 GT5
"""
import sys
import numpy as np
from osgeo import gdal, osr

out = sys.argv[1]
W, H = 40, 30


def srs_epsg(code):
    s = osr.SpatialReference()
    s.ImportFromEPSG(code)
    return s


def user_tm(geog, lon, k, fe, fn, feet=False):
    s = osr.SpatialReference()
    s.SetProjCS('user')
    s.SetWellKnownGeogCS('EPSG:%d' % geog)
    s.SetTM(0, lon, k, fe, fn)
    if feet:
        s.SetLinearUnits('foot', 0.3048)
    return s


def write(name, gt, srs=None, point=False, opts=None, bands=1, dtype=gdal.GDT_Byte):
    ds = gdal.GetDriverByName('GTiff').Create(f'{out}/{name}.tif', W, H, bands, dtype, opts or [])
    if point:
        ds.SetMetadataItem('AREA_OR_POINT', 'Point')
    if gt is not None:
        ds.SetGeoTransform(gt)
    if srs is not None:
        ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(np.full((H, W), 7, np.uint8) if dtype == gdal.GDT_Byte else
                                   np.full((H, W), 700, np.uint16))
    ds = None


def report(name):
    ds = gdal.Open(f'{out}/{name}.tif')
    gt = ds.GetGeoTransform()
    print(name, ' '.join('%.17g' % v for v in gt))


write('utm37', (500000, 10, 0, 6000000, 0, -10), srs_epsg(32637))
write('utm1s', (400000, 5, 0, 7000000, 0, -5), srs_epsg(32701))
write('utm1n', (400000, 5, 0, 7000000, 0, -5), srs_epsg(32601))
write('gk7', (7400000, 2, 0, 6100000, 0, -2), srs_epsg(28407))
write('wgs', (37.5, 0.001, 0, 55.8, 0, -0.001), srs_epsg(4326))
write('pulkovo', (37.5, 0.002, 0, 55.8, 0, -0.002), srs_epsg(4284))
write('lambert', (700000, 25, 0, 6600000, 0, -25), srs_epsg(2154))
write('point', (500000, 10, 0, 6000000, 0, -10), srs_epsg(32637), point=True)
write('rotated', (500000, 10, 0.5, 6000000, 0.25, -10), srs_epsg(32637))
write('usertm', (7400000, 2, 0, 6100000, 0, -2), user_tm(4284, 39, 1, 7500000, 0))
write('feet', (1640000, 3, 0, 19700000, 0, -3), user_tm(4326, 33, 0.9996, 1640416.667, 0, feet=True))
write('grey16', (500000, 10, 0, 6000000, 0, -10), srs_epsg(32637), dtype=gdal.GDT_UInt16)
for n in ('utm37', 'utm1s', 'utm1n', 'gk7', 'wgs', 'pulkovo', 'lambert', 'point', 'rotated', 'usertm', 'feet'):
    report(n)

# No georeference of its own: a world file (GDAL writes it), or a MapInfo table.
write('plain', None, opts=['PROFILE=BASELINE'])
write('world', (300000, 4, 0, 5000000, 0, -4), opts=['PROFILE=BASELINE', 'TFW=YES'])
report('world')
write('table', None, opts=['PROFILE=BASELINE'])
with open(f'{out}/table.tab', 'w') as f:
    f.write('!table\n!version 300\n!charset WindowsCyrillic\n\nDefinition Table\n'
            '  File "table.tif"\n  Type "RASTER"\n'
            '  (100000,200000) (0,0) Label "a",\n'
            '  (100080,200000) (40,0) Label "b",\n'
            '  (100000,199940) (0,30) Label "c",\n'
            '  (100080,199940) (40,30) Label "d"\n'
            '  CoordSys Earth Projection 8, 1001, "m", 39, 0, 1, 7500000, 0\n'
            '  Units "m"\n')
report('table')

# RGB 48 with black pixels that the statistics pass over: mean (integer) and the truncated
# sample deviation of each channel over the others.
rng = np.random.default_rng(11)
bands = [rng.integers(100, 60000, (H, W), dtype=np.uint16) for _ in range(3)]
black = rng.random((H, W)) < 0.2
for b in bands:
    b[black] = 0
ds = gdal.GetDriverByName('GTiff').Create(f'{out}/rgb48.tif', W, H, 3, gdal.GDT_UInt16, ['PHOTOMETRIC=RGB'])
ds.SetGeoTransform((500000, 10, 0, 6000000, 0, -10))
ds.SetProjection(srs_epsg(32637).ExportToWkt())
for i, b in enumerate(bands):
    ds.GetRasterBand(i + 1).WriteArray(b)
ds = None
keep = ~black
stats = []
for b in bands:
    v = b[keep].astype(np.int64)
    mean = int(v.sum() // v.size)
    dev = int(np.floor(np.sqrt(((v - mean) ** 2).sum() / (v.size - 1))))
    stats += [mean, dev]
print('stats', ' '.join(str(s) for s in stats))
