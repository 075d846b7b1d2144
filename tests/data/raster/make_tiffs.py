#!/usr/bin/python3
"""Writes TIFF files with GDAL and, beside each NAME.tif, NAME.rgb: the colours a reader must
give, 4 bytes per pixel (red, green, blue, fourth), rows from the top, as GDAL reads the file.

usage: make_tiffs.py FOLDER  -> prints one line per file: NAME MODEL STREAMTYPE WIDTH HEIGHT
"""
import sys
import numpy as np
from osgeo import gdal

W, H = 150, 70
rng = np.random.default_rng(7)
out = sys.argv[1]


def write(name, bands, dtype, opts, arrays, table=None):
    h, w = arrays[0].shape
    ds = gdal.GetDriverByName('GTiff').Create(f'{out}/{name}.tif', w, h, bands, dtype, opts)
    for i, a in enumerate(arrays):
        ds.GetRasterBand(i + 1).WriteArray(a)
        if table is not None:
            ds.GetRasterBand(1).SetRasterColorTable(table)
    ds = None


def expect(name, rgba):
    rgba.astype(np.uint8).tofile(f'{out}/{name}.rgb')


def rescale(v):
    # The 16-bit window of the defaults: (v - 1) * 255 / 65534, clamped.
    lv = (v.astype(np.int64) - 1) * 255 // 65534
    lv = np.where(v.astype(np.int64) - 1 < 0, 0, lv)
    return np.clip(lv, 0, 255)


def back(name):
    return gdal.Open(f'{out}/{name}.tif').ReadAsArray()


cases = []
rgb = [rng.integers(0, 256, (H, W), dtype=np.uint8) for _ in range(3)]
for name, opts, st in [
    ('rgb_strip_none_le', ['BLOCKYSIZE=7'], 1),
    ('rgb_strip_none_be', ['ENDIANNESS=BIG', 'BLOCKYSIZE=9'], 1),
    ('rgb_tile_none_be', ['ENDIANNESS=BIG', 'TILED=YES', 'BLOCKXSIZE=32', 'BLOCKYSIZE=16'], 1),
    ('rgb_strip_lzw', ['COMPRESS=LZW', 'BLOCKYSIZE=5'], 1),
    ('rgb_tile_lzw_p2_be', ['COMPRESS=LZW', 'PREDICTOR=2', 'ENDIANNESS=BIG', 'TILED=YES',
                            'BLOCKXSIZE=48', 'BLOCKYSIZE=32'], 3),
]:
    write(name, 3, gdal.GDT_Byte, opts, rgb)
    a = back(name)
    expect(name, np.stack([a[0], a[1], a[2], np.zeros_like(a[0])], -1))
    cases.append((name, 4, st))

rgba = rgb + [rng.integers(0, 256, (H, W), dtype=np.uint8)]
for name, opts, st in [
    ('rgba_strip_lzw_p2', ['COMPRESS=LZW', 'PREDICTOR=2', 'ALPHA=YES', 'BLOCKYSIZE=11'], 4),
    ('rgba_tile_none', ['ALPHA=YES', 'TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'], 1),
]:
    write(name, 4, gdal.GDT_Byte, opts, rgba)
    a = back(name)
    expect(name, np.stack([a[0], a[1], a[2], a[3]], -1))
    cases.append((name, 5, st))

gray = rng.integers(0, 256, (H, W), dtype=np.uint8)
for name, opts, st in [
    ('gray8_strip_none', ['BLOCKYSIZE=3'], 1),
    ('gray8_tile_lzw_p2_be', ['COMPRESS=LZW', 'PREDICTOR=2', 'ENDIANNESS=BIG', 'TILED=YES',
                              'BLOCKXSIZE=32', 'BLOCKYSIZE=32'], 2),
]:
    write(name, 1, gdal.GDT_Byte, opts, [gray])
    a = back(name)
    expect(name, np.stack([a, a, a, np.zeros_like(a)], -1))
    cases.append((name, 2, st))

