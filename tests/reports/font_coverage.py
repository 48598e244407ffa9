#!/usr/bin/env python3
"""Checks the embedded report fonts: the main font WOFF2 and variable (fvar), the symbol font WOFF2,
and their cmaps together holding every character (printable ASCII and everything from U+00A0 up) of
the given source files.

Usage: font_coverage.py <font.woff2> <symbols.woff2> <source file>...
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
symbols = TTFont(sys.argv[2])
if symbols.flavor != 'woff2':
    problems.append(f'symbol font flavor {symbols.flavor!r}, not woff2')
cmap = set(font.getBestCmap()) | set(symbols.getBestCmap())
wanted = set(chr(c) for c in range(0x20, 0x7f))
for path in sys.argv[3:]:
    with open(path, encoding='utf-8') as f:
        wanted.update(ch for ch in f.read() if ord(ch) >= 0xa0)
missing = sorted(ch for ch in wanted if ord(ch) not in cmap)
if missing:
    problems.append('missing characters: ' + ''.join(missing))
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
