import { describe, expect, it } from 'vitest';
import { messageTone } from './message';
import {
  ALL_FILTER,
  answerCounts,
  authorityByDomain,
  authorityOf,
  brandHitList,
  crawlerSharePct,
  crawlerVsAll,
  countedAnswers,
  filterRegistry,
  formatK,
  formatSpan,
  importMessage,
  isLogFileName,
  ownerLabel,
  panelLogFiles,
  recommendedLogs,
  referrerBarPct,
  registryBrands,
  registryCategories,
  registryCounter,
  registryItems,
  siteArchives,
  stackedDaily,
  vendorTotals,
  windowSince,
  type PanelLogFile,
  type RegistryFilter,
} from './sources';

describe('time window lower bound', () => {
  // 2026-03-10 15:30:00.600 local time.
  const now = new Date(2026, 2, 10, 15, 30, 0, 600).getTime();
  const midnight = new Date(2026, 2, 10).getTime() / 1000;
  it.each([
    ['all', null],
    ['today', midnight],
    ['7d', Math.round(now / 1000) - 604_800],
    ['30d', Math.round(now / 1000) - 2_592_000],
  ] as const)('%s → %s', (w, expected) => {
    const since = windowSince(w, now);
    expect(since).toBe(expected);
    if (since !== null) expect(Number.isInteger(since)).toBe(true);
  });
});

const answer = {
  empty: false,
  totalUrls: 4,
  items: [
    { url: 'https://brand.example/a', domain: 'brand.example', category: '官网', owner: 'own', competitorName: null, count: 5, providers: ['ark'], firstSeen: 1, lastSeen: 2, brandHits: { own: 3 } },
    { url: 'https://rival.example/x', domain: 'rival.example', category: '官网', owner: 'competitor', competitorName: 'Rival', count: 4, providers: ['kimi', 'qwen'], firstSeen: 1, lastSeen: 3, brandHits: { Rival: 2, own: 1 } },
    { url: 'https://zhihu.example/q/1', domain: 'zhihu.example', category: '问答社区', owner: 'third', competitorName: null, count: 2, providers: [], firstSeen: 2, lastSeen: 2, brandHits: {} },
    { url: 'https://news.example/Story', domain: 'news.example', category: '新闻媒体', owner: 'third', competitorName: null, count: 1, providers: [], firstSeen: 2, lastSeen: 2, brandHits: { Other: 1 } },
  ],
};
const items = registryItems(answer);

describe('registry filters', () => {
  it.each<[Partial<RegistryFilter>, string[]]>([
    [{}, ['brand.example', 'rival.example', 'zhihu.example', 'news.example']],
    [{ owner: 'own' }, ['brand.example']],
    [{ owner: 'third' }, ['zhihu.example', 'news.example']],
    [{ category: '官网' }, ['brand.example', 'rival.example']],
    [{ brand: 'own' }, ['brand.example', 'rival.example']],
    [{ brand: 'Rival' }, ['rival.example']],
    [{ search: 'STORY' }, ['news.example']],
    [{ search: ' zhihu ' }, ['zhihu.example']],
    [{ owner: 'third', brand: 'own' }, []],
  ])('%o', (f, domains) => {
    expect(filterRegistry(items, { ...ALL_FILTER, ...f }).map((i) => i.domain)).toEqual(domains);
  });

  it('offers the categories and competitor brands present', () => {
    expect(registryCategories(items)).toEqual(['官网', '问答社区', '新闻媒体']);
    expect(registryBrands(items)).toEqual(['Rival', 'Other']);
  });

  it.each([
    [4, 4, false, '共 4 个 URL'],
    [4, 1, true, '共 4 个 URL，筛选出 1'],
  ])('counter %s/%s', (total, shown, filtered, text) => {
    expect(registryCounter(total, shown, filtered)).toBe(text);
  });

  it.each([null, 'nope', { items: 'x' }, { items: [{ domain: 'no-url' }] }])('reads %o as no items', (a) => {
    expect(registryItems(a)).toEqual([]);
  });
});

