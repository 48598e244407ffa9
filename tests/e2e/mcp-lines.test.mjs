// cv_mcp line by line: framing, parsing and the answers of the request handler, byte for byte.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { MCP_BIN, removeDir, runRaw, tempDir } from './mcp-support.mjs';

const skip = MCP_BIN && existsSync(MCP_BIN) ? false : `cv_mcp not found (${MCP_BIN ?? 'CV_MCP_BIN unset'})`;

const PARSE_ERROR = '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}';
const BATCH = '{"error":{"code":-32600,"message":"Batch requests are not supported"},"id":null,"jsonrpc":"2.0"}';
const PING = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
const PONG = '{"id":1,"jsonrpc":"2.0","result":{}}';
// The fixed start-up line, the same whatever the write switch says.
const BANNER = '[cv-mcp] Veltora MCP 服务已启动（stdio，只读）\n';
const notFound = (id, method) =>
  `{"error":{"code":-32601,"message":"Method not found: ${method}"},"id":${id},"jsonrpc":"2.0"}`;
const initialize = (params) => JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', ...params });
const initialized = (version) =>
  `{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"${version}",` +
  '"serverInfo":{"name":"veltora","title":"Veltora GEO 数据（只读）","version":"0.1.52"}}}';
const nested = (n) => '['.repeat(n) + ']'.repeat(n);

// Each case: input bytes, the exact output lines.
const CASES = [
  ['an unfinished object', '{\n', [PARSE_ERROR]],
  ['two values on one line', `${PING} ${PING}\n`, [PARSE_ERROR]],
  ['a byte-order mark before the JSON', `\uFEFF${PING}\n`, [PARSE_ERROR]],
  ['127 nested arrays parse (and are a batch)', `${nested(127)}\n`, [BATCH]],
  ['128 nested arrays do not parse', `${nested(128)}\n`, [PARSE_ERROR]],
  ['an empty batch', '[]\n', [BATCH]],
  ['a batch holding a ping', `[${PING}]\n`, [BATCH]],
  ['CRLF', `${PING}\r\n`, [PONG]],
  ['no final line feed', PING, [PONG]],
  ['blank, white-space and U+3000 lines say nothing', `\n   \n\t\r\n\u3000\u00A0\n${PING}\n`, [PONG]],
  ['white space around a request', `\u3000 ${PING}\t\n`, [PONG]],
  ['a pretty-printed request: one parse error per non-blank line', '{\n  "id": 1,\n\n  "method": "ping"\n}\n',
    [PARSE_ERROR, PARSE_ERROR, PARSE_ERROR, PARSE_ERROR]],
  ['a line that is not UTF-8 is a parse error and serving goes on', Buffer.concat([
    Buffer.from(`${PING}\n`), Buffer.from([0x7b, 0xff, 0x7d, 0x0a]), Buffer.from(`${PING}\n`)]),
    [PONG, PARSE_ERROR, PONG]],
  ['scalars get no answer', '1\n"ping"\nnull\ntrue\n', []],
  ['a method that is not a text, or none', '{"id":1,"method":7}\n{"id":1}\n', []],
  ['method names are compared exactly', ['PING', 'Ping', 'ping ', 'tools/List', 'notifications']
    .map((m) => JSON.stringify({ id: 2, method: m })).join('\n') + '\n',
    ['PING', 'Ping', 'ping ', 'tools/List', 'notifications'].map((m) => notFound(2, m))],
  ['notifications are never answered, also unknown ones and those with an id',
    '{"jsonrpc":"2.0","method":"notifications/initialized"}\n' +
    '{"jsonrpc":"2.0","id":5,"method":"notifications/cancelled","params":{"requestId":1}}\n' +
    '{"jsonrpc":"2.0","method":"ping"}\n{"jsonrpc":"2.0","method":"bogus"}\n' +
    '{"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_meta"}}\n' + `${PING}\n`, [PONG]],
  ['ids of every type come back unchanged', [
    '"a"', '7', '-1', '1.5', '{"k":[1]}', '[1,"x"]', 'null', 'false']
    .map((id) => `{"id":${id},"method":"ping"}`).join('\n') + '\n',
    ['"a"', '7', '-1', '1.5', '{"k":[1]}', '[1,"x"]', 'null', 'false']
      .map((id) => `{"id":${id},"jsonrpc":"2.0","result":{}}`)],
  ['the jsonrpc member is not checked', '{"jsonrpc":"1.0","id":1,"method":"ping"}\n', [PONG]],
  ['resources and prompts are empty lists', '{"id":1,"method":"resources/list"}\n{"id":2,"method":"prompts/list"}\n',
    ['{"id":1,"jsonrpc":"2.0","result":{"resources":[]}}', '{"id":2,"jsonrpc":"2.0","result":{"prompts":[]}}']],
  ['initialize echoes a known protocol version', initialize({ params: { protocolVersion: '2025-06-18' } }) + '\n',
    [initialized('2025-06-18')]],
  ['initialize offers the newest for an unknown one', initialize({ params: { protocolVersion: '2099-01-01' } }) + '\n',
    [initialized('2025-11-25')]],
  ['initialize offers the newest for the empty text', initialize({ params: { protocolVersion: '' } }) + '\n',
    [initialized('2025-11-25')]],
  ['initialize without a text version', initialize({ params: { protocolVersion: 20250618 } }) + '\n' +
    initialize({}) + '\n', [initialized('2024-11-05'), initialized('2024-11-05')]],
  ['initialize may come twice and need not come first', `${PING}\n${initialize({})}\n${initialize({})}\n`,
    [PONG, initialized('2024-11-05'), initialized('2024-11-05')]],
];

