import { describe, expect, it } from 'vitest';
import type { StatsRow } from '../api/types';
import {
  aspectScores,
  deltaText,
  formatMetric,
  metricDelta,
  monitoredDays,
  noCandidateMessage,
  probeDuration,
  probeSummary,
  trendSeries,
  weightedMean,
} from './dashboard';
import { providerConfig as config } from './testFixtures';

const row = (over: Partial<StatsRow>): StatsRow => ({
  provider: 'kimi',
  mentionRate: 0,
  avgRank: null,
  sentiment: 0,
  firstRate: 0,
  top3Rate: 0,
  positiveRate: 0,
  samples: 0,
  ...over,
});

describe('probe duration estimate', () => {
  it.each([
    [20, 3, 60, 6, 12],
    [1, 1, 1, 1, 1],
    [3, 1, 3, 1, 1],
    [5, 5, 25, 3, 5],
    [7, 3, 21, 2, 4],
  ])('%s questions × %s samples → %s calls, %s–%s minutes', (q, s, calls, min, max) => {
    expect(probeDuration(q, s)).toEqual({ calls, min, max });
  });
});

describe('weighted means', () => {
  const rows = [
    row({ provider: 'a', mentionRate: 0.5, avgRank: 2, samples: 30 }),
    row({ provider: 'b', mentionRate: 0.25, avgRank: 4, samples: 10 }),
    row({ provider: 'c', mentionRate: 0, avgRank: null, samples: 20 }),
  ];

  it('weights rates by samples over every row', () => {
    expect(weightedMean(rows, 'mentionRate')).toBeCloseTo((0.5 * 30 + 0.25 * 10) / 60, 10);
  });

  it('weights the average rank by samples × mention rate over rows with a rank', () => {
    expect(weightedMean(rows, 'avgRank')).toBeCloseTo((2 * 15 + 4 * 2.5) / 17.5, 10);
  });

  it('gives no value without weight', () => {
    expect(weightedMean([], 'mentionRate')).toBeNull();
    expect(weightedMean([row({ mentionRate: 0, avgRank: 3, samples: 5 })], 'avgRank')).toBeNull();
    expect(weightedMean([row({ mentionRate: null, samples: 5 })], 'mentionRate')).toBeNull();
  });
});

describe('changes against the previous round', () => {
  it.each([
    ['mentionRate', 0.62, 0.5, '▲', '12%', true, '↑12%（上升）'],
    ['mentionRate', 0.5, 0.62, '▼', '12%', false, '↓12%（下降）'],
    ['avgRank', 2.1, 2.4, '▼', '0.3', true, '↓0.3（名次变好）'],
    ['avgRank', 2.4, 2.1, '▲', '0.3', false, '↑0.3（名次变差）'],
  ] as const)('%s %s vs %s', (key, cur, prev, arrow, amount, better, text) => {
    expect(metricDelta(key, cur, prev)).toEqual({ arrow, amount, better });
    expect(deltaText(key, cur, prev)).toBe(text);
  });

  it.each([
    [0.5005, 0.5],
    [0.5, 0.5],
    [0.5, null],
    [null, 0.5],
  ])('%s vs %s shows no change', (cur, prev) => {
    expect(metricDelta('mentionRate', cur, prev)).toBeNull();
    expect(deltaText('mentionRate', cur, prev)).toBe('（无上轮对比）');
  });

  it('shows a change just above the threshold', () => {
    expect(metricDelta('firstRate', 0.5006, 0.5)?.arrow).toBe('▲');
  });

  it.each([
    ['mentionRate', 0.456, '46%'],
    ['avgRank', 2.04, '2.0'],
    ['top3Rate', null, '—'],
  ] as const)('%s %s → %s', (key, v, text) => {
    expect(formatMetric(key, v)).toBe(text);
  });
});

