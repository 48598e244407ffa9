import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { command, hasBridgeServer, startApp, startBrowser } from './support.mjs';

const bin = process.env.VELTORA_BIN;
const MENU = ['首页', '看板', '项目', '优化', '信源', '自动化', '内容体检', '设置'];
const skip = hasBridgeServer(bin) ? false : `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}`;

describe('front end served by veltora --headless', { skip }, () => {
  let app;
  let browser;
  let page;
  const cspViolations = [];

  before(async () => {
    app = await startApp(bin);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.on('console', (m) => {
      if (m.text().includes('Content Security Policy')) cspViolations.push(m.text());
    });
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
  });

  it('shows the sidebar with the product name and the eight pages in order, and hides the token', async () => {
    await page.goto(app.url);
    await page.getByText('Veltora', { exact: true }).first().waitFor();
    const labels = await page.locator('nav[aria-label="页面"] button[data-page]').allTextContents();
    assert.deepEqual(labels, MENU);
    assert.ok(!page.url().includes('token='), `token still in the address: ${page.url()}`);
  });

  it('asks for the agreement on a fresh data directory and not after it was accepted', async (t) => {
    const probe = await command(app, 'get_eula_accepted');
    if (!probe.ok && String(probe.body).includes('not found')) {
      // Pending: the settings commands get_eula_accepted / accept_eula are not routed by the backend yet.
      t.todo('get_eula_accepted is not routed yet');
      return;
    }
    const dialog = page.getByText('首次使用前，请阅读并同意以下协议');
    await dialog.waitFor();
    const accept = page.getByRole('button', { name: '同意并进入' });
    assert.equal(await accept.isDisabled(), true);
    await page.getByLabel('我已阅读并同意《用户协议》与《隐私声明》').check();
    await accept.click();
    await dialog.waitFor({ state: 'detached' });

    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/get_eula_accepted'));
    await page.reload();
    await answered;
    await page.getByText('Veltora', { exact: true }).first().waitFor();
    await page.waitForTimeout(200);
    assert.equal(await dialog.count(), 0);
  });

  it('keeps a theme change across a reload', async () => {
    await page.locator('nav[aria-label="页面"] button[data-page="settings"]').click();
    await page.getByRole('tab', { name: '通用设置' }).click();
    await page.getByRole('radio', { name: '深色' }).click();
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('dark')));
    await page.getByRole('radio', { name: '紫罗兰' }).click();

    await page.reload();
    // The entry page's inline script sets the mode before the bundle runs.
    const early = await page.evaluate(() => ({
      dark: document.documentElement.classList.contains('dark'),
      preset: document.documentElement.getAttribute('data-preset'),
    }));
    assert.deepEqual(early, { dark: true, preset: 'violet' });
    await page.locator('nav[aria-label="页面"] button[data-page="settings"]').click();
    await page.getByRole('tab', { name: '通用设置' }).click();
    assert.equal(await page.getByRole('radio', { name: '深色' }).getAttribute('aria-checked'), 'true');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('cv-theme-storage')));
    assert.deepEqual(stored, { state: { theme: 'dark', themePreset: 'violet', effectiveMode: 'dark' }, version: 0 });
  });

  it('starts clean without an update source: the background check asks nothing and nothing fails', async () => {
    const fresh = await browser.context.newPage();
    const errors = [];
    const called = [];
    fresh.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    fresh.on('response', (r) => {
      const path = new URL(r.url()).pathname;
      if (path.startsWith('/ipc/')) called.push([path.slice(5), r.status()]);
    });
    try {
      await fresh.clock.install();
      await fresh.goto(app.url);
      await fresh.getByText('Veltora', { exact: true }).first().waitFor();
      const asked = fresh.waitForResponse((r) => r.url().endsWith('/ipc/has_update_source'));
      await fresh.clock.runFor(21_000);
      assert.equal(await (await asked).json(), false);
      await fresh.waitForTimeout(500);
      assert.deepEqual(called.filter(([name]) => /update/.test(name)), [['has_update_source', 200]]);
      assert.deepEqual(called.filter(([, status]) => status >= 400), []);
      assert.deepEqual(errors, []);

      // The settings page says what this build does instead, and offers no check.
      await fresh.locator('nav[aria-label="页面"] button[data-page="settings"]').click();
      await fresh.getByRole('tab', { name: '通用设置' }).click();
      await fresh.getByText('本版本没有配置更新服务器：不会联网检查或下载新版本。').waitFor();
      assert.equal(await fresh.getByRole('button', { name: '检查更新' }).isDisabled(), true);
    } finally {
      await fresh.close();
    }
  });

  it('runs under the server content security policy without a violation', () => {
    assert.deepEqual(cspViolations, []);
  });
});
