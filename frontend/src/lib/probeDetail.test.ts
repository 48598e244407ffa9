import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  correctionPayload,
  correctionPrefill,
  cut,
  exportArgs,
  filterRows,
  highlightTerms,
  localMidnight,
  mentionCounts,
  mentionMarks,
  NO_FILTERS,
  questionHistory,
  shouldLoadMore,
  siteHost,
  splitHighlights,
  type DetailFilters,
} from './probeDetail';
import { detailRow } from './testFixtures';

// Local midnight depends on the zone: pin one without summer time.
const savedTz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
afterAll(() => {
  process.env.TZ = savedTz;
});

const row = detailRow;

describe('highlight terms', () => {
  const texts = (p: Parameters<typeof highlightTerms>[0]) => highlightTerms(p).map((t) => `${t.kind}:${t.text}`);
  it.each([
    ['three characters: no short form', { brandName: '极光云', aliases: [], competitors: [], website: '' }, ['brand:极光云']],
    [
      'four or more: the first three too',
      { brandName: '极光云盘', aliases: [], competitors: [], website: '' },
      ['brand:极光云盘', 'brand:极光云'],
    ],
    [
      'code points, not UTF-16 units',
      { brandName: '𠀀𠀁𠀂𠀃', aliases: [], competitors: [], website: '' },
      ['brand:𠀀𠀁𠀂𠀃', 'brand:𠀀𠀁𠀂'],
    ],
    [
      'aliases, competitors and the www-less host; trimmed, empties and repeats dropped',
      { brandName: ' Acme ', aliases: ['AC', '', ' AC ', 'Acm'], competitors: ['Bolt', ' ', 'Acme'], website: 'https://www.acme.cn/about' },
      ['brand:Acme', 'brand:AC', 'brand:Acm', 'competitor:Bolt', 'site:acme.cn'],
    ],
    ['nothing at all', { brandName: '  ', aliases: [], competitors: [], website: '' }, []],
  ])('%s', (_n, input, expected) => {
    expect(texts(input)).toEqual(expected);
  });

  it.each([
    ['https://www.acme.cn/x?y', 'acme.cn'],
    ['WWW.Acme.cn', 'Acme.cn'],
    ['acme.cn:8080/path', 'acme.cn'],
    ['shop.acme.cn', 'shop.acme.cn'],
    ['', ''],
  ])('site host of %j is %j', (url, host) => expect(siteHost(url)).toBe(host));
});

describe('highlight segments', () => {
  const terms = highlightTerms({ brandName: 'Acme', aliases: ['艾克米'], competitors: ['Bolt'], website: '' });

  it('keeps markup as plain text and prefers the longest term', () => {
    const segments = splitHighlights('Acme 胜过 Bolt <img src=x onerror=alert(1)> Acm', terms);
    expect(segments.map((p) => [p.text, p.term?.kind ?? null])).toEqual([
      ['Acme', 'brand'],
      [' 胜过 ', null],
      ['Bolt', 'competitor'],
      [' <img src=x onerror=alert(1)> ', null],
      ['Acm', 'brand'],
    ]);
    expect(segments.map((p) => p.text).join('')).toBe('Acme 胜过 Bolt <img src=x onerror=alert(1)> Acm');
    expect(mentionCounts(segments)).toEqual([
      { label: 'Acme', kind: 'brand', count: 2 },
      { label: 'Bolt', kind: 'competitor', count: 1 },
    ]);
  });

  it('places the marks by code points', () => {
    const segments = splitHighlights('𠀀𠀀Acme', terms);
    expect(mentionMarks(segments, 'Acme')).toEqual([{ hit: 0, pct: (2 / 6) * 100 }]);
  });
});

