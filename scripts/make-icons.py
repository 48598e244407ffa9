#!/usr/bin/env python3
"""Draws the application icon (a white V with a dot on an indigo-to-sky rounded square) and writes
icons/<N>x<N>.png for the launcher and icons/icon.ico (PNG entries 32, 16, 24, 48, 64, 256) for the program.
Standard library only; run it again after changing the drawing."""
import math
import struct
import zlib
from pathlib import Path

TOP = (79, 70, 229)      # indigo
BOTTOM = (14, 165, 233)  # sky
SAMPLES = 4              # per axis, for anti-aliasing


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_rounded_square(x, y, inset=0.04, radius=0.2):
    lo, hi = inset + radius, 1 - inset - radius
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    return math.hypot(x - cx, y - cy) <= radius and inset <= x <= 1 - inset and inset <= y <= 1 - inset


def in_mark(x, y):
    stroke = 0.055
    if seg_dist(x, y, 0.27, 0.36, 0.5, 0.76) <= stroke or seg_dist(x, y, 0.73, 0.36, 0.5, 0.76) <= stroke:
        return True
    return math.hypot(x - 0.5, y - 0.31) <= 0.07


def render(size):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            bg = mark = 0
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = (i + (si + 0.5) / SAMPLES) / size
                    y = (j + (sj + 0.5) / SAMPLES) / size
                    if in_rounded_square(x, y):
                        bg += 1
                        if in_mark(x, y):
                            mark += 1
            n = SAMPLES * SAMPLES
            alpha = bg / n
            white = mark / bg if bg else 0.0
            t = j / max(size - 1, 1)
            base = [TOP[k] + (BOTTOM[k] - TOP[k]) * t for k in range(3)]
            rgb = [round(base[k] * (1 - white) + 255 * white) for k in range(3)]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return out + entries + blobs


def main():
    folder = Path(__file__).resolve().parent.parent / "icons"
    folder.mkdir(exist_ok=True)
    cache = {}
    for size in (16, 24, 32, 48, 64, 128, 256):
        cache[size] = png(size)
        (folder / f"{size}x{size}.png").write_bytes(cache[size])
    (folder / "icon.ico").write_bytes(ico([(s, cache[s]) for s in (32, 16, 24, 48, 64, 256)]))


if __name__ == "__main__":
    main()
