#!/usr/bin/env python3
"""Writes the reference conversions used by tests/model/ProjectionTest.cpp, computed with PROJ (cct).

Each <name>.txt holds lines "x y z X Y Z": a point of the source system in map axis order
(easting or longitude first, degrees for geographic systems) and PROJ's result in the target system.
Run from anywhere: python3 make_fixtures.py
"""
import os
import random
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
DEG_IN = "+step +proj=unitconvert +xy_in=deg +xy_out=rad"
DEG_OUT = "+step +proj=unitconvert +xy_in=rad +xy_out=deg"
# SK-42 to WGS-84, position-vector Helmert with the engine's parameters.
HELMERT = ("+step +proj=helmert +x=23.57 +y=-140.95 +z=-79.8 +rx=0 +ry=0.35 +rz=0.79 +s=-0.22 "
           "+convention=position_vector")
GK7 = "+proj=tmerc +lat_0=0 +lon_0=39 +k=1 +x_0=7500000 +y_0=0 +ellps=krass"
GK32 = "+proj=tmerc +lat_0=0 +lon_0=-171 +k=1 +x_0=32500000 +y_0=0 +ellps=krass"
UTM37 = "+proj=utm +zone=37 +ellps=WGS84"
UTM10 = "+proj=utm +zone=10 +ellps=WGS84"
TMW39 = "+proj=tmerc +lat_0=0 +lon_0=39 +k=1 +x_0=500000 +y_0=0 +ellps=WGS84"
SPHERE = "+proj=merc +a=6378137 +b=6378137"
GEOK_TO_GEOW = f"+step +proj=cart +ellps=krass {HELMERT} +step +inv +proj=cart +ellps=WGS84"


def pipeline(*steps):
    return "+proj=pipeline " + " ".join(steps)


PAIRS = {
    # name: (pipeline, input generator)
    "geoK_gk7": (pipeline(DEG_IN, "+step " + GK7), "zone39"),
    "geoW_utm37": (pipeline(DEG_IN, "+step " + UTM37), "zone39"),
    "geoW_tmW39": (pipeline(DEG_IN, "+step " + TMW39), "zone39"),
    "geoW_utm10": (pipeline(DEG_IN, "+step " + UTM10), "zoneM123"),
    "geoK_gk32": (pipeline(DEG_IN, "+step " + GK32), "zoneM171"),
    "geoW_sm": (pipeline(DEG_IN, "+step " + SPHERE), "world"),
    "geoK_cartK": (pipeline(DEG_IN, "+step +proj=cart +ellps=krass"), "heights"),
    "geoK_geoW": (pipeline(DEG_IN, GEOK_TO_GEOW, DEG_OUT), "russia"),
    "geoK_sm": (pipeline(DEG_IN, GEOK_TO_GEOW, "+step " + SPHERE), "russia"),
    "gk7_utm37": (pipeline("+step +inv " + GK7, "+step +proj=cart +ellps=krass", HELMERT,
                           "+step +inv +proj=cart +ellps=WGS84", "+step " + UTM37), "gk7"),
}


def inputs(kind, rnd):
    pts = []
    if kind.startswith("zone"):
        lon0 = {"zone39": 39, "zoneM123": -123, "zoneM171": -171}[kind]
        for lat in (0.5, 30, 45, 55.75, 62, 70, 80):
            for dl in (-3, -1.5, 0, 1.25, 2.999):
                pts.append((lon0 + dl, lat, 0))
        for _ in range(10):
            pts.append((lon0 + rnd.uniform(-3, 3), rnd.uniform(-80, 84), 0))
    elif kind == "world":
        for _ in range(30):
            pts.append((rnd.uniform(-180, 180), rnd.uniform(-85, 85), 0))
    elif kind == "heights":
        for _ in range(30):
            pts.append((rnd.uniform(-180, 180), rnd.uniform(-89.9, 89.9), rnd.uniform(-500, 9000)))
        pts += [(0, 0, 0), (90, 0, 0), (-90, 0, 100), (180, 0, 0), (37.6, 55.75, 150)]
    elif kind == "russia":
        for _ in range(30):
            pts.append((rnd.uniform(20, 180), rnd.uniform(40, 80), rnd.uniform(-100, 3000)))
    elif kind == "gk7":
        # Points of the zone itself: geographic points within 3 degrees of 39E, projected.
        geo = [(39 + rnd.uniform(-3, 3), rnd.uniform(35, 80), 0) for _ in range(30)]
        pts = run(pipeline(DEG_IN, "+step " + GK7), geo)
    return pts


def run(pipe, pts):
    text = "".join(f"{x!r} {y!r} {z!r} 0\n" for x, y, z in pts)
    out = subprocess.run(["cct", "-d", "12"] + pipe.split(), input=text, capture_output=True, text=True,
                         check=True).stdout
    rows = [line.split() for line in out.splitlines() if line.strip()]
    return [(float(r[0]), float(r[1]), float(r[2])) for r in rows]


EPSG_CODES = ([3785, 3857, 4284, 4326] + list(range(28404, 28433)) + list(range(28464, 28492)) +
              list(range(32601, 32661)))


def epsg_table():
    """epsg.txt: "code|PROJ string|name" as projinfo gives them."""
    with open(os.path.join(HERE, "epsg.txt"), "w") as f:
        for code in EPSG_CODES:
            proj = subprocess.run(["projinfo", f"EPSG:{code}", "-o", "PROJ", "--single-line", "-q"],
                                  capture_output=True, text=True, check=True).stdout.strip()
            wkt = subprocess.run(["projinfo", f"EPSG:{code}", "-o", "WKT2_2019", "-q"],
                                 capture_output=True, text=True, check=True).stdout
            name = re.match(r'\w+\["([^"]*)"', wkt).group(1)
            f.write(f"{code}|{proj}|{name}\n")


def main():
    epsg_table()
    rnd = random.Random(20240607)
    for name, (pipe, kind) in PAIRS.items():
        pts = inputs(kind, rnd)
        res = run(pipe, pts)
        assert len(res) == len(pts)
        with open(os.path.join(HERE, name + ".txt"), "w") as f:
            f.write(f"# {pipe}\n")
            for p, r in zip(pts, res):
                f.write("%.12f %.12f %.6f %.12f %.12f %.6f\n" % (p + r))


if __name__ == "__main__":
    main()