describe('cv_mcp lines', { skip }, () => {
  let empty;
  before(() => {
    empty = tempDir('veltora-mcp-empty-');
  });
  after(() => removeDir(empty));

  for (const [name, input, expected] of CASES) {
    it(name, async () => {
      const run = await runRaw(input, { env: { VLTR_DATA_DIR: empty } });
      const text = run.stdout.toString('utf8');
      assert.equal(text, expected.map((l) => `${l}\n`).join(''));
      assert.equal(run.status, 0);
      assert.equal(run.stderr, BANNER);
    });
  }

  it('answers a tool call with the bootstrap text when there is no database, names outside the catalogue too', async () => {
    const input = '{"id":1,"method":"tools/call"}\n{"id":2,"method":"tools/call","params":{"name":"nope","arguments":[]}}\n';
    const run = await runRaw(input, { env: { VLTR_DATA_DIR: empty } });
    const text = `未找到数据库（${empty}/veltora/corvane.db、${empty}/corvane.db）——请先启动Veltora主程序完成初始化`;
    const result = { content: [{ text, type: 'text' }], isError: true };
    assert.equal(run.stdout.toString('utf8'),
      `${JSON.stringify({ id: 1, jsonrpc: '2.0', result })}\n${JSON.stringify({ id: 2, jsonrpc: '2.0', result })}\n`);
    assert.equal(run.status, 0);
  });

  it('lists 34 tools with Chinese written as itself', async () => {
    const run = await runRaw('{"id":1,"method":"tools/list"}\n', { env: { VLTR_DATA_DIR: empty } });
    const line = run.stdout.toString('utf8');
    assert.ok(line.endsWith('\n') && line.indexOf('\n') === line.length - 1);
    assert.ok(!line.includes('\\u'), 'no \\u escapes');
    assert.ok(line.includes('项目 id 或名称；仅一个项目时可省略'));
    assert.equal(JSON.parse(line).result.tools.length, 34);
  });

  it('ends with status 0 when the host has closed standard output', async () => {
    const run = await runRaw(`${PING}\n${PING}\n`, { env: { VLTR_DATA_DIR: empty }, closeStdout: true });
    assert.equal(run.signal, null);
    assert.equal(run.status, 0);
  });

  it('keeps only warnings on standard error under a bad log filter', async () => {
    const run = await runRaw(`${PING}\n`, { env: { VLTR_DATA_DIR: empty, VLTR_LOG: 'loud' } });
    assert.equal(run.stdout.toString('utf8'), `${PONG}\n`);
    assert.equal(run.stderr, BANNER);
  });
});
