#!/usr/bin/env python3
"""Builds the application's variable font from the sliced Noto Sans SC package.

The npm package ships one variable WOFF2 file per Unicode slice. We subset every
slice that holds a needed character and merge the pieces into one font: all
slices come from the same source font, so a glyph name means the same outline in
each of them and the variation data can be copied glyph by glyph.
"""
import argparse
import json
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable


def parse_ranges(text):
    cps = set()
    for item in text.split(','):
        item = item.strip()
        if not item.upper().startswith('U+'):
            continue
        item = item[2:]
        if "-" in item:
            lo, hi = item.split('-')
            cps.update(range(int(lo, 16), int(hi, 16) + 1))
        else:
            cps.add(int(item, 16))
    return cps


def slice_file(key):
    name = key.strip('[]')
    return f'noto-sans-sc-{name}-wght-normal.woff2'


def common_chinese():
    # GB 2312 level 1: rows 0xB0-0xD7, the last row ending at 0xF9.
    chars = set()
    for hi in range(0xB0, 0xD8):
        for lo in range(0xA1, 0xFF):
            if hi == 0xD7 and lo > 0xF9:
                break
            chars.add(ord(bytes([hi, lo]).decode('gb2312')))
    return chars


def subset_slice(path, unicodes):
    font = TTFont(path)
    options = subset.Options()
    options.layout_features = ['*']
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.glyph_names = True
    options.notdef_outline = True
    options.hinting = False
    options.drop_tables += ['HVAR']
    sub = subset.Subsetter(options)
    sub.populate(unicodes=sorted(unicodes))
    sub.subset(font)
    font.flavor = None
    return font


def merge_into(base, other):
    order = base.getGlyphOrder()
    known = set(order)
    glyf, hmtx = base['glyf'], base['hmtx']
    gvar = base['gvar'] if 'gvar' in base else None
    vmtx = base['vmtx'] if 'vmtx' in base and 'vmtx' in other else None
    for name in other.getGlyphOrder():
        if name in known:
            continue
        glyph = other['glyf'][name]
        glyph.expand(other['glyf'])
        glyf.glyphs[name] = glyph
        hmtx.metrics[name] = other['hmtx'].metrics[name]
        if vmtx is not None and name in other['vmtx'].metrics:
            vmtx.metrics[name] = other['vmtx'].metrics[name]
        if gvar is not None and 'gvar' in other:
            gvar.variations[name] = other['gvar'].variations.get(name, [])
        order.append(name)
        known.add(name)
    base.setGlyphOrder(order)
    glyf.glyphOrder = order


def rebuild_cmap(font, mapping):
    bmp = {cp: g for cp, g in mapping.items() if cp <= 0xFFFF}
    tables = []
    for platform, encoding in ((0, 3), (3, 1)):
        t = CmapSubtable.newSubtable(4)
        t.platformID, t.platEncID, t.language, t.cmap = platform, encoding, 0, dict(bmp)
        tables.append(t)
    if len(bmp) != len(mapping):
        for platform, encoding in ((0, 4), (3, 10)):
            t = CmapSubtable.newSubtable(12)
            t.platformID, t.platEncID, t.language, t.cmap = platform, encoding, 0, dict(mapping)
            tables.append(t)
    cmap = newTable('cmap')
    cmap.tableVersion = 0
    cmap.tables = tables
    font['cmap'] = cmap


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--package', required=True, help='folder of the sliced font package')
    ap.add_argument('--chars', required=True, help='UTF-8 file with every character to cover')
    ap.add_argument('--common-chinese', action='store_true',
                    help='also cover the 3755 common characters (GB 2312 level 1)')
    ap.add_argument('--out', required=True)
    args = ap.parse_args()

    with open(args.chars, encoding='utf-8') as f:
        wanted = {ord(c) for c in f.read()}
    if args.common_chinese:
        wanted |= common_chinese()
    with open(os.path.join(args.package, 'unicode.json'), encoding='utf-8') as f:
        slices = {k: parse_ranges(v) for k, v in json.load(f).items()}

    # The Latin slice goes first so that its kerning is the one kept.
    keys = sorted(slices, key=lambda k: (k != 'latin', k))
    base, mapping = None, {}
    for key in keys:
        need = wanted & slices[key]
        need -= set(mapping)
        if not need:
            continue
        font = subset_slice(os.path.join(args.package, 'files', slice_file(key)), need)
        # A slice may hold none of the wanted glyphs after all (its range is wider than its glyph set).
        mapping.update({cp: g for cp, g in (font.getBestCmap() or {}).items() if cp in need})
        if base is None:
            base = font
        else:
            merge_into(base, font)
    if base is None:
        sys.exit('subset_font: no character of the list is in the font')
    rebuild_cmap(base, mapping)
    if 'HVAR' in base:
        del base['HVAR']
    base.flavor = 'woff2'
    tmp = args.out + '.tmp'
    base.save(tmp)
    os.replace(tmp, args.out)
    print(f'subset_font: {len(mapping)} characters, {len(base.getGlyphOrder())} glyphs, '
          f'{os.path.getsize(args.out)} bytes')


if __name__ == '__main__':
    main()
