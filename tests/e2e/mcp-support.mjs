// Helpers for the tests of the MCP server `cv_mcp`: raw runs over pipes, and a database made by
// the desktop program's own start-up.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { hasBridgeServer } from './support.mjs';

export const MCP_BIN = process.env.CV_MCP_BIN;
export const APP_BIN = process.env.VELTORA_BIN;

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

/**
 * Runs cv_mcp on the given input bytes (standard input is closed after them) and collects what
 * it wrote. `closeStdout` closes our end of its standard output before anything is sent.
 */
export function runRaw(input, { env = {}, closeStdout = false } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(MCP_BIN, [], {
      env: { ...process.env, VLTR_LOG: undefined, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const out = [];
    const err = [];
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.stdin.on('error', () => {}); // the server may stop reading before the input ends
    child.on('error', reject);
    child.on('close', (status, signal) => {
      resolve({ stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString('utf8'), status, signal });
    });
    const send = () => child.stdin.end(input);
    if (closeStdout) {
      child.stdout.destroy();
      // Give the pipe a moment to be closed on our side before the request goes out.
      setImmediate(send);
    } else {
      send();
    }
  });
}

/**
 * A base folder B holding B/veltora/corvane.db, made by `veltora --headless` on its first start.
 * Null when that program has no bridge server in this build.
 */
export async function makeDatabase() {
  if (!hasBridgeServer(APP_BIN)) return null;
  const base = tempDir('veltora-mcp-db-');
  const env = { ...process.env, XDG_DATA_HOME: base, VLTR_LOG: 'warn' };
  for (const key of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'VLTR_DATA_DIR']) delete env[key];
  const child = spawn(APP_BIN, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no UI address within 30 s:\n${output}`)), 30_000);
    const onData = (chunk) => {
      output += chunk;
      if (output.includes('Veltora UI:')) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (c) => (output += c));
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`veltora exited with ${code} before serving:\n${output}`));
    });
  });
  child.removeAllListeners('exit');
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
  if (!existsSync(join(base, 'veltora', 'corvane.db'))) throw new Error('veltora made no database');
  return base;
}

export function removeDir(dir) {
  if (dir) rmSync(dir, { recursive: true, force: true });
}

/** `makeDatabase`, then the given SQL run on the made file; null like `makeDatabase`. */
export async function makeFilledDatabase(sql) {
  const base = await makeDatabase();
  if (base) execFileSync('sqlite3', [join(base, 'veltora', 'corvane.db'), sql]);
  return base;
}

/** The SDK client, connected to a cv_mcp that reads the database under `base`. */
export async function connectClient(base) {
  const transport = new StdioClientTransport({
    command: MCP_BIN,
    env: { ...getDefaultEnvironment(), VLTR_DATA_DIR: base },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'veltora-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}
