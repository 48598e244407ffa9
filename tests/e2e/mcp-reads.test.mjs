// Every read tool of cv_mcp under the SDK client, on a small database made by the desktop program's
// start-up and filled with the edge cases of each tool. The expected documents are worked out by
// hand from the rows below.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { MCP_BIN, connectClient, makeFilledDatabase, removeDir } from './mcp-support.mjs';

const skip = MCP_BIN && existsSync(MCP_BIN) ? false : `cv_mcp not found (${MCP_BIN ?? 'CV_MCP_BIN unset'})`;

// Runs an hour before the current hour began (so both latest runs share one UTC date) and two days
// before that.
const NOW = Math.floor(Date.now() / 1000);
const B = Math.floor(NOW / 3600) * 3600 - 3600;
const A = B - 2 * 86400;
const day = (t) => new Date(t * 1000).toISOString().slice(0, 10);

const DEFAULT = { brandName: '我的品牌', id: 'default', name: '默认项目' };
const SECOND = { brandName: 'Beta', id: 'p2', name: 'Second' };

// default: a previous deepseek run r0 (one unmentioned answer) and the latest runs r1 (deepseek:
// Q1 first with rank 1, Q2 unmentioned with Rival named) and r2 (kimi: Q1 at rank 2).
const FIXTURE = `
  UPDATE projects SET created_at = 10, aliases = 'not json', competitors = '["Rival"]', website = 'w.example',
    description = 'd' WHERE id = 'default';
  INSERT INTO projects(id, name, brand_name, created_at, updated_at) VALUES ('p2', 'Second', 'Beta', 20, 20);
  INSERT INTO question_pool(id, project_id, question, question_type, enabled, category, created_at, updated_at) VALUES
    ('q1', 'default', 'Q1', 'brand', 1, 'general', 1, 1),
    ('q2', 'default', 'Q2', 'Brand', 2, 'G1', 2, 2),
    ('q3', 'default', 'Q3', 'category', 0, 'G2', 3, 3);
  INSERT INTO question_groups(id, project_id, name, created_at) VALUES
    ('g0', 'default', 'G0', 1), ('g1', 'default', 'G1', 2);
  INSERT INTO probe_runs(id, project_id, provider, model, status, created_at) VALUES
    ('r0', 'default', 'deepseek', 'm', 'completed', ${A}),
    ('r1', 'default', 'deepseek', 'm', 'completed', ${B}),
    ('r2', 'default', 'kimi', 'm', 'completed', ${B + 1});
  INSERT INTO answer_snapshots(id, run_id, question_id, question_text, content, citations, created_at) VALUES
    ('s0', 'r0', 'q1', 'Q1', 'a', '[]', ${A}),
    ('s1', 'r1', 'q1', 'Q1', 'a', '["https://a.example/x","https://b.example/y"]', ${B}),
    ('s2', 'r1', 'q2', 'Q2', 'a', '["https://a.example/x"]', ${B}),
    ('s3', 'r2', 'q1', 'Q1', 'a', '[]', ${B + 1});
  INSERT INTO analysis_results(id, snapshot_id, brand_mentioned, mention_rank, sentiment, details_json, created_at) VALUES
    ('v0', 's0', 0, NULL, 'neutral', '{}', ${A}),
    ('v1', 's1', 1, 1, 'positive', '{}', ${B}),
    ('v2', 's2', 0, NULL, 'negative', '{"competitors":["Rival"]}', ${B}),
    ('v3', 's3', 1, 2, 'neutral', '{}', ${B + 1});
  INSERT INTO site_audits(id, project_id, url, is_competitor, score, groups_json, checks_json, ai_json, created_at) VALUES
    ('a1', 'default', 'https://a.example/', 0, 80, '[1]', 'not json', NULL, 100),
    ('a2', 'default', 'https://b.example/', 1, 60.5, '[]', '[]', '{"s":1}', 200),
    ('a3', 'p2', 'https://c.example/', 0, 10, '[]', '[]', NULL, 300);
  INSERT INTO app_settings(key, value) VALUES
    ('diagnosis:default', '{"d":1}'),
    ('brand_insights:default', '品牌画像（纯文本）'),
    ('ai_source_analysis:default:a', '{"k":1}'),
    ('ai_source_analysis:default:b', 'bad'),
    ('ai_source_analysis:p2:c', '{}'),
    ('aiXsource_analysis:default:z', '{}');
  INSERT INTO traffic_imports(id, project_id, file_name, file_size, parsed_lines, crawler_hits, referrer_hits, last_ts, created_at) VALUES
    ('i1', 'default', 'D:\\logs\\access.log', 10, 9, 8, 7, NULL, 5),
    ('i2', 'default', '/var/log/nginx/a.log.gz', 1, 2, 3, 4, 99, 6),
    ('i3', 'p2', 'other.log', 0, 0, 0, 0, 1, 7);
  INSERT INTO cf_brand_profiles(project_id, name, platforms, forbidden_phrases) VALUES ('default', '牌', 'web, app', '["x"]');
  INSERT INTO cf_internal_links(id, project_id, title, path, kind) VALUES
    ('l1', 'default', 'B', '/b', 'learn'), ('l2', 'default', 'A', '/a', 'learn'), ('l3', 'default', 'Z', '/z', 'case');`;

