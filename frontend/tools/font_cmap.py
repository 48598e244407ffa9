#!/usr/bin/env python3
"""Prints, as a JSON list of code points, the characters a font draws: one font file, or with
--package the whole sliced font package, limited to the characters of --chars."""
import argparse
import json
import os

from fontTools.ttLib import TTFont

from subset_font import parse_ranges, slice_file


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--font', help='a font file')
    ap.add_argument('--package', help='folder of the sliced font package')
    ap.add_argument('--chars', help='UTF-8 file of the characters to look up in the package')
    args = ap.parse_args()
    if args.font:
        print(json.dumps(sorted(TTFont(args.font).getBestCmap() or {})))
        return
    with open(args.chars, encoding='utf-8') as f:
        wanted = {ord(c) for c in f.read()}
    with open(os.path.join(args.package, 'unicode.json'), encoding='utf-8') as f:
        slices = {k: parse_ranges(v) for k, v in json.load(f).items()}
    drawn = set()
    for key, cps in slices.items():
        need = (wanted & cps) - drawn
        if need:
            cmap = TTFont(os.path.join(args.package, 'files', slice_file(key))).getBestCmap() or {}
            drawn |= need & set(cmap)
    print(json.dumps(sorted(drawn)))


if __name__ == '__main__':
    main()
