// cv_mcp under a real MCP client: the SDK's Client over its stdio transport.
import assert from 'node:assert/strict';
import { cpSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { MCP_BIN, makeDatabase, removeDir, tempDir } from './mcp-support.mjs';

const skip = MCP_BIN && existsSync(MCP_BIN) ? false : `cv_mcp not found (${MCP_BIN ?? 'CV_MCP_BIN unset'})`;

function isGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (e) {
    return e.code === 'ESRCH';
  }
}

describe('cv_mcp under the MCP client', { skip }, () => {
  let base;
  let made;
  let client;
  let transport;
  const errors = [];

  before(async () => {
    base = tempDir('veltora-mcp-sdk-');
    made = await makeDatabase();
    transport = new StdioClientTransport({
      command: MCP_BIN,
      env: { ...getDefaultEnvironment(), VLTR_DATA_DIR: base },
      stderr: 'pipe',
    });
    client = new Client({ name: 'veltora-test', version: '1.0.0' });
    client.onerror = (e) => errors.push(e);
    await client.connect(transport);
  });

  after(async () => {
    await client?.close();
    removeDir(base);
    removeDir(made);
  });

  it('introduces itself with tools as its only capability', () => {
    assert.deepEqual(client.getServerVersion(), { name: 'veltora', title: 'Veltora GEO 数据（只读）', version: '0.1.52' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  });

  it('answers ping, and lists 34 tools, no resources and no prompts', async () => {
    assert.deepEqual(await client.ping(), {});
    const { tools } = await client.listTools();
    assert.equal(tools.length, 34);
    assert.equal(new Set(tools.map((t) => t.name)).size, 34);
    assert.deepEqual([tools[0].name, tools[33].name], ['get_meta', 'save_bt_panel_config']);
    assert.deepEqual((await client.listResources()).resources, []);
    assert.deepEqual((await client.listPrompts()).prompts, []);
  });

  it('tells to start the desktop program, and passes once the database is there, without a restart', async () => {
    const first = await client.callTool({ name: 'get_meta', arguments: {} });
    assert.equal(first.isError, true);
    assert.deepEqual(first.content, [
      {
        type: 'text',
        text: `未找到数据库（${join(base, 'veltora', 'corvane.db')}、${join(base, 'corvane.db')}）——请先启动Veltora主程序完成初始化`,
      },
    ]);
    if (!made) return; // no desktop program with a start-up in this build
    cpSync(join(made, 'veltora'), join(base, 'veltora'), { recursive: true });
    const second = await client.callTool({ name: 'get_meta', arguments: {} });
    const text = second.content[0].text;
    assert.ok(!text.startsWith('未找到数据库') && !text.includes('数据库只读打开失败') && !text.includes('数据库版本落后'), text);
  });

  it('closes promptly with the child gone and no error reported', async () => {
    const pid = transport.pid;
    assert.ok(pid);
    await client.close();
    client = null;
    for (let i = 0; i < 50 && !isGone(pid); i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(isGone(pid), 'cv_mcp still running after close()');
    assert.deepEqual(errors, []);
  });
});