// Figures of the latest runs: deepseek 2 answers (1 mentioned at rank 1, one positive, one
// negative), kimi 1 answer (mentioned at rank 2, neutral).
const BY_PROVIDER = [
  // 0.5 × 0.5 + 1 × 0.3 + 0.5 × 0.2 = 0.65
  { provider: 'deepseek', mentionRate: 0.5, avgRank: 1, sentiment: 0, firstRate: 0.5, top3Rate: 0.5, positiveRate: 0.5, samples: 2, score: 65 },
  // 1 × 0.5 + 0.8 × 0.3 + 0.5 × 0.2 = 0.84
  { provider: 'kimi', mentionRate: 1, avgRank: 2, sentiment: 0, firstRate: 0, top3Rate: 1, positiveRate: 0, samples: 1, score: 84 },
];
const SCORE = { overall: 71.3, samples: 3, byProvider: BY_PROVIDER }; // (65 × 2 + 84) / 3
const PREVIOUS_SCORE = {
  overall: 10,
  samples: 1,
  byProvider: [
    { provider: 'deepseek', mentionRate: 0, avgRank: null, sentiment: 0, firstRate: 0, top3Rate: 0, positiveRate: 0, samples: 1, score: 10 },
  ],
};
const PER_PROVIDER_SENTIMENT = [
  { provider: 'deepseek', positive: 1, neutral: 0, negative: 1 },
  { provider: 'kimi', positive: 0, neutral: 1, negative: 0 },
];
const BY_DAY = [
  { provider: 'deepseek', date: day(A), mentionRate: 0, avgRank: null, sentiment: 0, firstRate: 0, top3Rate: 0, positiveRate: 0, samples: 1 },
  { provider: 'deepseek', date: day(B), mentionRate: 0.5, avgRank: 1, sentiment: 0, firstRate: 0.5, top3Rate: 0.5, positiveRate: 0.5, samples: 2 },
  { provider: 'kimi', date: day(B), mentionRate: 1, avgRank: 2, sentiment: 0, firstRate: 0, top3Rate: 1, positiveRate: 0, samples: 1 },
];
const DOMAINS = [
  { provider: 'deepseek', domain: 'a.example', count: 2 },
  { provider: 'deepseek', domain: 'b.example', count: 1 },
];
const TOP_URLS = [
  { url: 'https://a.example/x', host: 'a.example', count: 2 },
  { url: 'https://b.example/y', host: 'b.example', count: 1 },
];
const COMPETITORS = {
  configured: true,
  samples: 3,
  brandMentions: 2,
  brandMentionRate: 2 / 3,
  competitors: [{ name: 'Rival', mentionRate: 1 / 3, mentions: 1, hijacks: 1 }],
  sov: 2 / 3,
  winRate: 1 / 3, // one first place against one lower place and one hijack
  wins: 1,
  losses: 1,
  hijacks: 1,
  hijackedQuestions: [{ questionId: 'q2', question: 'Q2', hijacks: 1, platforms: { deepseek: 1 } }],
};
const Q1_ITEM = { question: 'Q1', mentionRate: 1, samples: 2, providers: { deepseek: { rate: 1 }, kimi: { rate: 1 } } };
const Q2_ITEM = { question: 'Q2', mentionRate: 0, samples: 1, providers: { deepseek: { rate: 0 } } };

