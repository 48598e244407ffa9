import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { layOutCharts, tickLabelSpans } from '../../lib/testCharts';
import { projectMetrics } from '../../lib/testFixtures';
import { CalibreTab } from './CalibreTab';
import { CompetitionTab } from './CompetitionTab';
import { Diagnosis } from './Diagnosis';
import { Overview } from './Overview';
import { VariantProbe } from './VariantProbe';

function backend(handlers: Record<string, Handler>) {
  const t = createTestTransport(handlers);
  setTransport(t);
  return t;
}
const callsOf = (t: ReturnType<typeof backend>, name: string) => t.calls.filter((c) => c.name === name).map((c) => c.args);

afterEach(() => {
  cleanup();
  setTransport(null);
});

const METRICS = projectMetrics();

describe('answer consistency', { timeout: 30_000 }, () => {
  it('adds the ticked variants to the pool as brand questions without a group', async () => {
    let pool = [{ id: 'q1', question: '原问题', questionType: 'brand', enabled: true, group: 'general' }];
    const t = backend({
      list_questions: () => pool,
      prepare_variant_probe: () => ({ original: '原问题', variants: ['变体甲', '变体乙', '原问题'], platforms: ['Kimi'], totalQuestions: 4, estCost: 0.01 }),
      run_variant_probe: () => ({
        results: [
          { platform: 'Kimi', agreed: false, details: [{ question: '原文', mentioned: true }, { question: '变体甲', mentioned: false }] },
          { platform: '通义', agreed: true, details: [{ question: '原文', mentioned: true }, { question: '变体甲', mentioned: true }] },
        ],
        agreementPct: 50,
        agreedCount: 1,
        totalPlatforms: 2,
        totalQuestions: 4,
        cost: 0.012,
      }),
      add_question: ({ question }) => {
        pool = [...pool, { id: String(question), question: String(question), questionType: 'brand', enabled: true, group: 'general' }];
        return null;
      },
    });
    render(<VariantProbe projectId="p1" version={0} />);
    await screen.findByText('原问题', { selector: 'option' });
    fireEvent.change(screen.getByLabelText('选择问题'), { target: { value: '原问题' } });
    fireEvent.click(screen.getByRole('button', { name: '生成变体' }));
    expect(await screen.findByText('将探测 4 个问题（原文 + 3 个变体），平台：Kimi，预估 ¥0.010')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '确认并探测' }));
    expect(await screen.findByText('提及一致率（1 平台一致）')).toBeTruthy();
    const rows = within(screen.getByTestId('variant-rows')).getAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual(['原文 ✓ 一致Kimi ✓提及通义 ✓提及', '变体甲 ⚠ 不一致Kimi ✗未提及通义 ✓提及']);
    expect(screen.getByText('已在池中')).toBeTruthy();
    const boxes = screen.getAllByRole('checkbox');
    expect(boxes).toHaveLength(2);
    fireEvent.click(boxes[0]);
    fireEvent.click(screen.getByRole('button', { name: '加入问题池（1 个）' }));
    expect(await screen.findByText('✓ 已加入')).toBeTruthy();
    expect(callsOf(t, 'add_question')).toEqual([{ projectId: 'p1', question: '变体甲', questionType: 'brand', group: null }]);
  });
});

describe('competitor tab', { timeout: 30_000 }, () => {
  const handlers = (stats: unknown, portrait: Handler): Record<string, Handler> => ({
    get_brand_insights: portrait,
    get_competitor_stats: () => stats,
    get_question_matrix: () => ({ providers: ['kimi'], rows: [{ questionId: 'gone', question: '', cells: { kimi: { samples: 3, mentioned: 0, rate: 0, avgRank: null } }, total: { samples: 3, mentioned: 0, rate: 0 } }] }),
  });

  it.each([
    ['no competitors', { configured: false }, '还没有配置竞品'],
    ['no new probe since', { configured: true, samples: 0 }, '竞品对标将随下一轮探测生成数据'],
  ])('says so with %s', async (_n, stats, text) => {
    backend(handlers(stats, () => ({ insights: {}, trend: null, generatedAt: 1, samples: 6 })));
    render(<CompetitionTab projectId="p1" metrics={METRICS} version={0} />);
    expect(await within(await screen.findByTestId('competitor-board')).findByText(text)).toBeTruthy();
  });

  it('shows a missing parser as a plain note, a deleted question by name, and reloads on new data', async () => {
    const t = backend(
      handlers({ configured: false }, () => {
        throw '需要配置解析模型 key（设置页）后才能分析品牌画像';
      }),
    );
    const view = render(<CompetitionTab projectId="p1" metrics={METRICS} version={0} />);
    const note = await within(screen.getByTestId('portrait')).findByText('需要配置解析模型 key（设置页）后才能分析品牌画像');
    expect(note.textContent?.startsWith('✗')).toBe(false);
    const matrix = screen.getByTestId('question-matrix');
    expect(await within(matrix).findByText('(问题已删除)')).toBeTruthy();
    expect(within(matrix).getAllByRole('cell').map((c) => c.textContent)).toEqual(['0%', '0%']);
    view.rerender(<CompetitionTab projectId="p1" metrics={METRICS} version={1} />);
    await waitFor(() => expect(callsOf(t, 'get_competitor_stats')).toHaveLength(2));
    expect(callsOf(t, 'get_brand_insights')[0]).toEqual({ projectId: 'p1', force: null });
  });
});

