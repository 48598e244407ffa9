// Shared rules of the page's charts.

/**
 * Colours of a chart's series, one per platform or crawler, in order: ten hues that stay apart from each
 * other in hue and lightness on the light and the dark theme. A series past the tenth takes the first again.
 */
export const SERIES_COLOURS = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f', '#edc948', '#b07aa1', '#ff9da7', '#9c755f', '#bab0ac'];

export const seriesColour = (index: number): string => SERIES_COLOURS[index % SERIES_COLOURS.length];

/**
 * The upper end of a count axis given its highest value: a tenth above it, so the axis' rounded top tick
 * lies above the highest point and no line runs along the chart's top border.
 */
export const withHeadroom = (max: number): number => (Number.isFinite(max) && max > 0 ? max * 1.1 : 1);