describe('every read tool under the MCP client, on a hand-made fixture', { skip }, () => {
  let base;
  let client;

  before(async () => {
    base = await makeFilledDatabase(FIXTURE);
    if (base) client = await connectClient(base);
  });

  after(async () => {
    await client?.close();
    if (base) removeDir(base);
  });

  // The tool's one text, parsed.
  async function read(name, args = {}) {
    const answer = await client.callTool({ name, arguments: args });
    assert.equal(answer.content.length, 1, name);
    assert.equal(answer.isError, false, `${name}: ${answer.content[0].text}`);
    return JSON.parse(answer.content[0].text);
  }
  async function refusal(name, args) {
    const answer = await client.callTool({ name, arguments: args });
    assert.equal(answer.isError, true, `${name}: ${answer.content[0].text}`);
    return answer.content[0].text;
  }
  const project = { project: 'default' };

  it('meta, project list and question pool', async (t) => {
    if (!base) return t.skip('no desktop program with a start-up in this build');
    assert.deepEqual(await read('get_meta'), {
      tool: 'cv',
      contractVersion: '1.0',
      appVersion: '0.1.52',
      schemaVersion: 22,
      dataDir: join(base, 'veltora'),
      projectCount: 2,
      probeRunCount: 3,
      latestProbeAt: B + 1,
      timeUnit: 'unix-seconds',
      platforms: [
        { id: 'ark', name: '豆包（火山方舟）' },
        { id: 'qwen', name: '通义千问（百炼）' },
        { id: 'kimi', name: 'Kimi（月之暗面）' },
        { id: 'zhipu', name: '智谱 GLM（bigmodel）' },
        { id: 'deepseek', name: 'DeepSeek（深度求索）' },
        { id: 'wenxin', name: '文心一言（百度千帆）' },
        { id: 'yuanbao', name: '腾讯元宝（混元接口）' },
      ],
    });
    assert.deepEqual(await read('list_projects'), {
      count: 2,
      projects: [
        { ...DEFAULT, latestProbeAt: B + 1, questionCount: 3 },
        { ...SECOND, latestProbeAt: null, questionCount: 0 },
      ],
    });
    assert.deepEqual(await read('get_problems', project), {
      count: 3,
      enabledCount: 1, // enabled 2 is not on
      byType: { brand: 1, category: 1, competitor: 0 }, // "Brand" counts in none
      groups: ['G0', 'G1', 'G2'], // defined (used or not), then used only
      questions: [
        { id: 'q1', question: 'Q1', type: 'brand', enabled: true, group: 'general' },
        { id: 'q2', question: 'Q2', type: 'Brand', enabled: false, group: 'G1' },
        { id: 'q3', question: 'Q3', type: 'category', enabled: false, group: 'G2' },
      ],
      project: DEFAULT,
    });
  });

  it('dashboard reads', async (t) => {
    if (!base) return t.skip('no desktop program with a start-up in this build');
    const overview = await read('get_overview', project);
    assert.deepEqual(overview.score, SCORE);
    assert.deepEqual(overview.previousScore, PREVIOUS_SCORE);
    assert.deepEqual(overview.sentimentDist, { positive: 1, neutral: 1, negative: 1, perProvider: PER_PROVIDER_SENTIMENT });
    assert.deepEqual(overview.byDay, BY_DAY);
    assert.deepEqual(overview.domains, DOMAINS);
    assert.deepEqual(overview.stability, [
      { provider: 'deepseek', questions: 2, agreed: 2, pct: 1 },
      { provider: 'kimi', questions: 1, agreed: 1, pct: 1 },
    ]);
    assert.equal(overview.firstProbeAt, A);
    assert.deepEqual(overview.project, DEFAULT);

    assert.deepEqual(await read('get_trend', project), { days: 30, byDay: BY_DAY, project: DEFAULT });
    assert.deepEqual(await read('get_top_cited', project), {
      items: TOP_URLS,
      uniqueUrls: 2,
      totalRefs: 3,
      citedTotal: 3,
      project: DEFAULT,
    });
    assert.deepEqual(await read('get_question_matrix', project), {
      providers: ['deepseek', 'kimi'],
      rows: [
        {
          questionId: 'q1',
          question: 'Q1',
          cells: {
            deepseek: { samples: 1, mentioned: 1, rate: 1, avgRank: 1 },
            kimi: { samples: 1, mentioned: 1, rate: 1, avgRank: 2 },
          },
          total: { samples: 2, mentioned: 2, rate: 1 },
        },
        {
          questionId: 'q2',
          question: 'Q2',
          cells: { deepseek: { samples: 1, mentioned: 0, rate: 0, avgRank: null } },
          total: { samples: 1, mentioned: 0, rate: 0 },
        },
      ],
      project: DEFAULT,
    });
    assert.deepEqual(await read('get_competitors', project), { ...COMPETITORS, project: DEFAULT });
    const sources = await read('get_sources', project);
    assert.equal(sources.empty, false);
    assert.equal(sources.totalCitations, 3);
    // No class for these sites in the built-in table, and no model asked: both are "其他".
    const cited = [
      { count: 2, domain: 'a.example', providers: ['deepseek'], share: 2 / 3 },
      { count: 1, domain: 'b.example', providers: ['deepseek'], share: 1 / 3 },
    ];
    assert.deepEqual(sources.groups, [{ category: '其他', domainCount: 2, domains: cited, total: 3 }]);
    assert.deepEqual(
      sources.topDomains,
      cited.map((d, i) => ({ ...d, owner: 'third', ownerName: null, rank: i + 1 })),
    );
    assert.equal(sources.providerCount, 1);
    assert.deepEqual(sources.project, DEFAULT);
  });

  it('audits and insights', async (t) => {
    if (!base) return t.skip('no desktop program with a start-up in this build');
    const a1 = { aiReview: null, createdAt: 100, id: 'a1', isCompetitor: false, score: 80, url: 'https://a.example/' };
    const a2 = { aiReview: { s: 1 }, createdAt: 200, id: 'a2', isCompetitor: true, score: 60.5, url: 'https://b.example/' };
    assert.deepEqual(await read('get_audits', project), { count: 2, audits: [a2, a1], project: DEFAULT });
    // Its checks are not JSON: null, and every other key stands.
    assert.deepEqual(await read('get_audit', { ...project, auditId: 'a1' }), {
      audit: { ...a1, groups: [1], checks: null, policy: null },
      project: DEFAULT,
    });
    assert.equal(await refusal('get_audit', { ...project, auditId: 'a3' }), '体检记录不存在或不属于项目「默认项目」');
    // A portrait that is not JSON reads as null; an invalid source analysis and another project's
    // are left out.
    assert.deepEqual(await read('get_insights', project), {
      diagnosis: { d: 1 },
      brandInsights: null,
      aiAnalysis: { a: { k: 1 } },
      hint: '字段为 null 表示尚未在Veltora中生成对应解读（生成动作请在 App 内完成，本工具不发起 LLM 调用）',
      project: DEFAULT,
    });
    assert.deepEqual(await read('get_insights', { project: 'p2' }), {
      diagnosis: null,
      brandInsights: null,
      aiAnalysis: { c: {} },
      hint: '字段为 null 表示尚未在Veltora中生成对应解读（生成动作请在 App 内完成，本工具不发起 LLM 调用）',
      project: SECOND,
    });
  });

  it('content factory reads, the lint and the writing brief', async (t) => {
    if (!base) return t.skip('no desktop program with a start-up in this build');
    assert.deepEqual(await read('cf_get_brand_profile', project), {
      project: DEFAULT,
      brand: {
        name: '牌',
        productBoundary: '',
        disclaimer: '',
        pricing: '',
        freeTier: '',
        platforms: [], // the stored text is no JSON list
        forbiddenPhrases: ['x'],
      },
      internalLinks: [
        { title: 'Z', path: '/z', kind: 'case' },
        { title: 'A', path: '/a', kind: 'learn' },
        { title: 'B', path: '/b', kind: 'learn' },
      ],
      note: '写作前对齐此口径；禁表述一律不得出现在产出中。内容工场不含生成功能（备案红线），请自行创作后用 cf_lint_text 自查。',
    });
    assert.deepEqual(await read('cf_gap_topics', project), {
      project: DEFAULT,
      missingTopics: ['Q2'],
      hijackedTopics: [],
      note: '缺席题=AI 回答中未提及品牌的问题，写内容补位；入监测池用现有 add_question。',
    });
    const clean = await read('cf_lint_text', { body: '\n 中 \n' });
    assert.deepEqual([clean.findings, clean.score, clean.grade, clean.stats.body_chars], [[], 100, '通过', 1]);
    assert.equal('project' in clean, false);

    assert.deepEqual(await read('get_content_brief', project), {
      score: { overall: 71.3, previousOverall: 10, delta: 61.3 },
      byProvider: BY_PROVIDER,
      negative: { total: 1, perProvider: PER_PROVIDER_SENTIMENT },
      questionGaps: [Q2_ITEM, Q1_ITEM],
      questionStrengths: [Q1_ITEM, Q2_ITEM],
      consensusSources: { topDomains: DOMAINS, topUrls: TOP_URLS },
      competitorStats: COMPETITORS,
      brand: { name: '我的品牌', aliases: [], competitors: ['Rival'], website: 'w.example', description: 'd' },
      usage:
        '本简报供 AI 写作参考：questionGaps=用户会问但 AI 少提及品牌的问题（写文优先覆盖，直接回答这些问题）；' +
        'questionStrengths=已占优问题（内容保持与放大）；consensusSources=各平台高被引信源（内容选题与投放参考）；' +
        'competitorStats=竞品截流情况；score/byProvider=当前可见性基线（写前写后对比）。写作时品牌命名以 brand 字段为准。',
      project: DEFAULT,
    });
    assert.deepEqual(await read('get_content_brief', { project: 'p2' }), {
      empty: true,
      hint: '该项目还没有探测数据——请先在Veltora主程序中完成一轮探测，再生成写作简报',
      project: SECOND,
    });
  });

  it('traffic imports', async (t) => {
    if (!base) return t.skip('no desktop program with a start-up in this build');
    assert.deepEqual(await read('list_traffic_imports', project), {
      count: 2,
      imports: [
        { id: 'i2', fileName: 'a.log.gz', fileSize: 1, parsedLines: 2, crawlerHits: 3, referrerHits: 4, createdAt: 6, lastTs: 99 },
        { id: 'i1', fileName: 'access.log', fileSize: 10, parsedLines: 9, crawlerHits: 8, referrerHits: 7, createdAt: 5, lastTs: null },
      ],
      project: DEFAULT,
    });
    assert.deepEqual(await read('get_traffic_analysis', { ...project, importId: 'i1' }), {
      importId: 'i1',
      fileName: 'access.log',
      totalLines: 0,
      parsedLines: 9,
      crawlerHits: 8,
      referrerHits: 7,
      firstTs: null,
      lastTs: null,
      createdAt: 5,
      bots: [],
      botDaily: [],
      topBotPaths: [],
      referrers: [],
      refDaily: [],
      topLandings: [],
      extras: null,
      project: DEFAULT,
    });
    assert.equal(await refusal('get_traffic_analysis', { ...project, importId: 'i3' }), '导入记录不存在或不属于该项目');
  });
});