describe('registry labels', () => {
  it.each([
    ['own', null, '我的官网'],
    ['competitor', 'Rival', '竞品·Rival'],
    ['third', null, '第三方'],
  ])('owner %s', (owner, name, label) => {
    expect(ownerLabel({ owner, competitorName: name })).toBe(label);
  });

  it.each([
    [{}, []],
    [{ B: 1, own: 1, A: 4 }, ['own', 'A', 'B']],
    [{ B: 2, A: 2 }, ['B', 'A']],
  ])('brand hits %o', (hits, order) => {
    expect(brandHitList(hits).map((h) => h.key)).toEqual(order);
  });

  it('labels authority by domain and keeps the reason', () => {
    const map = authorityByDomain({
      scores: [
        { domain: 'www.gov.example', authority: 'high', reason: '政府' },
        { domain: 'blog.example', authority: 'low' },
        { domain: 'odd.example', authority: 'unknown' },
        'junk',
      ],
    });
    expect(authorityOf(map, 'gov.example')).toEqual({ label: '权威', reason: '政府' });
    expect(authorityOf(map, 'blog.example')).toEqual({ label: '低质', reason: '' });
    expect(authorityOf(map, 'odd.example')).toBeUndefined();
    expect(authorityByDomain(null).size).toBe(0);
  });
});

describe('calibration answers', () => {
  it.each([
    ['', false],
    ['   ', false],
    ['abc', false],
    [' abc ', false],
    ['不提及', false],
    ['abcd', true],
    ['没有提到', true],
    ['😀😀😀', false],
    ['😀😀😀😀', true],
  ])('%j counts: %s', (text, counts) => {
    expect(answerCounts(text)).toBe(counts);
  });

  it('counts the given answers', () => {
    expect(countedAnswers(['abc', '', '提到了品牌', '  四个字符  '])).toBe(2);
  });
});

describe('traffic formats', () => {
  it.each([
    ['/tmp/access.log', true],
    ['C:\\logs\\site.TXT', true],
    ['access.log.gz', true],
    ['access.log.1', false],
    ['access.log.zip', false],
    ['notes', false],
  ])('drop name %s → %s', (name, ok) => {
    expect(isLogFileName(name)).toBe(ok);
  });

  it.each([
    [30 * 3600, '30.0 小时'],
    [50 * 3600, '2.1 天'],
    [0.01 * 3600, '0.1 小时'],
    [0, '0.1 小时'],
    [47.9 * 3600, '47.9 小时'],
    [48 * 3600, '2.0 天'],
  ])('span %s s → %s', (s, text) => {
    expect(formatSpan(s)).toBe(text);
  });

  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1k'],
    [1500, '1.5k'],
    [12_340, '12.3k'],
  ])('%s → %s', (n, text) => {
    expect(formatK(n)).toBe(text);
  });
});

describe('import answers', () => {
  const counts = { parsedLines: 3, crawlerHits: 1, referrerHits: 0 };
  it('reports a whole file as done and a file read in part as a warning with its reason', () => {
    expect(importMessage('解析完成', { ...counts, incomplete: null })).toBe('✓ 解析完成');
    const partial = importMessage('解析完成', { ...counts, incomplete: { message: '文件不完整（gzip 数据不完整）' } });
    expect(partial).toBe('⚠ 解析完成；文件不完整（gzip 数据不完整）');
    expect(messageTone(partial)).toBe('warning');
  });
});

