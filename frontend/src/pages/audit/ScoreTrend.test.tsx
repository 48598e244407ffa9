import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { layOutCharts, tickLabelSpans } from '../../lib/testCharts';
import { ScoreTrend } from './ScoreTrend';

let undoLayout: (() => void) | undefined;
beforeAll(() => {
  undoLayout = layOutCharts(800, 224);
});
afterAll(() => undoLayout?.());
afterEach(cleanup);

describe('audit score trend', () => {
  it('keeps the first and the last time inside the chart', async () => {
    const day = 86_400;
    const audits = [0, 3, 9].map((d, i) => ({
      id: `a${i}`,
      url: 'https://brew.example.cn',
      isCompetitor: false,
      score: 60 + i * 10,
      hasAi: false,
      createdAt: 1_765_000_000 + d * day,
    }));
    const { container } = render(<ScoreTrend audits={audits} />);
    await waitFor(() => expect(tickLabelSpans(container).length).toBeGreaterThan(2));
    for (const { text, left, right } of tickLabelSpans(container)) {
      expect(left, text).toBeGreaterThanOrEqual(0);
      expect(right, text).toBeLessThanOrEqual(800);
    }
    expect(screen.getByText('本项目官网')).toBeTruthy();
  });
});
