#!/usr/bin/python3
"""Writes GeoTIFFs with GDAL and, for each drawing case, what a map window must show of it:
gdalwarp -r near -et 0 over the window's extent and size, expanded to 4 bytes a pixel (red,
green, blue, 255 where the raster covers the pixel, else 0), rows from the top.

usage: draw_oracle.py FOLDER -> one line per case:
  NAME RASTER MODEL MAPEPSG X0 Y0 ZOOM WIDTH HEIGHT REFERENCE
(X0, Y0) is the map point of the window's top-left corner, ZOOM pixels per map unit, MAPEPSG 0
for a map without a coordinate system.
"""
import subprocess
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
out = sys.argv[1]
rng = np.random.default_rng(11)
W, H = 53, 41          # raster pixels
TW, TH = 64, 48        # window pixels
PIX = 2.0              # metres per raster pixel
OX, OY = 500000.0, 6000000.0


def srs(epsg):
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    return s.ExportToWkt()


def rescale(v):
    lv = (v.astype(np.int64) - 1) * 255 // 65534
    return np.clip(np.where(v.astype(np.int64) - 1 < 0, 0, lv), 0, 255)


def write(name, bands, dtype, opts, arrays, gt, epsg=32637, table=None):
    path = f'{out}/{name}.tif'
    ds = gdal.GetDriverByName('GTiff').Create(path, W, H, bands, dtype, opts)
    ds.SetGeoTransform(gt)
    ds.SetProjection(srs(epsg))
    for i, a in enumerate(arrays):
        ds.GetRasterBand(i + 1).WriteArray(a)
    if table is not None:
        ds.GetRasterBand(1).SetRasterColorTable(table)
    ds = None
    return path


table = gdal.ColorTable()
for i in range(256):
    table.SetColorEntry(i, tuple(int(v) for v in rng.integers(0, 256, 3)) + (255,))
north = (OX, PIX, 0.0, OY, 0.0, -PIX)
rasters = {}


def colours(path, model, warped):
    """The warped bands as red, green, blue in the way the reader shows them."""
    a = warped[:-1].astype(np.int64)
    if model == 8:
        ds = gdal.Open(path)
        ct = ds.GetRasterBand(1).GetColorTable()
        lut = np.array([ct.GetColorEntry(i)[:3] for i in range(ct.GetCount())], np.int64)
        ds = None
        return np.moveaxis(lut[a[0]], -1, 0)
    if model == 1:
        v = a[0] * 255
        return np.stack([v, v, v])
    if model == 2:
        return np.stack([a[0]] * 3)
    if model == 3:
        v = rescale(a[0])
        return np.stack([v, v, v])
    if model == 6:
        return np.stack([rescale(a[i]) for i in range(3)])
    return a[:3]


def make(name, model, dtype, bands, opts, gt=north, epsg=32637):
    if model == 8:
        arrays = [rng.integers(0, 256, (H, W), dtype=np.uint8)]
        path = write(name, 1, dtype, opts, arrays, gt, epsg, table)
    elif model == 1:
        path = write(name, 1, dtype, opts + ['NBITS=1'], [rng.integers(0, 2, (H, W), dtype=np.uint8)], gt, epsg)
    else:
        top = 65536 if dtype == gdal.GDT_UInt16 else 256
        kind = np.uint16 if dtype == gdal.GDT_UInt16 else np.uint8
        path = write(name, bands, dtype, opts, [rng.integers(0, top, (H, W), dtype=kind) for _ in range(bands)], gt,
                     epsg)
    rasters[name] = (path, model)
    return path


