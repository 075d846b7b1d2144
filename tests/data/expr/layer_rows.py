#!/usr/bin/env python3
"""The values that a few expressions must give on every live row of a layer that
tests/data/layers/make_layer.py writes (case "clean"), worked out from the writer's own value
rules. usage: layer_rows.py BASE  - prints one JSON object {uid: [values...]}; null stands for a
null value. The expressions, in order:
  Номер * 2 + Area
  StrUpper(Name) + "|" + Code
  _uid - 1000
  Area > 146 and StrFind(Name, "3") >= 0
  GetObjType(_obj)
  _text
  GetObjTypeStr(_obj) + ";" + round(Area, 0.5)"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'layers'))
import make_layer as ml  # noqa: E402


def g12(x):
    """C's %.12lg."""
    s = '%.12g' % x
    return s


def round_half_even(x):
    return float(round(x))  # python rounds halves to even


def values(uid):
    number = -uid * 3
    area = uid / 7.0
    name = ('Объект %d' % uid) if uid % 4 else ''
    code = ('K%d' % uid)[:6]
    k = uid % 5
    types = {0: 4, 1: 2, 2: 5, 3: 8, 4: 2}[k]
    kind = {4: 'Polygon', 2: 'Polyline', 5: 'Collection', 8: 'Text'}[types]
    return [
        g12(number * 2 + area),
        name.upper() + '|' + code,
        '%d' % (uid - 1000),
        '1' if area > 146 and '3' in name else '0',
        '%d' % types,
        'AB\r\nПривет' if k == 3 else None,
        kind + ';' + g12(round_half_even(area / 0.5) * 0.5),
    ]


def main():
    base = sys.argv[1]
    out = {}
    with open(base + '.expected', encoding='utf-8') as f:
        for line in f:
            if not line.strip() or line.startswith('#'):
                continue
            uid = int(line.split(' ', 1)[0])
            out[str(uid)] = values(uid)
    print(json.dumps(out, ensure_ascii=False))


main()