describe('filters', () => {
  // 2026-03-10 00:05 in Shanghai.
  const now = Date.UTC(2026, 2, 9, 16, 5) / 1000;
  const rows = [
    row({ snapshotId: 'a', createdAt: now - 60, provider: 'kimi', mentioned: true, sentiment: 'positive', question: 'Acme 好吗', group: 'g1' }),
    row({ snapshotId: 'b', createdAt: now - 10 * 60, provider: 'qwen', question: '哪家强' }),
    row({ snapshotId: 'c', createdAt: now - 3 * 86_400, provider: 'kimi', sentiment: 'negative' }),
    row({ snapshotId: 'd', createdAt: now - 10 * 86_400, mentioned: true }),
    row({ snapshotId: 'e', createdAt: now - 40 * 86_400 }),
  ];
  const ids = (f: Partial<DetailFilters>) => filterRows(rows, { ...NO_FILTERS, ...f }, now).map((r) => r.snapshotId).join('');

  it('has local midnight five minutes back', () => expect(localMidnight(now)).toBe(now - 300));

  it.each<[string, Partial<DetailFilters>, string]>([
    ['none', {}, 'abcde'],
    ['today since local midnight', { time: 'today' }, 'a'],
    ['7 days', { time: '7d' }, 'abc'],
    ['30 days', { time: '30d' }, 'abcd'],
    ['platform', { provider: 'kimi' }, 'acde'],
    ['mentioned only', { mentioned: 'yes' }, 'ad'],
    ['not mentioned only', { mentioned: 'no' }, 'bce'],
    ['sentiment', { sentiment: 'negative' }, 'c'],
    ['group', { group: 'g1' }, 'a'],
    ['question text', { query: ' 哪家 ' }, 'b'],
    ['combined', { provider: 'kimi', time: '7d', mentioned: 'no' }, 'c'],
  ])('%s', (_n, f, expected) => expect(ids(f)).toBe(expected));

  it('sends null for every absent filter in the export', () => {
    expect(exportArgs('p1', NO_FILTERS, now)).toEqual({
      projectId: 'p1',
      provider: null,
      sentiment: null,
      mentioned: null,
      group: null,
      query: null,
      sinceTs: null,
    });
    expect(exportArgs('p1', { ...NO_FILTERS, provider: 'kimi', mentioned: 'no', time: 'today', query: ' x ' }, now)).toMatchObject({
      provider: 'kimi',
      mentioned: 'no',
      query: 'x',
      sinceTs: now - 300,
    });
  });
});

describe('paging', () => {
  const box = (scrollTop: number) => ({ scrollTop, clientHeight: 500, scrollHeight: 2000 });
  it.each([
    ['full page, 120 px from the end', 300, box(1380), false, true],
    ['full page, 121 px from the end', 300, box(1379), false, false],
    ['short page at the very end', 299, box(1500), false, false],
    ['empty page', 0, box(1500), false, false],
    ['already loading', 300, box(1500), true, false],
  ])('%s', (_n, last, b, loading, expected) => expect(shouldLoadMore(last, b, loading)).toBe(expected));
});

describe('history of one question', () => {
  it('counts probes and mentions, takes the smallest rank and sorts newest first', () => {
    const rows = [
      row({ snapshotId: 'a', createdAt: 1, mentioned: true, rank: 3 }),
      row({ snapshotId: 'b', createdAt: 3, mentioned: true, rank: 2 }),
      row({ snapshotId: 'c', createdAt: 2, mentioned: false, rank: 1 }),
      row({ snapshotId: 'x', question: '别的', mentioned: true, rank: 1 }),
    ];
    const h = questionHistory(rows, '问题');
    expect(h.rows.map((r) => r.snapshotId)).toEqual(['b', 'c', 'a']);
    expect(h.figures).toEqual({ probes: 3, mentioned: 2, percent: 67, bestRank: 2 });
  });
  it('has no best rank without ranked mentions', () => {
    expect(questionHistory([row({ mentioned: true })], '问题').figures).toEqual({ probes: 1, mentioned: 1, percent: 100, bestRank: null });
  });
});

describe('correction', () => {
  it.each([
    ['empty rank', '', null],
    ['blank rank', '  ', null],
    ['a number', ' 2 ', 2],
    ['zero', '0', null],
    ['a fraction', '1.5', null],
  ])('%s sends rank %j', (_n, rank, expected) => {
    expect(correctionPayload('s1', { mentioned: true, rank, sentiment: 'negative', note: ' 解析漏了 ' })).toEqual({
      snapshotId: 's1',
      mentioned: true,
      rank: expected,
      sentiment: 'negative',
      note: '解析漏了',
    });
  });

  it('starts from an earlier correction, else from the parsed values', () => {
    expect(correctionPrefill(row({ mentioned: true, rank: 4, sentiment: 'positive' }))).toEqual({
      mentioned: true,
      rank: '4',
      sentiment: 'positive',
      note: '',
    });
    expect(
      correctionPrefill(
        row({ mentioned: true, rank: 4, manualOverride: { brand_mentioned: false, mention_rank: null, note: 'n', sentiment: 'negative' } }),
      ),
    ).toEqual({ mentioned: false, rank: '', sentiment: 'negative', note: 'n' });
    expect(correctionPrefill(row({ sentiment: '' })).sentiment).toBe('neutral');
  });
});

it('cuts by code points', () => {
  expect(cut('一二三', 3)).toBe('一二三');
  expect(cut('𠀀𠀀𠀀𠀀', 2)).toBe('𠀀𠀀…');
});
