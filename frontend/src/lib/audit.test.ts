import { describe, expect, it } from 'vitest';
import {
  canReview,
  compareClass,
  deltaMark,
  fixList,
  missingScoresText,
  recheckSummary,
  recheckText,
  recommendedBaseline,
  reviewLength,
  reviewScore,
  scopePages,
  scoreTrend,
  splitScopePaths,
} from './audit';
import type { AuditCheck, AuditListItem } from '../api/types';

let clock = 1_000;
const audit = (url: string, score: number | null, over: Partial<AuditListItem> = {}): AuditListItem => ({
  id: `a${(clock += 10)}`,
  url,
  isCompetitor: false,
  score,
  hasAi: false,
  createdAt: clock,
  ...over,
});

describe('the re-check summary', () => {
  const own = 'https://brand.example';
  it.each([
    ['two own audits of one address', [audit(own, 71.6), audit(own, 64.4)], { newScore: 72, oldScore: 64, diff: 8 }],
    ['rounded scores decide, not raw ones', [audit(own, 70.4), audit(own, 69.6)], { newScore: 70, oldScore: 70, diff: 0 }],
    ['a lower score', [audit(own, 50), audit(own, 61.5)], { newScore: 50, oldScore: 62, diff: -12 }],
    ['an audit without a score counts as 0', [audit(own, null), audit(own, 3)], { newScore: 0, oldScore: 3, diff: -3 }],
  ])('%s', (_, list, want) => {
    expect(recheckSummary(list)).toMatchObject(want);
  });

  it.each([
    ['only one audit', [audit(own, 80)]],
    ['the newest is a competitor audit', [audit(own, 80, { isCompetitor: true }), audit(own, 70)]],
    ['the older is a competitor audit', [audit(own, 80), audit(own, 70, { isCompetitor: true })]],
    ['two competitor audits of one address', [audit(own, 80, { isCompetitor: true }), audit(own, 70, { isCompetitor: true })]],
    ['different addresses', [audit(own, 80), audit('https://other.example', 70)]],
  ])('does not appear when %s', (_, list) => {
    expect(recheckSummary(list)).toBeNull();
  });

  it('reads as the page shows it', () => {
    const r = recheckSummary([audit(own, 71.6), audit(own, 64.4)])!;
    expect(recheckText(r)).toBe('整改复查：本次 72 分，上次64 分');
    expect([deltaMark(8), deltaMark(-3), deltaMark(0, '（持平）'), deltaMark(0)]).toEqual(['▲ +8', '▼ -3', '（持平）', '持平']);
  });
});

describe('the recommended baseline of a comparison', () => {
  it('is the newest older audit of the same address, never a newer one', () => {
    const x1 = audit('x', 1);
    const c1 = audit('c', 2);
    const x2 = audit('x', 3);
    const x3 = audit('x', 4);
    const list = [x3, x2, c1, x1];
    expect(recommendedBaseline(list, x3)).toBe(x2.id);
    expect(recommendedBaseline(list, x2)).toBe(x1.id);
    expect(recommendedBaseline(list, x1)).toBeNull();
    expect(recommendedBaseline(list, c1)).toBeNull();
  });
});

describe('comparison classes', () => {
  it.each([
    ['fail', 'pass', 'fixed'],
    ['warn', 'pass', 'fixed'],
    [null, 'pass', 'fixed'],
    ['pass', 'warn', 'new'],
    ['pass', 'fail', 'new'],
    ['pass', null, 'new'],
    ['fail', 'warn', 'still'],
    ['warn', 'warn', 'still'],
    ['pass', 'pass', 'kept'],
  ])('%s → %s is %s', (base, now, want) => {
    expect(compareClass(base, now)).toBe(want);
  });
});

describe('crawl scope fields', () => {
  it.each([
    ['/blog，/faq,/news', ['/blog', '/faq', '/news']],
    [' /a ， , /b ,', ['/a', '/b']],
    ['', []],
    ['，,，', []],
  ])('%j splits to %j', (text, want) => {
    expect(splitScopePaths(text)).toEqual(want);
  });

  it.each([
    ['6', 30, 6],
    ['0', 30, 1],
    ['-4', 30, 1],
    ['45', 30, 30],
    ['7.9', 30, 7],
    ['abc', 30, 6],
    ['', 4, 4],
  ])('pages %j with cap %d is %d', (input, cap, want) => {
    expect(scopePages(input, cap)).toBe(want);
  });
});

describe('the content review threshold', () => {
  it.each([
    ['a'.repeat(99), 99, false],
    ['a'.repeat(100), 100, true],
    [`  ${'字'.repeat(99)}\n\n`, 99, false],
    ['字'.repeat(100), 100, true],
    // Characters outside the basic plane count once, not as two UTF-16 units.
    ['😀'.repeat(99), 99, false],
    ['😀'.repeat(50) + 'b'.repeat(50), 100, true],
  ])('a text of %#: %d characters, enabled %s', (text, n, ok) => {
    expect(reviewLength(text)).toBe(n);
    expect(canReview(text)).toBe(ok);
  });
});

describe('a review score as the model wrote it', () => {
  it.each([
    [81, 81],
    [0, 0],
    [72.5, 72.5],
    [' 85 ', 85],
    [undefined, null],
    [null, null],
    ['高', null],
    ['', null],
    [Number.NaN, null],
    [true, null],
    [{ value: 80 }, null],
  ])('%j reads as %j', (value, score) => {
    expect(reviewScore(value)).toBe(score);
  });

  it('names the missing scores in one line, and says nothing when none is missing', () => {
    expect(missingScoresText([])).toBe('');
    expect(missingScoresText(['总分', '问答适配'])).toBe('⚠ 解析模型这次没有给出可用的分数（总分、问答适配），以「—」显示；可再点「分析可引用性」重试');
  });
});

describe('the fix list and the trend', () => {
  const check = (id: string, status: string): AuditCheck => ({ id, group: 'g', title: id, status, detail: 'd', fix: 'f', weight: 1 });
  it('puts failed checks before warned ones and leaves passed ones out', () => {
    const list = [check('1', 'warn'), check('2', 'pass'), check('3', 'fail'), check('4', 'warn'), check('5', 'fail')];
    expect(fixList(list).map((c) => c.id)).toEqual(['3', '5', '1', '4']);
    expect(fixList(null)).toEqual([]);
  });

  it('draws one line per address, oldest point first, competitors by host', () => {
    const list = [
      audit('https://brand.example', 80),
      audit('https://rival.example/path', 60, { isCompetitor: true }),
      audit('https://brand.example', 70),
    ].reverse();
    const lines = scoreTrend(list);
    expect(lines.map((l) => l.label)).toEqual(['本项目官网', '竞品 · rival.example']);
    expect(lines[0].points.map((p) => p.score)).toEqual([80, 70]);
  });
});
