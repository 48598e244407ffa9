// The report preview in a browser tab: the dashboard's report export opens the preview address in a
// new tab, whose print bar saves the page as a PDF through Debian's chromium; the PDF is checked with
// poppler's tools (pdfinfo, pdffonts, pdftotext).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { expectDownload, hasBridgeServer, startProjectPage } from './support.mjs';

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
