// Starts `veltora --headless` on a fresh data directory and a browser with a fresh profile.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.VELTORA_CHROMIUM || '/usr/bin/chromium';

/** Whether the program was built with the bridge server (it prints the UI address line). */
export function hasBridgeServer(bin) {
  return !!bin && existsSync(bin) && readFileSync(bin).includes('Veltora UI:');
}

export async function startApp(bin) {
  const dataHome = mkdtempSync(join(tmpdir(), 'veltora-e2e-data-'));
  const env = { ...process.env, XDG_DATA_HOME: dataHome, VLTR_LOG: 'warn' };
  // No display, no session bus: the program runs headless and keeps its key in its own key file.
  for (const key of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'VLTR_DATA_DIR']) delete env[key];
  const child = spawn(bin, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no UI address within 30 s:\n${output}`)), 30_000);
    const onData = (chunk) => {
      output += chunk;
      const m = output.match(/Veltora UI: (http:\/\/127\.0\.0\.1:\d+\/#token=[A-Za-z0-9_-]+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (c) => (output += c));
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`veltora exited with ${code} before serving:\n${output}`));
    });
  });
  const { origin, hash } = new URL(url);
  const token = new URLSearchParams(hash.slice(1)).get('token');
  return {
    url,
    origin,
    token,
    dataDir: join(dataHome, 'veltora'),
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
}

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'veltora-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async stop() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Waits until a form field holds `value`: a field stands on the page before the answer that fills it.
 * Answers the value.
 */
export async function fieldValue(locator, value, { timeout = 30_000 } = {}) {
  const field = await locator.elementHandle({ timeout });
  await locator.page().waitForFunction(([el, v]) => el.value === v, [field, value], { timeout });
  return locator.inputValue();
}

/** Calls a command the way the page does; answers {ok, body}. */
export async function command(app, name, args = {}) {
  const res = await fetch(`${app.origin}/ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Veltora-Token': app.token },
    body: JSON.stringify(args),
  });
  const text = await res.text();
  let body = text;
  try {
    body = JSON.parse(text);
  } catch {
    /* keep the text */
  }
  return { ok: res.ok, body };
}

/**
 * The program and a browser page on a fresh project for `brand`, chosen in the page's project list like
 * a user would (the program starts with a default project). Stops what it started when a step fails.
 */
export async function startProjectPage(bin, brand, { timeout = 30_000 } = {}) {
  const app = await startApp(bin);
  let browser;
  try {
    browser = await startBrowser();
    const page = await browser.context.newPage();
    page.setDefaultTimeout(timeout);
    await command(app, 'accept_eula');
    const projectId = (await command(app, 'create_project', { name: `${brand}监测`, brandName: brand })).body;
    assert.ok(projectId, 'project created');
    await page.goto(app.url);
    await page.locator('#current-project').selectOption(projectId);
    return { app, browser, page, projectId };
  } catch (e) {
    await browser?.stop();
    await app.stop();
    throw e;
  }
}

/**
 * Runs `action` and waits for the file it offers as a download. A file the page fetched from the bridge
 * (`/files`) is checked against `type` (its Content-Type); one the page made itself has no response.
 * Answers {name, bytes}.
 */
export async function expectDownload(page, action, { name, type = null, timeout = 180_000 }) {
  const served = type
    ? page.waitForResponse((r) => new URL(r.url()).pathname === '/files' && r.request().method() === 'GET', { timeout })
    : null;
  const [download] = await Promise.all([page.waitForEvent('download', { timeout }), action()]);
  const file = download.suggestedFilename();
  assert.match(file, name);
  if (served) {
    const res = await served;
    assert.equal(res.status(), 200);
    assert.match(res.headers()['content-type'] ?? '', type, `${file}: ${res.headers()['content-type']}`);
  }
  return { name: file, bytes: readFileSync(await download.path()) };
}
