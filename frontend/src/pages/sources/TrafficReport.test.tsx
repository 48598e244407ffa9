import { cleanup, render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import type { TrafficAnalysis } from '../../api/types';
import { layOutCharts, tickLabelSpans } from '../../lib/testCharts';
import { createTestTransport } from '../../lib/testTransport';
import { TrafficReport } from './TrafficReport';

let undoLayout: (() => void) | undefined;
beforeAll(() => {
  undoLayout = layOutCharts(800, 220);
});

afterAll(() => undoLayout?.());

afterEach(() => {
  cleanup();
  setTransport(null);
});

// Two crawlers over three days (stacked 100, 40, 13 a day) in a site of about 5,000 requests a day.
const ANALYSIS: TrafficAnalysis = {
  importId: 'i1',
  fileName: 'access.log',
  totalLines: 15_000,
  parsedLines: 15_000,
  crawlerHits: 153,
  referrerHits: 0,
  firstTs: 1_760_000_000,
  lastTs: 1_760_200_000,
  createdAt: 1_760_300_000,
  bots: [
    { bot: 'GPTBot', cn: 'GPTBot', vendor: 'OpenAI', hits: 100 },
    { bot: 'Bytespider', cn: '字节跳动', vendor: '字节跳动', hits: 53 },
  ],
  botDaily: [
    { day: '2025-10-09', bot: 'GPTBot', hits: 61 },
    { day: '2025-10-09', bot: 'Bytespider', hits: 39 },
    { day: '2025-10-10', bot: 'GPTBot', hits: 30 },
    { day: '2025-10-10', bot: 'Bytespider', hits: 10 },
    { day: '2025-10-11', bot: 'GPTBot', hits: 9 },
    { day: '2025-10-11', bot: 'Bytespider', hits: 4 },
  ],
  topBotPaths: [],
  referrers: [],
  refDaily: [],
  topLandings: [],
  extras: {
    botStatus: { '200': 140, '404': 10 },
    allStatus: {},
    botHours: Array.from({ length: 24 }, (_, h) => (h === 3 ? 97 : h)),
    topDirs: [],
    allDays: [
      { day: '2025-10-09', hits: 5_000 },
      { day: '2025-10-10', hits: 4_600 },
      { day: '2025-10-11', hits: 5_400 },
    ],
  },
};

const chartOf = (title: string) => screen.getByText(title).closest('section') as HTMLElement;

const tickValues = (axis: Element) =>
  [...axis.querySelectorAll('.recharts-cartesian-axis-tick-value')].map((t) => {
    const text = t.textContent ?? '';
    return text.endsWith('k') ? Number(text.slice(0, -1)) * 1000 : Number(text);
  });

describe('traffic report charts', () => {
  it('draws both lines of "AI 爬虫 vs 全站请求" on one count axis', async () => {
    setTransport(createTestTransport({ get_traffic_analysis: () => ANALYSIS }));
    render(<TrafficReport importId="i1" imports={[]} onClose={() => undefined} />);
    await screen.findByText('AI 爬虫 vs 全站请求');
    const chart = chartOf('AI 爬虫 vs 全站请求');
    const axes = chart.querySelectorAll('.recharts-yAxis');
    expect(axes).toHaveLength(1);
    const ticks = tickValues(chart.querySelector('.recharts-yAxis-tick-labels') as Element);
    expect(Math.max(...ticks)).toBeGreaterThan(5_400);
  });

  it('ends every bar below the top tick of its axis', async () => {
    setTransport(createTestTransport({ get_traffic_analysis: () => ANALYSIS }));
    render(<TrafficReport importId="i1" imports={[]} onClose={() => undefined} />);
    await screen.findByText('爬虫来访按日趋势');
    const highest = [
      { title: '爬虫来访按日趋势', axis: '.recharts-yAxis-tick-labels', peak: 100 },
      { title: '爬虫活跃时段（24 小时）', axis: '.recharts-yAxis-tick-labels', peak: 97 },
      { title: '爬虫命中状态码', axis: '.recharts-yAxis-tick-labels', peak: 140 },
      { title: 'AI 爬虫来访（按平台）', axis: '.recharts-xAxis-tick-labels', peak: 100 },
      { title: '按厂商归类', axis: '.recharts-xAxis-tick-labels', peak: 100 },
    ];
    for (const { title, axis, peak } of highest) {
      const ticks = tickValues(chartOf(title).querySelector(axis) as Element);
      expect(Math.max(...ticks), title).toBeGreaterThan(peak);
    }
  });

  it('keeps every axis label inside its chart, the last one of a count axis too', async () => {
    setTransport(createTestTransport({ get_traffic_analysis: () => ANALYSIS }));
    render(<TrafficReport importId="i1" imports={[]} onClose={() => undefined} />);
    await screen.findByText('爬虫来访按日趋势');
    const titles = ['AI 爬虫 vs 全站请求', '爬虫来访按日趋势', 'AI 爬虫来访（按平台）', '按厂商归类', '爬虫活跃时段（24 小时）', '爬虫命中状态码'];
    for (const title of titles) {
      const spans = tickLabelSpans(chartOf(title));
      expect(spans.length, title).toBeGreaterThan(0);
      for (const { text, left, right } of spans) {
        expect(left, `${title}: ${text}`).toBeGreaterThanOrEqual(0);
        expect(right, `${title}: ${text}`).toBeLessThanOrEqual(800);
      }
    }
  });
});
