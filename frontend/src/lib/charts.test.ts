import { describe, expect, it } from 'vitest';
import { countAxis, seriesColour, tickLabelWidth } from './charts';
import { formatK } from './sources';

/** CIE L*a*b* of an sRGB colour written "#rrggbb" (D65 white). */
function lab(hex: string): [number, number, number] {
  const [r, g, b] = [1, 3, 5]
    .map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  const x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const f = (t: number) => (t > 216 / 24389 ? Math.cbrt(t) : ((24389 / 27) * t + 16) / 116);
  return [116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))];
}

const difference = (a: string, b: string) => Math.hypot(...lab(a).map((v, i) => v - lab(b)[i]));

describe('series colours', () => {
  it('keep eight series apart: every two of the first eight differ clearly (ΔE above 25)', () => {
    const eight = Array.from({ length: 8 }, (_, i) => seriesColour(i));
    for (const [i, a] of eight.entries()) {
      for (const b of eight.slice(i + 1)) expect(difference(a, b), `${a} / ${b}`).toBeGreaterThan(25);
    }
  });
});

describe('count axis', () => {
  it.each([
    [0, { top: 1, ticks: [0, 1] }],
    [Number.NaN, { top: 1, ticks: [0, 1] }],
    [1, { top: 2, ticks: [0, 1, 2] }],
    [3, { top: 4, ticks: [0, 1, 2, 3, 4] }],
    [85, { top: 100, ticks: [0, 20, 40, 60, 80, 100] }],
    [100, { top: 125, ticks: [0, 25, 50, 75, 100, 125] }],
    [1234, { top: 1500, ticks: [0, 500, 1000, 1500] }],
  ])('%s reads on round whole ticks above it', (max, axis) => {
    expect(countAxis(max)).toEqual(axis);
  });

  it('never shows a long decimal and always clears the highest point', () => {
    for (const max of [7, 13, 85, 93.5, 999, 1234, 48_761, 2_000_000]) {
      const axis = countAxis(max);
      expect(axis.top).toBeGreaterThanOrEqual(max * 1.05);
      expect(axis.ticks.at(-1)).toBe(axis.top);
      for (const label of axis.ticks.map(formatK)) expect(label).toMatch(/^\d+(\.\d)?k?$/);
    }
  });

  it('leaves room for the longest tick label', () => {
    expect(tickLabelWidth(['0', '1.5k', '12.5k'])).toBeGreaterThan(tickLabelWidth(['0', '5']));
    expect(tickLabelWidth([])).toBeGreaterThan(0);
  });
});