# WhiteIsZero grey: the stored values, shown as 255 - v.
for name, opts, st in [('gray8_white_none', ['PHOTOMETRIC=MINISWHITE'], 1),
                       ('gray8_white_lzw', ['PHOTOMETRIC=MINISWHITE', 'COMPRESS=LZW'], 1)]:
    write(name, 1, gdal.GDT_Byte, opts, [gray])
    a = 255 - gray.astype(np.int32)
    expect(name, np.stack([a, a, a, np.zeros_like(a)], -1))
    cases.append((name, 8, st))

g16 = rng.integers(0, 65536, (H, W), dtype=np.uint16)
g16[0, 0:4] = [0, 1, 32768, 65535]
for name, opts in [('gray16_strip_none_le', []),
                   ('gray16_tile_none_be', ['ENDIANNESS=BIG', 'TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=32'])]:
    write(name, 1, gdal.GDT_UInt16, opts, [g16])
    v = rescale(back(name))
    expect(name, np.stack([v, v, v, np.zeros_like(v)], -1))
    cases.append((name, 3, 1))

c16 = [rng.integers(0, 65536, (H, W), dtype=np.uint16) for _ in range(3)]
for name, opts in [('rgb48_pixel_none_be', ['ENDIANNESS=BIG', 'PHOTOMETRIC=RGB']),
                   ('rgb48_band_none', ['INTERLEAVE=BAND', 'PHOTOMETRIC=RGB', 'BLOCKYSIZE=13'])]:
    write(name, 3, gdal.GDT_UInt16, opts, c16)
    a = back(name)
    expect(name, np.stack([rescale(a[0]), rescale(a[1]), rescale(a[2]), np.zeros((H, W), np.int64)], -1))
    cases.append((name, 6, 1))

table = gdal.ColorTable()
for i in range(256):
    table.SetColorEntry(i, (int(rng.integers(0, 256)), int(rng.integers(0, 256)), int(rng.integers(0, 256)), 255))
idx = rng.integers(0, 256, (H, W), dtype=np.uint8)
for name, opts, st in [('pal8_strip_lzw', ['COMPRESS=LZW', 'BLOCKYSIZE=8'], 1),
                       ('pal8_tile_none_be', ['ENDIANNESS=BIG', 'TILED=YES', 'BLOCKXSIZE=32', 'BLOCKYSIZE=16'], 1)]:
    write(name, 1, gdal.GDT_Byte, opts, [idx], table)
    ds = gdal.Open(f'{out}/{name}.tif')
    ct = ds.GetRasterBand(1).GetColorTable()
    lut = np.array([ct.GetColorEntry(i)[:3] for i in range(ct.GetCount())], np.int64)
    a = ds.ReadAsArray()
    ds = None
    expect(name, np.concatenate([lut[a], np.zeros((H, W, 1), np.int64)], -1))
    cases.append((name, 8, st))

bits = rng.integers(0, 2, (H, W), dtype=np.uint8)
for name, opts, white in [('bw1_strip_none', ['NBITS=1', 'BLOCKYSIZE=10'], False),
                          ('bw1_strip_lzw_be', ['NBITS=1', 'COMPRESS=LZW', 'ENDIANNESS=BIG'], False),
                          ('bw1_tile_none', ['NBITS=1', 'TILED=YES', 'BLOCKXSIZE=32', 'BLOCKYSIZE=16'], False),
                          ('bw1_white_none', ['NBITS=1', 'PHOTOMETRIC=MINISWHITE'], True)]:
    write(name, 1, gdal.GDT_Byte, opts, [bits])
    a = back(name).astype(np.int64)
    # WhiteIsZero: a set bit is black.
    v = (1 - a) * 255 if white else a * 255
    expect(name, np.stack([v, v, v, np.zeros_like(v)], -1))
    cases.append((name, 1, 1))

for name, model, st in cases:
    print(name, model, st, W, H)

# One LZW strip of noise, 1024 x 256: many clear codes, and four cache slots of 64 KiB.
W, H = 1024, 256
big = rng.integers(0, 256, (H, W), dtype=np.uint8)
write('gray8_one_strip_lzw', 1, gdal.GDT_Byte, ['COMPRESS=LZW', f'BLOCKYSIZE={H}'], [big])
a = back('gray8_one_strip_lzw')
expect('gray8_one_strip_lzw', np.stack([a, a, a, np.zeros_like(a)], -1))
print('gray8_one_strip_lzw', 2, 1, W, H)