describe('diagnosis', { timeout: 30_000 }, () => {
  it('shows a failed load in place with a retry rather than the never-generated note, and keeps a record it had', async () => {
    let stored: Handler = () => {
      throw '数据库暂时不可用';
    };
    backend({ get_diagnosis: (a) => stored(a) });
    const view = render(<Diagnosis projectId="p1" samples={6} version={0} />);
    const panel = await screen.findByTestId('diagnosis');
    await waitFor(() => expect(panel.textContent).toContain('✗ 数据库暂时不可用'));
    expect(panel.textContent).not.toContain('还没有生成过诊断');
    stored = () => ({ text: '【总览】\n- 提及率偏低', source: 'rule', generatedAt: 1, samples: 6 });
    fireEvent.click(within(panel).getByRole('button', { name: '重试' }));
    await within(panel).findByText('提及率偏低');
    expect(panel.textContent).not.toContain('✗');
    stored = () => {
      throw '数据库又不可用';
    };
    view.rerender(<Diagnosis projectId="p1" samples={6} version={1} />);
    await waitFor(() => expect(panel.textContent).toContain('✗ 数据库又不可用'));
    expect(within(panel).getByText('提及率偏低')).toBeTruthy();
  });

  it.each([
    ['a model record', { source: 'llm', provider: 'kimi' }, 'AI 解读 · Kimi', '由解析模型基于看板聚合指标生成（模型只见数字、不见原始回答，且禁止推算数字）。结论供参考，数字以各卡片为准。'],
    ['a rule record', { source: 'rule' }, '规则生成', '本地规则拼接的确定性结论。在「设置」页配置解析模型 key 后，可生成 AI 解读版本。'],
  ])('explains where %s comes from beside its label', async (_n, record, label, hint) => {
    backend({ get_diagnosis: () => ({ text: '【总览】\n- 提及率偏低', generatedAt: 1, samples: 6, ...record }) });
    render(<Diagnosis projectId="p1" samples={6} version={0} />);
    const badge = await screen.findByText(label);
    fireEvent.mouseEnter(badge.nextElementSibling!);
    expect((await screen.findByRole('tooltip')).textContent).toBe(hint);
  });
});

/** One platform's figures of one day, with only its mention rate set. */
const dayRow = (date: string, provider: string, mentionRate: number) => ({
  date,
  provider,
  samples: 3,
  mentionRate,
  firstRate: 0,
  top3Rate: 0,
  avgRank: null,
  positiveRate: 0,
  sentiment: 0,
});

describe('trend', { timeout: 30_000 }, () => {
  it('gives eight platforms eight colours and hides a line from the legend and shows it again', async () => {
    backend({ get_diagnosis: () => null, list_questions: () => [] });
    const providers = ['ark', 'deepseek', 'kimi', 'qwen', 'wenxin', 'yuanbao', 'zhipu', 'custom'];
    const byDay = providers.map((provider, i) => dayRow('2026-01-01', provider, i / 10));
    render(<Overview projectId="p1" metrics={{ ...METRICS, byDay }} version={0} />);
    const legend = await screen.findByRole('list', { name: /^趋势图例/ });
    const buttons = within(legend).getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['豆包', 'custom', 'DeepSeek', 'Kimi', '通义', '文心', '元宝', '智谱', '整体']);
    const colours = buttons.slice(0, 8).map((b) => b.querySelector('line')!.getAttribute('stroke'));
    expect(new Set(colours).size).toBe(8);

    const qwen = within(legend).getByRole('button', { name: '通义' });
    expect(qwen.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(qwen);
    expect(qwen.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(qwen);
    expect(qwen.getAttribute('aria-pressed')).toBe('true');
  });
});

describe('trend chart', { timeout: 30_000 }, () => {
  let undoLayout: (() => void) | undefined;
  beforeAll(() => {
    undoLayout = layOutCharts(800, 224);
  });
  afterAll(() => undoLayout?.());

  it('keeps the first and the last date inside the chart', async () => {
    backend({ get_diagnosis: () => null, list_questions: () => [] });
    const byDay = ['2026-12-16', '2026-12-17', '2026-12-18'].map((date, i) => dayRow(date, 'kimi', i / 4));
    render(<Overview projectId="p1" metrics={{ ...METRICS, byDay }} version={0} />);
    const chart = await screen.findByTestId('trend-chart');
    await waitFor(() => expect(tickLabelSpans(chart).map((s) => s.text)).toContain('2026-12-18'));
    for (const { text, left, right } of tickLabelSpans(chart)) {
      expect(left, text).toBeGreaterThanOrEqual(0);
      expect(right, text).toBeLessThanOrEqual(800);
    }
  });

  it('keeps the first and the last week of the citation trend inside the chart', async () => {
    backend({
      get_source_map: () => ({
        empty: false,
        totalCitations: 3,
        groups: [],
        topDomains: [],
        trend: ['2026-11-30', '2026-12-07', '2026-12-14'].map((week, i) => ({ week, own: i, comps: { 竞品甲: 2 - i } })),
      }),
      top_cited_urls: () => ({ items: [], uniqueUrls: 0, totalRefs: 0, citedTotal: 0 }),
    });
    render(<CalibreTab projectId="p1" metrics={METRICS} version={0} />);
    const chart = await screen.findByTestId('source-trend');
    await waitFor(() => expect(tickLabelSpans(chart).map((s) => s.text)).toContain('2026-12-14'));
    for (const { text, left, right } of tickLabelSpans(chart)) {
      expect(left, text).toBeGreaterThanOrEqual(0);
      expect(right, text).toBeLessThanOrEqual(800);
    }
  });
});
