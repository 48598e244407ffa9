#!/usr/bin/env python3
"""Writes numbers.tsv: how the report number writers must print each double.

Run once by hand; the table is committed. Columns: the double (repr), with 0 decimals, with 1
decimal (format(x, '.Nf'): exact value, ties to even), the shortest round-trip text in plain notation
(repr without exponent), and the value rounded with halves away from zero, then written the same way.
"""
from decimal import Decimal, ROUND_HALF_UP, localcontext
import os

VALUES = [
    0.0, 0.5, 1.5, 2.5, 3.5, 12.5, 13.5, -2.5, -0.5, 0.125, 0.25, 0.35, 0.05, 0.15,
    0.374 * 100, 0.456 * 100, 0.46 * 100, 0.004 * 100, 0.1 + 0.2, 1e-05, 1.5e-07, 1e21, 1e22, 123456789.125,
    204.66666666666666, 376.99111843077515, 301.59289474462014, 87.6, 99.95, 0.45999999999999996,
    46 / 10 * 0.1, 628 / 19, 776 / 7 * 3 + 48, 2 / 3, 59.5, 60.5, -59.5, 1 / 1000 * 264, 999 / 1000 * 264,
    0.275 * 100, 12.345, 1.25, 1.35, 2.675, 5e-324, 1.7976931348623157e308, -1e-05, 4294967295.5,
]


def plain(x):
    text = format(Decimal(repr(x)), 'f')
    if '.' in text:
        text = text.rstrip('0').rstrip('.')
    return '0' if text in ('-0', '') else text


def half_away(x):
    with localcontext() as ctx:
        ctx.prec = 400
        q = Decimal(x).quantize(Decimal(1), rounding=ROUND_HALF_UP)
    return plain(float(q))


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'numbers.tsv'), 'w', encoding='utf-8') as out:
    out.write('# x\twith 0 decimals\twith 1 decimal\tcoordinate\trounded\n')
    for x in VALUES:
        out.write('\t'.join([repr(x), format(x, '.0f'), format(x, '.1f'), plain(x), half_away(x)]) + '\n')
