#!/usr/bin/env python3
"""Writes catalog_points.txt for tests/model/ProjectionCatalogTest.cpp, computed with PROJ (cs2cs).

Each line "N LON LAT X Y": entry N of the standard catalog in tree order (1-60 the UTM zones on
WGS-84, 61-120 the Gauss-Kruger zones on Krasovsky), a WGS 84 point in degrees and PROJ's
easting and northing of it in that entry's system. The Krasovsky datum is the engine's: SK-42 to
WGS-84 as a position-vector Helmert change.
Run from anywhere: python3 make_catalog_fixture.py
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
TOWGS84 = "+towgs84=23.57,-140.95,-79.8,0,0.35,0.79,-0.22"


def utm(zone):
    meridian = 6 * zone + 177
    if meridian > 360:
        meridian -= 360
    return f"+proj=tmerc +lat_0=0 +lon_0={meridian} +k=0.9996 +x_0=500000 +y_0=0 +ellps=WGS84 +units=m"


def gk(zone):
    return (f"+proj=tmerc +lat_0=0 +lon_0={6 * zone - 3} +k=1 +x_0={zone * 1000000 + 500000} +y_0=0 "
            f"+ellps=krass {TOWGS84} +units=m")


# (entry number, definition, points near the zone's meridian)
CASES = [
    (1, utm(1), [(-177.5, 10.0), (-179.9, -45.25), (-174.1, 60.0)]),
    (31, utm(31), [(3.0, 0.5), (1.2, 48.85), (5.9, -33.3)]),
    (37, utm(37), [(37.6173, 55.7558), (39.5, 44.0), (36.4, -5.0)]),
    (60, utm(60), [(177.0, 65.0), (179.5, -40.0)]),
    (61, gk(1), [(3.0, 52.0), (1.5, 60.0)]),
    (67, gk(7), [(39.0, 55.0), (37.6173, 55.7558), (41.9, 70.1)]),
    (90, gk(30), [(177.0, 64.0), (175.2, 68.3)]),
]


def main():
    lines = []
    for number, definition, points in CASES:
        text = "".join(f"{lon!r} {lat!r}\n" for lon, lat in points)
        out = subprocess.run(["cs2cs", "-f", "%.6f", "+proj=longlat", "+datum=WGS84", "+to"] + definition.split(),
                             input=text, capture_output=True, text=True, check=True).stdout
        for (lon, lat), row in zip(points, out.splitlines()):
            x, y = row.split()[:2]
            lines.append(f"{number} {lon!r} {lat!r} {x} {y}\n")
    with open(os.path.join(HERE, "catalog_points.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
