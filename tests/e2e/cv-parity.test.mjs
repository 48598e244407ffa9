// `cv` against the MCP read tools: every subcommand prints the very text the matching tool answers
// through the SDK client, on one fixture database.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { MCP_BIN, connectClient, makeFilledDatabase, removeDir } from './mcp-support.mjs';

const CV_BIN = process.env.CV_BIN;
const skip =
  MCP_BIN && existsSync(MCP_BIN) && CV_BIN && existsSync(CV_BIN) ? false : 'cv or cv_mcp not found (CV_BIN, CV_MCP_BIN)';

// Subcommand words and the tool call answering the same document (defaults agree: 30 days, 20 entries).
const PAIRS = [
  [['meta'], 'get_meta', {}],
  [['projects'], 'list_projects', {}],
  [['overview'], 'get_overview', {}],
  [['trend'], 'get_trend', {}],
  [['sources'], 'get_sources', {}],
  [['top-cited'], 'get_top_cited', {}],
  [['problems'], 'get_problems', {}],
  [['matrix'], 'get_question_matrix', {}],
  [['competitors'], 'get_competitors', {}],
  [['audits'], 'get_audits', {}],
  [['audit', '--id', 'a1'], 'get_audit', { auditId: 'a1' }],
  [['insights'], 'get_insights', {}],
  [['brief'], 'get_content_brief', {}],
  [['traffic-imports'], 'list_traffic_imports', {}],
  [['traffic-analysis', '--id', 'i1'], 'get_traffic_analysis', { importId: 'i1' }],
];

describe('cv prints what the MCP read tools answer', { skip }, () => {
  let base;
  let client;

  before(async () => {
    const now = Math.floor(Date.now() / 1000);
    const sql = `
      UPDATE projects SET name = '中文 "引号"', aliases = '["别名"]', competitors = '["Rival"]' WHERE id = 'default';
      INSERT INTO question_pool(id, project_id, question, question_type, enabled, category, created_at, updated_at)
        VALUES ('q1', 'default', '哪个好', 'brand', 1, 'general', 1, 1);
      INSERT INTO probe_runs(id, project_id, provider, model, status, created_at)
        VALUES ('r1', 'default', 'deepseek', 'm', 'completed', ${now - 60});
      INSERT INTO answer_snapshots(id, run_id, question_id, question_text, content, created_at)
        VALUES ('s1', 'r1', 'q1', '哪个好', '推荐 我的品牌 和 Rival，见 https://docs.example.com/a', ${now - 60});
      INSERT INTO analysis_results(id, snapshot_id, brand_mentioned, mention_rank, sentiment, created_at)
        VALUES ('v1', 's1', 1, 1, 'positive', ${now - 60});
      INSERT INTO site_audits(id, project_id, url, is_competitor, score, groups_json, checks_json, ai_json, created_at)
        VALUES ('a1', 'default', 'https://a.example/', 0, 80.5, '[]', '[]', NULL, 100);
      INSERT INTO traffic_imports(id, project_id, file_name, file_size, parsed_lines, crawler_hits, referrer_hits, last_ts, created_at)
        VALUES ('i1', 'default', 'access.log', 10, 9, 8, 7, NULL, 5);`;
    base = await makeFilledDatabase(sql);
    if (base) client = await connectClient(base);
  });

  after(async () => {
    await client?.close();
    if (base) removeDir(base);
  });

  it('gives equal documents for all 15 subcommands', async (t) => {
    if (!base) return t.skip('no desktop program with a start-up in this build');
    for (const [words, tool, args] of PAIRS) {
      const run = spawnSync(CV_BIN, words, { env: { ...process.env, VLTR_DATA_DIR: base }, encoding: 'utf8' });
      assert.equal(run.status, 0, `${words.join(' ')}: ${run.stderr}`);
      assert.ok(run.stdout.endsWith('\n') && run.stdout.indexOf('\n') === run.stdout.length - 1, words.join(' '));
      const answer = await client.callTool({ name: tool, arguments: args });
      assert.equal(answer.isError, false, `${tool}: ${answer.content[0].text}`);
      assert.equal(run.stdout.slice(0, -1), answer.content[0].text, words.join(' '));
    }
  });
});
