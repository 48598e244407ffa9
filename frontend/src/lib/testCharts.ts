// Chart boxes for tests: jsdom lays nothing out, so charts would draw nothing at all.
import { vi } from 'vitest';

/**
 * Every chart box measures width × height from now on, and a resize observer reports it once;
 * the returned function undoes it.
 */
export function layOutCharts(width: number, height: number): () => void {
  class ReportingObserver {
    constructor(private readonly cb: ResizeObserverCallback) {}
    observe(target: Element) {
      this.cb([{ target, contentRect: { width, height } } as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
    }
    unobserve() {}
    disconnect() {}
  }
  vi.stubGlobal('ResizeObserver', ReportingObserver);
  const w = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(width);
  const h = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(height);
  return () => {
    vi.unstubAllGlobals();
    w.mockRestore();
    h.mockRestore();
  };
}

/**
 * Where each tick label of a chart reaches, left and right, in the chart's pixels; a digit of an
 * 11 px label is taken as about 6.5 px wide.
 */
export function tickLabelSpans(chart: Element): { text: string; left: number; right: number }[] {
  return [...chart.querySelectorAll('.recharts-cartesian-axis-tick-value')].map((label) => {
    const text = label.textContent ?? '';
    const x = Number(label.getAttribute('x'));
    const width = text.length * 6.5;
    const anchor = label.getAttribute('text-anchor');
    const left = anchor === 'end' ? x - width : anchor === 'start' ? x : x - width / 2;
    return { text, left, right: left + width };
  });
}
