#!/usr/bin/env python3
"""Builds the application's symbol font: the characters of a list that the main font lacks (check and
cross marks, arrows, the hourglass, the bulb, Greek letters), cut from Symbola and renamed VLTR-Symbols
so that a PDF or a browser never mistakes it for a copy installed on the machine."""
import argparse
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY = 'VLTR-Symbols'


def rename(font):
    # Family, full name and PostScript name; the rights notice, licence and author stay as they are.
    for record in font['name'].names:
        if record.nameID in (1, 3, 4, 6, 16):
            record.string = FAMILY
        elif record.nameID == 2:
            record.string = 'Regular'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--font', required=True, help='the Symbola font file')
    ap.add_argument('--chars', required=True, help='UTF-8 file with every character to cover')
    ap.add_argument('--besides', required=True, help='the main font: characters it draws are left out')
    ap.add_argument('--out', required=True)
    args = ap.parse_args()

    with open(args.chars, encoding='utf-8') as f:
        wanted = {ord(c) for c in f.read() if ord(c) > 0x7e}
    drawn = set(TTFont(args.besides).getBestCmap() or {})
    font = TTFont(args.font)
    have = set(font.getBestCmap() or {})
    need = sorted((wanted - drawn) & have)
    if not need:
        sys.exit('subset_symbols: the main font draws every character of the list')
    options = subset.Options()
    options.layout_features = ['*']
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.notdef_outline = True
    options.hinting = False
    options.drop_tables += ['FFTM', 'DSIG']
    sub = subset.Subsetter(options)
    sub.populate(unicodes=need)
    sub.subset(font)
    rename(font)
    font.flavor = 'woff2'
    tmp = args.out + '.tmp'
    font.save(tmp)
    os.replace(tmp, args.out)
    print(f'subset_symbols: {len(need)} characters, {os.path.getsize(args.out)} bytes')


if __name__ == '__main__':
    main()