describe('probe flow texts', () => {

  it.each([
    [[], '✗ 尚未配置平台 key（到「设置」页配置豆包/通义/Kimi/智谱/元宝/DeepSeek/文心一言）'],
    [[config({ hasKey: false })], '✗ 尚未配置平台 key（到「设置」页配置豆包/通义/Kimi/智谱/元宝/DeepSeek/文心一言）'],
    [[config({ paused: true }), config({ provider: 'qwen', paused: true }), config({ provider: 'ark', hasKey: false })], '✗ 全部 2 个平台都处于暂停状态（到「设置」页恢复探测）'],
    [[config({ hasKey: false, maskedKey: '', keyUnreadable: true }), config({ provider: 'ark', hasKey: false })], '✗ 已保存的平台 Key 无法读取，暂时无法探测（到「设置」页查看）'],
  ])('no candidate %#', (configs, text) => {
    expect(noCandidateMessage(configs)).toBe(text);
  });

  it('sums up a round per platform and hints at re-probing paused ones', () => {
    expect(
      probeSummary([
        { platform_id: 'kimi', status: 'completed', ok_calls: 3, est_cost: 0.0123 },
        { platform_id: 'qwen', status: 'paused_429', ok_calls: 1, est_cost: 0.004 },
        { platform_id: 'zz', status: 'odd', ok_calls: 0, est_cost: 0 },
      ]),
    ).toBe('✓ 探测结束：Kimi（完成，3 次 ¥0.012），通义（限流暂停，1 次 ¥0.004），zz（odd，0 次 ¥0.000）。暂停平台可在进度弹窗点「重新探测」补跑');
  });

  it.each([
    [
      'no call succeeded: a failure with the causes',
      [
        { platform_id: 'kimi', status: 'failed', ok_calls: 0, failed_calls: 3, est_cost: 0 },
        { platform_id: 'qwen', status: 'paused_fail', ok_calls: 0, failed_calls: 5, est_cost: 0 },
      ],
      { kimi: { lastError: '连接被拒绝' } },
      '✗ 探测失败：全部 8 次调用均未成功，未产生新数据：Kimi（失败，0 次，失败 3 次 ¥0.000），通义（连续失败暂停，0 次，失败 5 次 ¥0.000）。原因——Kimi：连接被拒绝；通义：未返回原因。暂停平台可在进度弹窗点「重新探测」补跑',
    ],
    [
      'some calls failed: a warning with the count',
      [
        { platform_id: 'kimi', status: 'completed', ok_calls: 2, failed_calls: 1, est_cost: 0.01 },
        { platform_id: 'qwen', status: 'completed', ok_calls: 3, failed_calls: 0, est_cost: 0.02 },
      ],
      { kimi: { lastError: 'HTTP 502' } },
      '⚠ 探测结束，1 次调用失败：Kimi（完成，2 次，失败 1 次 ¥0.010），通义（完成，3 次 ¥0.020）。原因——Kimi：HTTP 502',
    ],
  ])('%s', (_name, lines, rows, text) => {
    expect(probeSummary(lines, undefined, rows)).toBe(text);
  });

  it.each([
    [null, null],
    [1_800_000_000, 1],
    [1_800_000_000 - 86_400, 1],
    [1_800_000_000 - 86_401, 2],
  ])('first probe at %s → %s days monitored', (first, days) => {
    expect(monitoredDays(first, 1_800_000_000)).toBe(days);
  });
});

describe('charts', () => {
  it('scores aspects as positive plus half of unknown over all answers', () => {
    const scores = aspectScores([
      { price: 'positive', quality: 'unknown' },
      { price: 'negative', quality: 'unknown' },
      { price: 'unknown', quality: 'positive' },
      { price: 'neutral' },
    ]);
    expect(scores.map((s) => [s.label, s.score, s.total])).toEqual([
      ['价格', 38, 4],
      ['质量', 67, 3],
    ]);
    expect(aspectScores([])).toEqual([]);
  });

  it('builds one point per day with the weighted overall line', () => {
    const { points, providers } = trendSeries(
      [
        row({ date: '2026-01-02', provider: 'qwen', mentionRate: 0.2, avgRank: 3, samples: 10 }),
        row({ date: '2026-01-01', provider: 'kimi', mentionRate: 0.5, avgRank: 1, samples: 10 }),
        row({ date: '2026-01-02', provider: 'kimi', mentionRate: 0.8, avgRank: 2, samples: 30 }),
      ],
      'mentionRate',
    );
    expect(providers).toEqual(['kimi', 'qwen']);
    expect(points).toEqual([
      { date: '2026-01-01', overall: 50, kimi: 50, qwen: null },
      { date: '2026-01-02', overall: 65, kimi: 80, qwen: 20 },
    ]);
    const ranks = trendSeries(
      [
        row({ date: '2026-01-02', provider: 'qwen', mentionRate: 0.2, avgRank: 3, samples: 10 }),
        row({ date: '2026-01-02', provider: 'kimi', mentionRate: 0.8, avgRank: 2, samples: 30 }),
      ],
      'avgRank',
    );
    expect(ranks.points[0].overall).toBe(2.1);
  });
});
