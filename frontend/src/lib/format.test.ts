import { describe, expect, it } from 'vitest';
import { formatElapsed, formatMegabytes, formatMonthDayTime } from './format';

describe('formatElapsed', () => {
  it.each([
    [0, '0 秒'],
    [59.9, '59 秒'],
    [89, '89 秒'],
    [90, '1 分 30 秒'],
    [125, '2 分 5 秒'],
    [3600, '60 分 0 秒'],
    [-5, '0 秒'],
    [Number.NaN, '0 秒'],
  ])('%s seconds → %s', (s, text) => {
    expect(formatElapsed(s)).toBe(text);
  });
});

describe('formatMonthDayTime', () => {
  it('pads every field to two digits in local time', () => {
    const t = new Date(2026, 0, 5, 7, 8, 9).getTime() / 1000;
    expect(formatMonthDayTime(t)).toBe('01-05 07:08:09');
  });
});

describe('formatMegabytes', () => {
  it.each([
    [0, '0.0'],
    [1048576, '1.0'],
    [83_886_080 + 524_288, '80.5'],
  ])('%s bytes → %s MB', (b, mb) => {
    expect(formatMegabytes(b)).toBe(mb);
  });
});
