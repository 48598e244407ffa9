// Shared rules of the page's charts.

/**
 * Colours of a chart's series, one per platform or crawler, in order: ten hues that stay apart from each
 * other in hue and lightness on the light and the dark theme. A series past the tenth takes the first again.
 */
export const SERIES_COLOURS = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f', '#edc948', '#b07aa1', '#ff9da7', '#9c755f', '#bab0ac'];

export const seriesColour = (index: number): string => SERIES_COLOURS[index % SERIES_COLOURS.length];

/**
 * A count axis for a highest value: round ticks from 0 (steps of 1, 2, 2.5 or 5 times a power of ten,
 * whole numbers) whose top lies at least a twentieth above the highest value, so no line runs along the chart's
 * top border and no tick reads as a long decimal.
 */
export function countAxis(max: number): { top: number; ticks: number[] } {
  const high = Number.isFinite(max) && max > 0 ? max : 0;
  if (high === 0) return { top: 1, ticks: [0, 1] };
  const target = high * 1.05;
  const rough = target / 5;
  const power = 10 ** Math.floor(Math.log10(rough));
  // 2.5 only where it gives whole numbers (25, 250, …).
  const factors = power >= 10 ? [1, 2, 2.5, 5, 10] : [1, 2, 5, 10];
  const step = Math.max(1, factors.map((m) => m * power).find((s) => s >= rough) ?? 10 * power);
  const top = Math.ceil(target / step) * step;
  const ticks: number[] = [];
  for (let v = 0; v <= top; v += step) ticks.push(v);
  return { top, ticks };
}

// Width of one character of an 11 px axis label, generously.
const LABEL_CHAR_PX = 7.5;

/** Room for a vertical axis' tick labels in pixels, at an 11 px font: the longest label and a margin. */
export function tickLabelWidth(labels: string[]): number {
  const longest = Math.max(1, ...labels.map((l) => l.length));
  return Math.ceil(longest * LABEL_CHAR_PX) + 14;
}

/**
 * Room right of the plot for the last label of a horizontal axis: it is centred on the plot's edge, and
 * without this its right half falls outside the chart and is cut off.
 */
export function edgeLabelRoom(label: string): number {
  return Math.ceil((label.length * LABEL_CHAR_PX) / 2) + 2;
}