make('rgb_tiles', 4, gdal.GDT_Byte, 3, ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'])
make('rgb_lzw', 4, gdal.GDT_Byte, 3, ['COMPRESS=LZW', 'PREDICTOR=2', 'BLOCKYSIZE=6'])
make('rgb32', 5, gdal.GDT_Byte, 4, ['BLOCKYSIZE=5'])
make('gray8_tiles_lzw', 2, gdal.GDT_Byte, 1, ['COMPRESS=LZW', 'TILED=YES', 'BLOCKXSIZE=32', 'BLOCKYSIZE=16'])
make('pal8', 8, gdal.GDT_Byte, 1, ['BLOCKYSIZE=9'])
make('bw1', 1, gdal.GDT_Byte, 1, ['BLOCKYSIZE=10'])
make('bw1_tiles', 1, gdal.GDT_Byte, 1, ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'])
make('gray16', 3, gdal.GDT_UInt16, 1, [])
make('rgb48', 6, gdal.GDT_UInt16, 3, ['PHOTOMETRIC=RGB'])
# A slightly rotated grid: only the linear path can draw it.
a = np.radians(3.0)
make('rgb_rotated', 4, gdal.GDT_Byte, 3, [],
     (OX, PIX * np.cos(a), PIX * np.sin(a), OY, PIX * np.sin(a), -PIX * np.cos(a)))
# Near the eastern edge of UTM zone 37, shown on a zone 38 map.
east = (800000.0, 20.0, 0.0, 6000000.0, 0.0, -20.0)
make('rgb_utm37', 4, gdal.GDT_Byte, 3, ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'], east)


def case(name, raster, map_epsg, x0, y0, zoom):
    path, model = rasters[raster]
    ref = f'{out}/{name}.ref'
    warped = f'{out}/{name}.warp.tif'
    te = [x0, y0 - TH / zoom, x0 + TW / zoom, y0]
    cmd = ['gdalwarp', '-q', '--config', 'CPL_LOG', '/dev/null', '-overwrite', '-r', 'near', '-et', '0', '-dstalpha', '-nosrcalpha',
           '-te'] + [repr(v) for v in te] + ['-ts', str(TW), str(TH)]
    if map_epsg:
        cmd += ['-t_srs', f'EPSG:{map_epsg}']
    subprocess.run(cmd + [path, warped], check=True)
    d = gdal.Open(warped).ReadAsArray()
    rgb = colours(path, model, d)
    alpha = np.where(d[-1] > 0, 255, 0)
    np.stack([rgb[0], rgb[1], rgb[2], alpha], -1).astype(np.uint8).tofile(ref)
    print(name, path, model, map_epsg, repr(x0), repr(y0), repr(zoom), TW, TH, ref)


# The raster's top-left corner at device (7.3, 5.6) for each zoom: 1:1, 4 times and 1:2.5.
for raster in ['rgb_tiles', 'rgb_lzw', 'rgb32', 'gray8_tiles_lzw', 'pal8', 'bw1', 'bw1_tiles', 'gray16', 'rgb48']:
    for label, z in [('1to1', 1.0), ('x4', 4.0), ('1to2.5', 0.4)]:
        zoom = z / PIX
        x0, y0 = OX - 7.3 / zoom, OY + 5.6 / zoom
        case(f'{raster}_{label}_same', raster, 32637, x0, y0, zoom)
        case(f'{raster}_{label}_nocs', raster, 0, x0, y0, zoom)
# Far right and bottom: the raster's last columns and rows on the window's edges.
zoom = 1.0 / PIX
case('rgb_tiles_edges', 'rgb_tiles', 32637, OX + (W - 40.5) * PIX, OY - (H - 30.5) * PIX, zoom)
for label, z in [('1to1', 1.0), ('1to2.5', 0.4)]:
    zoom = z / PIX
    case(f'rgb_rotated_{label}', 'rgb_rotated', 0, OX - 9.1 / zoom, OY + 4.2 / zoom, zoom)

# The zone 37 raster on a zone 38 map, centred.
t = osr.CoordinateTransformation(osr.SpatialReference(srs(32637)), osr.SpatialReference(srs(32638)))
cx, cy, _ = t.TransformPoint(800000.0 + W * 10.0, 6000000.0 - H * 10.0)
zoom = 1.0 / 20.0
case('rgb_utm37_on_38', 'rgb_utm37', 32638, cx - TW / 2 / zoom, cy + TH / 2 / zoom, zoom)
