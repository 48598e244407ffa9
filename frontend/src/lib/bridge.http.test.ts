// @vitest-environment node
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeError, errorText, httpTransport, invoke, isCancelled, normaliseArgs, setTransport, UNREACHABLE_TEXT } from './bridge';

interface Seen {
  url: string;
  token: string | undefined;
  body: string;
}

let server: Server;
let base = '';
const seen: Seen[] = [];

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => resolve(body));
  });
}

// A small stand-in for the bridge server's command endpoint: the answers follow its wire format.
beforeAll(async () => {
  server = createServer(async (req, res) => {
    const body = await readBody(req);
    seen.push({ url: req.url ?? '', token: req.headers['x-veltora-token'] as string | undefined, body });
    const name = decodeURIComponent((req.url ?? '').replace('/ipc/', ''));
    res.setHeader('Content-Type', 'application/json');
    if (name === 'list_projects') res.end(JSON.stringify([{ id: 'a', name: '甲', brandName: 'A' }]));
    else if (name === 'accept_eula') res.end('null');
    else if (name === 'plugin:app|version') res.end('"0.1.52"');
    else if (name === 'get_project') {
      res.statusCode = 500;
      res.end(JSON.stringify('项目不存在：x'));
    } else if (name === 'start_probe_run') {
      res.statusCode = 400;
      res.end(JSON.stringify('探测已取消'));
    } else if (name === 'broken') {
      res.statusCode = 502;
      res.end('upstream down');
    } else {
      res.statusCode = 404;
      res.end(JSON.stringify(`Command ${name} not found`));
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  setTransport(httpTransport('tok-123', base));
});

afterAll(() => {
  setTransport(null);
  server.close();
});

describe('http transport', () => {
  it('posts the arguments with the token and resolves with the parsed answer', async () => {
    await expect(invoke('list_projects')).resolves.toEqual([{ id: 'a', name: '甲', brandName: 'A' }]);
    expect(seen.at(-1)).toEqual({ url: '/ipc/list_projects', token: 'tok-123', body: '{}' });
  });

  it('sends optional values left empty as null', async () => {
    await invoke('get_project', { projectId: 'x', limit: undefined, host: null }).catch(() => undefined);
    expect(JSON.parse(seen.at(-1)!.body)).toEqual({ projectId: 'x', limit: null, host: null });
  });

  it.each([
    ['the JSON error text', 'get_project', 500, '项目不存在：x', false],
    ['a body that is not JSON as it is', 'broken', 502, 'upstream down', false],
    ['the not-found text of an unknown command', 'no_such_command', 404, 'Command no_such_command not found', false],
    ['a cancellation, marked as one', 'start_probe_run', 400, '探测已取消', true],
  ])('rejects with %s', async (_n, name, status, text, cancelled) => {
    const failure = await invoke(name).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BridgeError);
    expect(failure).toMatchObject({ status, text, cancelled });
    expect(errorText(failure)).toBe(text);
    expect(isCancelled(failure)).toBe(cancelled);
  });

  it('escapes facility names in the path and reads a null answer', async () => {
    await expect(invoke('plugin:app|version')).resolves.toBe('0.1.52');
    expect(seen.at(-1)!.url).toBe('/ipc/plugin%3Aapp%7Cversion');
    await expect(invoke('accept_eula')).resolves.toBeNull();
  });

  it('says that Veltora cannot be reached when the program has stopped, the raw text after it', async () => {
    // A bridge that answered once and then stopped, as the program does when it quits.
    const gone = createServer((_req, res) => res.end('null'));
    await new Promise<void>((r) => gone.listen(0, '127.0.0.1', r));
    const dead = httpTransport('t', `http://127.0.0.1:${(gone.address() as AddressInfo).port}`);
    await expect(dead.invoke('ping', {})).resolves.toBeNull();
    await new Promise<void>((r) => gone.close(() => r()));
    const failure = (await dead.invoke('ping', {}).catch((e: unknown) => e)) as BridgeError;
    expect(failure).toBeInstanceOf(BridgeError);
    expect(failure.status).toBe(0);
    expect(failure.text.startsWith(`${UNREACHABLE_TEXT}（`)).toBe(true);
    expect(failure.text).toMatch(/fetch/i);
    expect(failure.text).not.toMatch(/^Failed to fetch|^fetch failed/);
  });
});

describe('normaliseArgs', () => {
  it('keeps values, turns undefined into null and never drops a key', () => {
    expect(normaliseArgs({ a: 1, b: undefined, c: null, d: '', e: false })).toEqual({ a: 1, b: null, c: null, d: '', e: false });
    expect(normaliseArgs(undefined)).toEqual({});
  });
});
