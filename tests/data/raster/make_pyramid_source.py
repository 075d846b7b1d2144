#!/usr/bin/env python3
"""Writes the source of the pyramid build tests and GDAL's averaged overviews of it.

usage: make_pyramid_source.py DIR

DIR/src.tif     256 x 256 RGB GeoTIFF of random pixels, top-left (1000, 2512), pixels of 2 x 2
DIR/src.rgb     its pixels, rows from the top, R G B
DIR/ovr2.rgb    the overview of factor 2 that `gdaladdo -r average` makes (128 x 128)
DIR/ovr4.rgb    the overview of factor 4 (64 x 64)"""
import os
import subprocess
import sys

import random

from osgeo import gdal

out = sys.argv[1]
n = 256
rng = random.Random(67)
pixels = bytes(rng.randrange(256) for _ in range(3 * n * n))
src = os.path.join(out, 'src.tif')
ds = gdal.GetDriverByName('GTiff').Create(src, n, n, 3, gdal.GDT_Byte, ['INTERLEAVE=PIXEL'])
ds.SetGeoTransform((1000, 2, 0, 2512, 0, -2))
ds.WriteRaster(0, 0, n, n, pixels, band_list=[1, 2, 3], buf_pixel_space=3, buf_line_space=3 * n, buf_band_space=1)
ds = None
open(os.path.join(out, 'src.rgb'), 'wb').write(pixels)

copy = os.path.join(out, 'ovr.tif')
gdal.Translate(copy, src)
subprocess.run(['gdaladdo', '-q', '-ro', '-r', 'average', copy, '2', '4'], check=True)
ds = gdal.Open(copy)
for i, f in enumerate((2, 4)):
    o = ds.GetRasterBand(1).GetOverview(i)
    w, h = o.XSize, o.YSize
    rows = bytearray(3 * w * h)
    for b in range(3):
        band = ds.GetRasterBand(b + 1).GetOverview(i).ReadRaster(0, 0, w, h)
        rows[b::3] = band
    open(os.path.join(out, 'ovr%d.rgb' % f), 'wb').write(bytes(rows))
