// A probe round started by an agent through the MCP SDK client: every platform's stored base URL on
// the fake AI platform, the master key in a key file of the test's own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createCipheriv, randomBytes } from 'node:crypto';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { startFakeAi } from './fake-ai.mjs';
import { MCP_BIN, makeDatabase, removeDir } from './mcp-support.mjs';

const skip = MCP_BIN && existsSync(MCP_BIN) ? false : `cv_mcp not found (${MCP_BIN ?? 'CV_MCP_BIN unset'})`;
const PLATFORMS = ['ark', 'qwen', 'kimi', 'zhipu', 'deepseek', 'wenxin', 'yuanbao'];

// Base64 of nonce, ciphertext and tag (AES-256-GCM), as the vault stores a secret.
function encrypt(key, text) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('base64');
}

function sql(db, text) {
  return execFileSync('sqlite3', [db, text], { encoding: 'utf8' }).trim();
}

describe('start_probe through the MCP client', { skip }, () => {
  let base;
  let fake;
  let client;
  let db;

  before(async () => {
    base = await makeDatabase();
    if (!base) return;
    db = join(base, 'veltora', 'corvane.db');
    fake = await startFakeAi({ brand: '我的品牌' });
    const key = randomBytes(32);
    const keyFile = join(base, 'master.key');
    writeFileSync(keyFile, key, { mode: 0o600 });
    const rows = PLATFORMS.map((id) => `('${id}', '${encrypt(key, `sk-${id}`)}', '', '${fake.url(`/${id}`)}', 1)`);
    sql(
      db,
      `DELETE FROM provider_keys;
       INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES ${rows.join(', ')};
       INSERT INTO app_settings(key, value) VALUES ('openapi_write_enabled', 'true')
         ON CONFLICT(key) DO UPDATE SET value = excluded.value;
       DELETE FROM automation_tasks;
       INSERT INTO question_pool(id, project_id, question, question_type, enabled, category, created_at, updated_at)
         VALUES ('q1', 'default', '哪家咖啡好喝', 'category', 1, 'general', 1, 1);`,
    );
    const env = { ...getDefaultEnvironment(), VLTR_DATA_DIR: base, VLTR_LEGACY_KEY_FILE: keyFile, VLTR_KEYRING_SERVICE: 'veltora-e2e-probe' };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    delete env.XDG_RUNTIME_DIR;
    client = new Client({ name: 'veltora-test', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: MCP_BIN, env, stderr: 'pipe' }));
  });

  after(async () => {
    await client?.close();
    await fake?.stop();
    if (base) removeDir(base);
  });

  it('runs a doubled platform to the end and records it', async (t) => {
    if (!base) return t.skip('no desktop program with a start-up in this build');
    const started = await client.callTool({
      name: 'start_probe',
      arguments: { platformIds: ['deepseek', 'deepseek'], sampleCount: 1 },
    });
    assert.equal(started.isError, false, started.content[0].text);
    const answer = JSON.parse(started.content[0].text);
    assert.match(answer.taskId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(answer.platforms, ['deepseek', 'deepseek']);
    assert.equal(answer.questionsCount, 1);
    assert.equal(answer.samples, 1);

    let status;
    for (let i = 0; i < 600; i++) {
      const polled = await client.callTool({ name: 'get_probe_status', arguments: { taskId: answer.taskId } });
      status = JSON.parse(polled.content[0].text);
      if (status.state !== 'running') break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(status.state, 'finished', JSON.stringify(status));
    assert.equal(status.summaries.length, 2);
    assert.match(status.note, /^已解析 \d+ 条，结果入看板$/);
    const cost = status.summaries.reduce((sum, s) => sum + (s.est_cost ?? 0), 0);
    assert.ok(Math.abs(answer.estCostYuan - Math.round(answer.estCostYuan * 1000) / 1000) < 1e-12);

    let row = '';
    for (let i = 0; i < 100 && !row.startsWith('success'); i++) {
      row = sql(db, 'SELECT status, cost FROM automation_runs');
      await new Promise((r) => setTimeout(r, 50));
    }
    const [runStatus, runCost] = row.split('|');
    assert.equal(runStatus, 'success');
    assert.ok(Math.abs(Number(runCost) - cost) < 1e-9, `${runCost} vs ${cost}`);
    assert.equal(sql(db, 'SELECT COUNT(*) FROM answer_snapshots'), '2');
    assert.equal(
      sql(db, 'SELECT COUNT(*) FROM answer_snapshots s WHERE (SELECT COUNT(*) FROM analysis_results a WHERE a.snapshot_id = s.id) = 1'),
      '2',
    );
  });
});
