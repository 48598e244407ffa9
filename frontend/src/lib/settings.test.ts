import { describe, expect, it } from 'vitest';
import { chooseModel, diagnosticsText, platformStatus, shortName } from './settings';
import { platformName } from './platforms';
import { clampCount, generationCounts, parseKnowledgeBatch, projectName, splitList } from './project';
import { providerConfig as config } from './testFixtures';

describe('model auto-choice', () => {
  it.each([
    ['keeps a configured chat model', 'moonshot-v1-32k', ['a', 'moonshot-v1-8k'], 'moonshot-v1-8k', 'moonshot-v1-32k'],
    ['empty takes the listed default', '', ['a', 'moonshot-v1-8k'], 'moonshot-v1-8k', 'moonshot-v1-8k'],
    ['an embedding model gives way to the default', 'text-embedding-v3', ['text-embedding-v3', 'qwen-plus'], 'qwen-plus', 'qwen-plus'],
    ['default not listed: first pickable id', '', ['bge-large', 'GTE-Rerank', 'glm-4'], 'glm-4-plus', 'glm-4'],
    ['only never-picked ids: the first one', 'Ranker-x', ['BGE-m3', 'text-embed'], 'none', 'BGE-m3'],
    ['an empty list keeps the current text', '', [], 'x', ''],
  ])('%s', (_n, current, ids, def, chosen) => {
    expect(chooseModel(current, ids, def)).toBe(chosen);
  });
});


describe('platform status', () => {
  it.each([
    [undefined, 'unset'],
    [config({ hasKey: false }), 'unset'],
    [config({ hasKey: false, maskedKey: '', keyUnreadable: true }), 'unreadable'],
    [config({ hasKey: false, maskedKey: '', keyUnreadable: true, paused: true }), 'unreadable'],
    [config({ paused: true, lastTestOk: 0 }), 'paused'],
    [config({ lastTestOk: 0 }), 'bad'],
    [config({ lastTestOk: 1 }), 'ok'],
    [config({}), 'ok'],
  ])('%# → %s', (c, status) => {
    expect(platformStatus(c)).toBe(status);
  });

  it('cuts the parenthesised note off a name', () => {
    expect(shortName('文心一言（百度）')).toBe('文心一言');
    expect(shortName('Kimi')).toBe('Kimi');
  });
});

describe('diagnostics text', () => {
  const info = { version: '0.1.52', dataDir: '/d', logPath: '/d/logs/app.log' };

  it('says （无） without configurations', () => {
    expect(diagnosticsText(info, [], platformName, [])).toBe(
      'Veltora 诊断信息\n版本：0.1.52\n数据目录：/d\n日志文件：/d/logs/app.log\n\n平台配置：\n（无）',
    );
  });

  it('lists configurations and failed tests, never a key', () => {
    const text = diagnosticsText(
      info,
      [config({ model: 'moonshot-v1-8k', baseUrl: 'http://127.0.0.1:9/v1' }), config({ provider: 'qwen', hasKey: false }), config({ provider: 'ark', hasKey: false, maskedKey: '', keyUnreadable: true })],
      platformName,
      [
        { provider: 'kimi', message: 'HTTP 401' },
        { provider: 'qwen', message: '⏳ 已保存：测试 qwen-plus 连接…' },
      ],
    );
    expect(text.split('\n').slice(5)).toEqual([
      '平台配置：',
      'Kimi：已配置 Key · 模型 moonshot-v1-8k · 自定义地址 http://127.0.0.1:9/v1',
      '通义：未配置',
      '豆包：Key 无法读取',
      '',
      '最近连接测试失败：',
      'Kimi：HTTP 401',
    ]);
    expect(text).not.toContain('sk-a');
  });
});

describe('project form and generation counts', () => {
  it.each([
    ['40', 15],
    [15, 15],
    ['8', 8],
    ['-3', 0],
    ['abc', 0],
    ['', 0],
    ['2.7', 2],
  ])('count %s → %s', (input, n) => {
    expect(clampCount(input)).toBe(n);
  });

  it('sends only counts above 0, and the competitor type only with competitors', () => {
    expect(generationCounts({ category: 8, brand: 0, competitor: 3 }, false)).toEqual([{ type: 'category', count: 8 }]);
    expect(generationCounts({ category: 40, brand: 4, competitor: 3 }, true)).toEqual([
      { type: 'category', count: 15 },
      { type: 'brand', count: 4 },
      { type: 'competitor', count: 3 },
    ]);
  });

  it('splits lists at ASCII and full-width commas and names a project after its brand when unnamed', () => {
    expect(splitList(' A ,B，, C ')).toEqual(['A', 'B', 'C']);
    expect(projectName('  ', ' Brew ')).toBe('Brew');
    expect(projectName(' 咖啡 ', 'Brew')).toBe('咖啡');
  });
});

describe('knowledge batch lines', () => {
  it('reads categories, titles and contents line by line', () => {
    expect(
      parseKnowledgeBatch(
        [
          '产品参数|核心指标|续航 12 小时，重量 249g',
          '',
          '品牌成立于 2015 年',
          '总部 | 上海',
          '产品参数|接口|USB-C|雷电 4',
          '未知分类|标题|内容',
        ].join('\n'),
      ),
    ).toEqual([
      { category: '产品参数', title: '核心指标', content: '续航 12 小时，重量 249g' },
      { category: '品牌事实', title: '', content: '品牌成立于 2015 年' },
      { category: '品牌事实', title: '总部', content: '上海' },
      { category: '产品参数', title: '接口', content: 'USB-C|雷电 4' },
    ]);
  });
});
