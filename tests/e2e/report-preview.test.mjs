// The report preview in a browser tab: the dashboard's report export opens the preview address in a
// new tab, whose print bar saves the page as a PDF through Debian's chromium; the PDF is checked with
// poppler's tools (pdfinfo, pdffonts, pdftotext).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { command, expectDownload, hasBridgeServer, startProjectPage } from './support.mjs';

const bin = process.env.VELTORA_BIN;
const missing = ['/usr/bin/chromium', '/usr/bin/pdfinfo', '/usr/bin/pdffonts', '/usr/bin/pdftotext'].find(
  (p) => !existsSync(p),
);
const skip = !hasBridgeServer(bin)
  ? `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}`
  : missing
    ? `${missing} is not installed`
    : false;
const BRAND = '晴川茶饮';

describe('report preview in a browser tab', { skip }, () => {
  let app;
  let browser;
  let page;
  const menu = (id) => page.locator(`nav[aria-label="页面"] button[data-page="${id}"]`);

  before(async () => {
    ({ app, browser, page } = await startProjectPage(bin, BRAND, { timeout: 60_000 }));
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
  });

  it('exports, previews in a new tab and saves the page as a PDF', { timeout: 240_000 }, async () => {
    await menu('dashboard').click();
    const [preview] = await Promise.all([
      browser.context.waitForEvent('page', { timeout: 180_000 }),
      page.getByRole('button', { name: /简版报告/ }).click(),
    ]);
    await preview.waitForLoadState();
    assert.match(new URL(preview.url()).pathname, /^\/report\/[0-9a-f]{32}\/[A-Za-z0-9_-]+$/);
    await preview.getByRole('button', { name: '打印', exact: true }).waitFor();

    // The tab shares the page's session, so the saved PDF also arrives there as a download.
    const pdf = await expectDownload(preview, () => preview.getByRole('button', { name: '另存为 PDF', exact: true }).click(), {
      name: /\.pdf$/,
      type: /^application\/pdf$/,
    });
    const toast = preview.locator('#cv-toast');
    await toast.filter({ hasText: 'PDF 已保存：' }).waitFor({ timeout: 120_000 });
    const saved = (await toast.innerText()).replace('PDF 已保存：', '').trim();
    assert.ok(saved.startsWith(`${app.dataDir}/reports/`), saved);
    assert.ok(saved.endsWith(`/${pdf.name}`), saved);
    assert.deepEqual(pdf.bytes, readFileSync(saved));

    const info = execFileSync('pdfinfo', [saved], { encoding: 'utf8' });
    assert.match(info, /Pages:\s+[1-9]/);
    assert.match(info, /Page size:.*\(A4\)/);
    // Every font of the page is embedded with its Unicode map: the report's own font, nothing of the system.
    // (Chromium writes the report font's glyphs as Type 3 fonts, which carry no font name.)
    const fonts = execFileSync('pdffonts', [saved], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean);
    assert.ok(fonts.length > 0, 'fonts in the PDF');
    for (const row of fonts) assert.match(row, /\s(yes)\s+(yes|no)\s+yes\s+\d+\s+\d+$/, row);
    const text = execFileSync('pdftotext', ['-enc', 'UTF-8', saved, '-'], { encoding: 'utf8' });
    assert.ok(text.includes(BRAND), 'the brand is printed');
    assert.ok(text.includes('简报'), 'the title is printed');
    assert.ok(!text.includes('另存为 PDF'), 'the bar is not printed');

    // The address works only with its capability: a made-up one gets the plain 404.
    const forged = new URL(preview.url());
    forged.pathname = forged.pathname.replace(/\/report\/[0-9a-f]{32}\//, `/report/${'0'.repeat(32)}/`);
    const res = await fetch(forged);
    assert.equal(res.status, 404);
    assert.equal(await res.text(), 'report not found');
  });
});

// A parser model that holds every answer until the test lets it go: a report is being written for as
// long as the test wants.
async function startHeldModel() {
  const held = [];
  let open = false;
  let arrived = () => undefined;
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const answer = () => {
        const text = JSON.stringify({ choices: [{ message: { role: 'assistant', content: '规则之外的解读'.repeat(10) } }] });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(text);
      };
      if (open) return answer();
      held.push(answer);
      arrived();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/v1`,
    firstRequest: () => new Promise((r) => (held.length > 0 ? r() : (arrived = r))),
    release() {
      open = true;
      for (const answer of held.splice(0)) answer();
    },
    stop: () =>
      new Promise((r) => {
        server.close(r);
        server.closeAllConnections();
      }),
  };
}

describe('a report export and a reload', { skip: hasBridgeServer(bin) ? false : `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}` }, () => {
  let app;
  let browser;
  let page;
  let model;

  before(async () => {
    ({ app, browser, page } = await startProjectPage(bin, BRAND, { timeout: 60_000 }));
    model = await startHeldModel();
  });

  after(async () => {
    model?.release();
    await browser?.stop();
    await app?.stop();
    await model?.stop();
  });

  it('shows the report still being written after a reload, then the finished one with its link', { timeout: 240_000 }, async (t) => {
    const saved = await command(app, 'set_provider_key', { provider: 'deepseek', apiKey: 'sk-e2e-parser-0123456789', model: 'fake-chat-1', baseUrl: model.url });
    if (!saved.ok) {
      t.skip(`no key could be saved: ${saved.body}`);
      return;
    }
    await page.locator('nav[aria-label="页面"] button[data-page="dashboard"]').click();
    await page.getByRole('button', { name: '详版报告' }).click();
    await page.getByText('正在生成详版报告…').waitFor();
    // The report is being written (its commentaries wait for the model) when the page reloads.
    await model.firstRequest();
    await page.reload();
    await page.getByText('正在生成详版报告…').waitFor();
    assert.equal(await page.getByRole('button', { name: '详版报告' }).isDisabled(), true);

    model.release();
    const done = page.getByRole('status', { name: '详版报告结果' });
    await done.waitFor({ timeout: 120_000 });
    const text = await done.innerText();
    const path = text.match(/✓ 详版报告已生成：(\S+\.html)/)?.[1];
    assert.ok(path?.startsWith(`${app.dataDir}/reports/report-`), text);
    assert.ok(existsSync(path), path);
    const [preview] = await Promise.all([browser.context.waitForEvent('page'), done.getByRole('button', { name: '打开预览' }).click()]);
    await preview.getByRole('button', { name: '打印', exact: true }).waitFor();
    await done.waitFor({ state: 'detached' });
    await preview.close();
    // Another reload: the report is not offered again.
    await page.reload();
    await page.getByRole('button', { name: '详版报告' }).waitFor();
    assert.equal(await page.getByRole('status', { name: '详版报告结果' }).count(), 0);
  });
});

