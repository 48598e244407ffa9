import { describe, expect, it } from 'vitest';
import {
  analysisLines,
  barWidths,
  calibreAgreement,
  diagnosisLines,
  factCheckView,
  isPortraitNote,
  matrixBand,
  portraitChangeLines,
  stabilityTone,
  variantQuestionRows,
  variantsInPool,
} from './analysisPanels';

describe('line rules', () => {
  it('diagnosis: dash and blank go, empty lines go, 【 lines are headings', () => {
    expect(diagnosisLines('【结论】\n- 提及率偏低\n\n  \n-不是列表\n- 【建议】\n<b>x</b>')).toEqual([
      { kind: 'heading', text: '【结论】' },
      { kind: 'bullet', text: '提及率偏低' },
      { kind: 'bullet', text: '-不是列表' },
      { kind: 'heading', text: '【建议】' },
      { kind: 'bullet', text: '<b>x</b>' },
    ]);
  });

  it('model analysis: ## headings, dash bullets, ** removed', () => {
    expect(analysisLines('## 总体\n**重点**：百科占比高\n- 多做 **问答**\n\n#不是标题')).toEqual([
      { kind: 'heading', text: '总体' },
      { kind: 'text', text: '重点：百科占比高' },
      { kind: 'bullet', text: '多做 问答' },
      { kind: 'text', text: '#不是标题' },
    ]);
  });
});

it.each([
  [0, 'lost'],
  [0.004, 'lost'],
  [0.01, 'weak'],
  [0.33, 'weak'],
  [0.334, 'weak'],
  [0.34, 'medium'],
  [0.66, 'medium'],
  [0.67, 'strong'],
  [1, 'strong'],
])('matrix band of %d is %s', (rate, band) => expect(matrixBand(rate)).toBe(band));

it('bars are scaled to the largest and at least 2 % wide', () => {
  expect(barWidths([0.5, 0.25, 0, 0.001])).toEqual([100, 50, 2, 2]);
  expect(barWidths([0, 0])).toEqual([2, 2]);
});

it.each([
  [0.9, 'good'],
  [0.895, 'good'],
  [0.7, 'fair'],
  [0.69, 'poor'],
])('stability %d is %s', (pct, tone) => expect(stabilityTone(pct)).toBe(tone));

describe('calibre agreement', () => {
  const card = { id: 'kimi', name: 'Kimi', tier: 'T1', calibrated: true, mentionAgreementPct: 88, calibreNote: '' };
  it.each([
    ['parser tier', { ...card, tier: 'Parser' }, [], '不适用'],
    ['own latest check first', card, [
      { provider: 'kimi', agreementPct: 50, createdAt: 1 },
      { provider: 'kimi', agreementPct: 75, createdAt: 2 },
      { provider: 'qwen', agreementPct: 10, createdAt: 3 },
    ], '75%（你的抽检）'],
    ['official figure', card, [], '88%（官方实测）'],
    ['not calibrated', { ...card, calibrated: false }, [], '未校准'],
  ])('%s', (_n, c, runs, text) => expect(calibreAgreement(c, runs)).toBe(text));
});

it('tells plain notes from failures', () => {
  expect(isPortraitNote('还没有探测数据——先跑一轮探测再分析')).toBe(true);
  expect(isPortraitNote('需要配置解析模型 key（设置页）后才能分析品牌画像')).toBe(true);
  expect(isPortraitNote('解析模型无响应')).toBe(false);
});

it('marks variants already in the pool', () => {
  expect(variantsInPool(['A 好吗', 'B'], [' A 好吗 ', 'C'])).toEqual([true, false]);
});

it('lists portrait changes and the misconception delta', () => {
  expect(
    portraitChangeLines({
      changes: [
        { dimension: '价格', from: '负面', to: '正面', direction: 'up' },
        { dimension: '服务', from: '正面', to: '中性', direction: 'down' },
      ],
      misconceptionsDelta: -2,
    }),
  ).toEqual(['↑ 价格 负面 → 正面', '↓ 服务 正面 → 中性', '错误认知 -2 条']);
  expect(portraitChangeLines({ changes: [], misconceptionsDelta: 1 })).toEqual(['错误认知 +1 条']);
  expect(portraitChangeLines(null)).toEqual([]);
});

it('turns the platform verdicts into one row per question', () => {
  const rows = variantQuestionRows([
    { platform: 'Kimi', agreed: false, details: [{ question: '原文', mentioned: true }, { question: '变体一', mentioned: false }] },
    { platform: '通义', agreed: true, details: [{ question: '原文', mentioned: true }, { question: '变体一', mentioned: true }] },
  ]);
  expect(rows).toEqual([
    { question: '原文', agreed: true, platforms: [{ platform: 'Kimi', mentioned: true }, { platform: '通义', mentioned: true }] },
    { question: '变体一', agreed: false, platforms: [{ platform: 'Kimi', mentioned: false }, { platform: '通义', mentioned: true }] },
  ]);
  expect(variantQuestionRows([])).toEqual([]);
});

describe('fact-check answer', () => {
  it('reads any shape of discrepancies as a list of text rows, evidence before claim', () => {
    const cases: [unknown, string[]][] = [
      [{ discrepancies: null }, []],
      [{ discrepancies: { claim: 'x' } }, []],
      [{ discrepancies: 'none' }, []],
      [null, []],
      [
        { discrepancies: [null, 3, { claim: '' }, { claim: '成立于 2010 年', evidence: '2010 年成立' }, { claim: { a: 1 }, evidence: 'e' }, { claim: 'c' }] },
        ['2010 年成立', 'e', 'c'],
      ],
    ];
    for (const [raw, said] of cases) expect(factCheckView(raw).discrepancies.map((d) => d.said)).toEqual(said);
    expect(factCheckView({ discrepancies: [], correctCount: '3', totalAnswers: 4 })).toMatchObject({ correctCount: 0, totalAnswers: 4 });
  });
});