describe('panel log files', () => {
  const f = (name: string, over: Partial<PanelLogFile> = {}): PanelLogFile => ({
    name,
    size: 5000,
    mtime: 100,
    relPath: '',
    kind: 'site_access',
    label: '站点访问日志',
    analyzable: true,
    note: '',
    ...over,
  });

  it('recommends the three newest site access logs over 1,024 bytes', () => {
    const files = [
      f('a.example.log', { mtime: 10 }),
      f('b.example.log', { mtime: 50 }),
      f('tiny.example.log', { mtime: 99, size: 1024 }),
      f('c.example.log', { mtime: 40 }),
      f('d.example.log', { mtime: 30 }),
      f('nginx_error.log', { mtime: 98, kind: 'system' }),
    ];
    expect([...recommendedLogs(files)].sort()).toEqual(['b.example.log', 'c.example.log', 'd.example.log']);
  });

  it('finds a site archives in sub-directories, newest first', () => {
    const site = f('shop.example.com.log');
    const files = [
      site,
      f('shop.example.com.log_2026-01-01.gz', { relPath: 'history/', mtime: 1 }),
      f('shop.example.com.log_2026-01-02.gz', { relPath: 'history/', mtime: 2 }),
      f('other.example.log_2026-01-02.gz', { relPath: 'history/', mtime: 3 }),
    ];
    expect(siteArchives(site, files)?.map((a) => a.name)).toEqual([
      'shop.example.com.log_2026-01-02.gz',
      'shop.example.com.log_2026-01-01.gz',
    ]);
    expect(siteArchives(f('access.log'), files)).toBeNull();
  });

  it('reads the listing, whatever the time format', () => {
    const files = panelLogFiles({ files: [{ name: 'a.log', size: '20', mtime: '1700000000' }, { name: 'b.log', mtime: '2026-01-01 00:00:00' }, { size: 1 }] });
    expect(files.map((x) => [x.name, x.size, x.mtime > 0])).toEqual([
      ['a.log', 20, true],
      ['b.log', 0, true],
    ]);
  });
});

describe('traffic report series', () => {
  it('lines up all requests and crawler hits per day', () => {
    const rows = crawlerVsAll({
      botDaily: [
        { day: '2026-01-02', bot: 'GPTBot', hits: 3 },
        { day: '2026-01-02', bot: 'Bytespider', hits: 2 },
        { day: '2026-01-03', bot: 'GPTBot', hits: 1 },
      ],
      extras: { botStatus: {}, allStatus: {}, botHours: [], topDirs: [], allDays: [{ day: '2026-01-01', hits: 10 }, { day: '2026-01-02', hits: 20 }] },
    });
    expect(rows).toEqual([
      { day: '2026-01-01', all: 10, ai: 0 },
      { day: '2026-01-02', all: 20, ai: 5 },
      { day: '2026-01-03', all: 0, ai: 1 },
    ]);
    expect(crawlerVsAll({ botDaily: [], extras: null })).toEqual([]);
  });

  it('stacks crawlers per day and sums vendors', () => {
    const { data, keys } = stackedDaily([
      { day: 'd2', key: 'A', hits: 1 },
      { day: 'd1', key: 'B', hits: 2 },
      { day: 'd2', key: 'B', hits: 3 },
    ]);
    expect(keys).toEqual(['A', 'B']);
    expect(data).toEqual([{ day: 'd1', B: 2 }, { day: 'd2', A: 1, B: 3 }]);
    expect(
      vendorTotals([
        { bot: 'a', cn: '', vendor: 'X', hits: 1 },
        { bot: 'b', cn: '', vendor: 'Y', hits: 5 },
        { bot: 'c', cn: '', vendor: 'X', hits: 2 },
        { bot: 'd', cn: '', vendor: '', hits: 1 },
      ]),
    ).toEqual([
      { vendor: 'Y', hits: 5 },
      { vendor: 'X', hits: 3 },
      { vendor: '其他', hits: 1 },
    ]);
  });

  it.each([
    [1, 1000, 2],
    [50, 100, 50],
    [0, 0, 2],
  ])('referrer bar %s of %s → %s%%', (hits, total, pct) => {
    expect(referrerBarPct(hits, total)).toBe(pct);
  });

  it.each([
    [5, 200, '2.5'],
    [0, 0, '0.0'],
  ])('crawler share %s/%s', (c, p, text) => {
    expect(crawlerSharePct(c, p)).toBe(text);
  });
});
