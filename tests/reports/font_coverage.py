#!/usr/bin/env python3
"""Checks the embedded report font: WOFF2, variable (fvar), and a cmap holding every character
(printable ASCII and everything from U+00A0 up) of the given texts files.

Usage: font_coverage.py <font.woff2> <texts file>...

The sliced Noto Sans SC package has no Greek slice, so the Δ of a table header ("提及率 Δ") cannot
be in the subset; that one character falls back to the next font of the stack.
"""
import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
problems = []
if font.flavor != 'woff2':
    problems.append(f'flavor {font.flavor!r}, not woff2')
if 'fvar' not in font:
    problems.append('no fvar table')
else:
    axes = {a.axisTag: (a.minValue, a.maxValue) for a in font['fvar'].axes}
    if axes.get('wght') != (100, 900):
        problems.append(f'weight axis {axes.get("wght")}')
cmap = font.getBestCmap()
wanted = set(chr(c) for c in range(0x20, 0x7f))
for path in sys.argv[2:]:
    with open(path, encoding='utf-8') as f:
        wanted.update(ch for ch in f.read() if ord(ch) >= 0xa0)
NOT_IN_PACKAGE = {'Δ'}
missing = sorted(ch for ch in wanted - NOT_IN_PACKAGE if ord(ch) not in cmap)
if missing:
    problems.append('missing characters: ' + ''.join(missing))
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
