#!/usr/bin/python3
"""Decodes tile files with GDAL (through /vsimem) and puts them together as one image.

usage: pyimg_oracle.py TILE ACROSS OUT TILEFILE... (row-major) -> OUT holds ACROSS*TILE rows of
ACROSS*TILE pixels, 3 bytes each (red, green, blue), rows from the top.
"""
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
tile, across, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
files = sys.argv[4:]
n = tile * across
image = np.zeros((n, n, 3), dtype=np.uint8)
for i, name in enumerate(files):
    with open(name, 'rb') as f:
        data = f.read()
    mem = f'/vsimem/tile{i}'
    gdal.FileFromMemBuffer(mem, data)
    ds = gdal.Open(mem)
    bands = [ds.GetRasterBand(b + 1).ReadAsArray() for b in range(min(ds.RasterCount, 3))]
    if len(bands) == 1:
        bands = bands * 3
    r, c = divmod(i, across)
    image[r * tile:(r + 1) * tile, c * tile:(c + 1) * tile, :] = np.stack(bands, axis=-1)[:tile, :tile, :]
    ds = None
    gdal.Unlink(mem)
with open(out, 'wb') as f:
    f.write(image.tobytes())
