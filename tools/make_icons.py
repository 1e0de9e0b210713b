#!/usr/bin/python3
"""Draws the program's icon set (ui/icons/): a dark rounded tile with a rising
price line and an alert dot. Run by hand when the artwork changes; the PNG and
ICO files it writes are kept in the source tree."""

import math
import os
import struct
import sys
import zlib

BG = (17, 24, 39)
LINE = (34, 197, 94)
DOT = (245, 158, 11)
POINTS = [(0.18, 0.70), (0.36, 0.52), (0.50, 0.62), (0.68, 0.36), (0.80, 0.44)]


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def sample(x, y):
    """Colour and coverage of one point of the unit square."""
    r = 0.18
    cx, cy = min(max(x, r), 1 - r), min(max(y, r), 1 - r)
    if math.hypot(x - cx, y - cy) > r:
        return None
    colour = BG
    if math.hypot(x - 0.80, y - 0.26) < 0.085:
        colour = DOT
    for (ax, ay), (bx, by) in zip(POINTS, POINTS[1:]):
        if seg_dist(x, y, ax, ay, bx, by) < 0.045:
            colour = LINE
    return colour


def draw(size, ss=4):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sj in range(ss):
                for si in range(ss):
                    c = sample((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size)
                    if c:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            if hits:
                row += bytes(round(a / hits) for a in acc) + bytes([round(255 * hits / (ss * ss))])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "ui", "icons")
    os.makedirs(out, exist_ok=True)
    images = []
    for size in (32, 128, 256):
        data = png(size, draw(size, 4 if size < 256 else 2))
        with open(os.path.join(out, f"{size}x{size}.png"), "wb") as f:
            f.write(data)
        images.append((size, data))
    with open(os.path.join(out, "icon.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
