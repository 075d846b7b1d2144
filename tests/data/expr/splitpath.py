#!/usr/bin/env python3
"""Model of the Windows path splitter (_wsplitpath_s with room for a 2-character drive and
255 characters of folder, name and extension). Reads one path per line (JSON strings) from
standard input and prints, per path, a JSON list: drive, dir, name, ext."""
import json
import sys

LIMIT_DRIVE = 2
LIMIT_PART = 255


def split(path):
    zero = path.find("\0")
    if zero >= 0:
        path = path[:zero]
    drive = ""
    rest = path
    if len(path) >= 2 and path[1] == ":":
        drive, rest = path[:2], path[2:]
    last_slash = 0
    dot = -1
    for i, c in enumerate(rest):
        if c in "\\/":
            last_slash = i + 1
        elif c == ".":
            dot = i
    folder = rest[:last_slash]
    if dot >= last_slash:
        name, ext = rest[last_slash:dot], rest[dot:]
    else:
        name, ext = rest[last_slash:], ""
    if len(drive) > LIMIT_DRIVE or max(len(folder), len(name), len(ext)) > LIMIT_PART:
        return ["", "", "", ""]
    return [drive, folder, name, ext]


for line in sys.stdin:
    line = line.strip()
    if line:
        print(json.dumps(split(json.loads(line))))
