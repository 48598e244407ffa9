// Browser mode as a web page: files go up and come down through the bridge, the page lives in the address
// hash, a tab without the token gets one clear screen, a round against an unreachable platform ends as a
// failure, and a reload during a round shows its progress again and asks before a second start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeAi } from './fake-ai.mjs';
import { command, hasBridgeServer, startApp, startBrowser, startProjectPage } from './support.mjs';

const bin = process.env.VELTORA_BIN;
const skip = hasBridgeServer(bin) ? false : `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}`;
const BRAND = '山岚茶饮';
const LONG = 180_000;
const IMPORTED = ['杭州哪家奶茶店最好喝？', '山岚茶饮的招牌是什么？', '适合下午茶的茶饮品牌推荐'];

/** An .xlsx made by LibreOffice from a CSV of questions (header row first, as the template has). */
function workbookOf(rows) {
  const dir = mkdtempSync(join(tmpdir(), 'veltora-e2e-xlsx-'));
  const csv = join(dir, 'questions.csv');
  writeFileSync(csv, ['问题,分类,分组', ...rows.map((q) => `${q},,`)].join('\n'));
  execFileSync('soffice', [`-env:UserInstallation=file://${dir}/profile`, '--headless', '--infilter=CSV:44,34,76,1', '--convert-to', 'xlsx', '--outdir', dir, csv], {
    stdio: 'ignore',
    timeout: 120_000,
  });
  return { path: join(dir, 'questions.xlsx'), cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

describe('browser mode', { skip }, () => {
  let app;
  let browser;
  let page;
  let projectId = '';
  const menu = (id) => page.locator(`nav[aria-label="页面"] button[data-page="${id}"]`);

  before(async () => {
    ({ app, browser, page, projectId } = await startProjectPage(bin, BRAND));
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
  });

  it('imports an .xlsx chosen with the file input, stored privately under imports/', async () => {
    const book = workbookOf(IMPORTED);
    try {
      await menu('project').click();
      await page.getByRole('button', { name: 'Excel 导入' }).click();
      const dialog = page.getByRole('dialog').filter({ hasText: 'Excel 批量导入问题' });
      await dialog.getByLabel('选择 .xlsx 文件').setInputFiles(book.path);
      await dialog.getByText('成功导入 3 个问题').waitFor();
      const listed = (await command(app, 'list_questions', { projectId })).body.map((q) => q.question);
      assert.deepEqual(listed, IMPORTED);
      const stored = readdirSync(join(app.dataDir, 'imports')).filter((n) => n.startsWith('questions'));
      assert.deepEqual(stored, ['questions.xlsx']);
      await dialog.getByRole('button', { name: '完成' }).click();
    } finally {
      book.cleanup();
    }
  });

  it('downloads the template and a CSV export with the bytes of the files', async () => {
    await page.getByRole('button', { name: 'Excel 导入' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: 'Excel 批量导入问题' });
    const [template] = await Promise.all([page.waitForEvent('download'), dialog.getByRole('button', { name: '下载示例模板' }).click()]);
    assert.equal(template.suggestedFilename(), '问题导入模板.xlsx');
    assert.deepEqual(readFileSync(await template.path()), readFileSync(join(app.dataDir, 'imports', '问题导入模板.xlsx')));
    await dialog.getByRole('button', { name: '关闭' }).last().click();

    await menu('dashboard').click();
    const [csv] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'CSV', exact: true }).click()]);
    const written = readdirSync(join(app.dataDir, 'reports')).filter((n) => n.endsWith('.csv'));
    assert.equal(written.length, 1);
    assert.equal(csv.suggestedFilename(), written[0]);
    assert.deepEqual(readFileSync(await csv.path()), readFileSync(join(app.dataDir, 'reports', written[0])));
  });

  it('keeps the page in the address: reload stays on the dashboard and Back returns', async () => {
    await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
    assert.match(page.url(), /#\/dashboard$/);
    assert.doesNotMatch(page.url(), /token/);
    await page.reload();
    await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
    await menu('settings').click();
    await page.goBack();
    await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
  });

  it('keeps the tab of the sources and optimisation pages in the address through a reload and Back', async () => {
    for (const [id, label] of [
      ['source', '流量分析'],
      ['audit', '内容优化'],
    ]) {
      await menu(id).click();
      await page.getByRole('tab', { name: label }).click();
      const selected = page.getByRole('tab', { name: label, selected: true });
      await selected.waitFor();
      await page.reload();
      await selected.waitFor();
      await menu('settings').click();
      await page.getByRole('heading', { name: /设置/, level: 1 }).waitFor();
      await page.goBack();
      await selected.waitFor();
      assert.match(new URL(page.url()).hash, new RegExp(`^#/${id}\\?tab=`));
    }
  });

  it('refuses an unproven web site beside its field, scrolled into view, and points to the proof in the dialog', async () => {
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: 1280, height: 560 });
    await menu('project').click();
    await page.getByRole('region', { name: '品牌配置' }).getByRole('button', { name: '编辑' }).click();
    const form = page.getByRole('dialog').filter({ hasText: '编辑项目' });
    // Five competitors put their site fields above the web site, so the form scrolls.
    await form.getByLabel('竞品（逗号分隔，1–5 个）').fill('甲茶, 乙茶, 丙茶, 丁茶, 戊茶');
    await form.getByLabel('官网（选填）').fill('https://unproven.example');
    await form.getByText('站点所有权验证 · unproven.example').waitFor();
    // Back at the top of the form, as after checking the names; the field is out of sight below.
    const content = form.locator('.overflow-auto').first();
    await content.evaluate((el) => el.scrollTo(0, 0));
    await form.getByRole('button', { name: '保存' }).click();

    const refusal = form.getByRole('alert').filter({ hasText: '站点 unproven.example 尚未通过所有权验证' });
    await refusal.waitFor();
    assert.match(await refusal.innerText(), /下方「站点所有权验证」/);
    // Beside the field, and scrolled to where it can be read.
    assert.equal(await form.getByLabel('官网（选填）').getAttribute('aria-describedby'), await refusal.getAttribute('id'));
    await page.waitForFunction(
      ([box, line]) => {
        const a = box.getBoundingClientRect();
        const b = line.getBoundingClientRect();
        return b.top >= a.top && b.bottom <= a.bottom;
      },
      [await content.elementHandle(), await refusal.elementHandle()],
    );
    const stored = (await command(app, 'get_project', { projectId })).body;
    assert.equal(stored.website, '');
    await form.getByRole('button', { name: '取消' }).click();
    await form.waitFor({ state: 'detached' });
    await page.setViewportSize(viewport);
  });

  it('shows the token screen in a tab opened on the bare address, and calls nothing', async () => {
    const tab = await browser.context.newPage();
    const calls = [];
    tab.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/ipc/') || r.url().includes('/events')) calls.push(r.url());
    });
    await tab.goto(`${app.origin}/#/dashboard`);
    await tab.getByRole('alert').getByText('请从 Veltora 给出的地址打开').waitFor();
    assert.equal(await tab.getByText('加载中…').count(), 0);
    await tab.waitForTimeout(500);
    assert.deepEqual(calls, []);

    // Pasting the address with the token into that tab is enough: no manual reload.
    await tab.goto(`${app.origin}/#/dashboard&token=${app.token}`);
    await tab.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
    assert.equal(new URL(tab.url()).hash, '#/dashboard');
    await tab.locator('#current-project option').first().waitFor({ state: 'attached' });
    await tab.close();
  });
});

describe('probe rounds in the browser', { skip }, () => {
  let app;
  let browser;
  let page;
  let slow;
  let projectId = '';
  const menu = (id) => page.locator(`nav[aria-label="页面"] button[data-page="${id}"]`);

  // One question, one platform, one sample: the shortest round there is.
  async function startRound() {
    await page.getByRole('button', { name: /立即探测|探测中…/ }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: '确认探测费用' });
    await confirm.waitFor();
    await confirm.getByLabel('每题采样次数').selectOption('1');
    await confirm.getByRole('button', { name: '开始探测' }).click();
  }

  before(async () => {
    app = await startApp(bin);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.setDefaultTimeout(30_000);
    await command(app, 'accept_eula');
    projectId = (await command(app, 'create_project', { name: `${BRAND}监测`, brandName: BRAND })).body;
    await command(app, 'add_question', { projectId, question: IMPORTED[0] });
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
    await slow?.stop();
  });

  it('ends a round against a stopped platform as a failure, with one end dialog', async (t) => {
    const gone = await startFakeAi({ brand: BRAND });
    const baseUrl = gone.url('/kimi/v1');
    await gone.stop();
    const saved = await command(app, 'set_provider_key', { provider: 'kimi', apiKey: 'sk-e2e-kimi-0123456789', model: 'fake-chat-1', baseUrl });
    if (!saved.ok) {
      t.skip(`no key could be saved: ${saved.body}`);
      return;
    }
    await page.goto(app.url.replace('/#', '/#/dashboard&'));
    await page.locator('#current-project').selectOption(projectId);
    await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
    await startRound();
    const progress = page.getByRole('dialog').filter({ hasText: '手动探测' });
    await progress.getByText('探测失败').first().waitFor({ timeout: LONG });
    const summary = progress.getByTestId('probe-summary');
    await summary.waitFor({ timeout: LONG });
    assert.equal(await summary.getAttribute('data-tone'), 'failure');
    assert.match(await summary.innerText(), /探测失败：全部 1 次调用均未成功/);
    assert.match(await progress.innerText(), /本轮没有任何调用成功/);
    assert.doesNotMatch(await progress.innerText(), /数据已入看板并刷新完成/);
    // The user's language first: which platform at which address, then the client's own words.
    const port = new URL(baseUrl).port;
    const line = await progress.getByText(/^💡 无法连接Kimi/).innerText();
    assert.ok(
      line.startsWith(`💡 无法连接Kimi（127.0.0.1:${port}）：请检查接口地址（Base URL）是否填对，或本机网络、代理是否可用（原始错误：network: `),
      line,
    );
    assert.match(line, new RegExp(`Failed to connect to 127\\.0\\.0\\.1 port ${port}`));
    // No second dialog on top, and no "操作成功".
    const stacked = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: '知道了' }) });
    assert.deepEqual(await stacked.allInnerTexts(), []);
    assert.equal(await page.getByText('操作成功').count(), 0);
    await progress.getByRole('button', { name: '关闭' }).click();
  });

  it('shows a running round again after a reload and asks before a second start', async (t) => {
    slow = await startFakeAi({ brand: BRAND, answerDelayMs: 20_000 });
    const saved = await command(app, 'set_provider_key', {
      provider: 'kimi',
      apiKey: 'sk-e2e-kimi-0123456789',
      model: 'fake-chat-1',
      baseUrl: slow.url('/kimi/v1'),
    });
    if (!saved.ok) {
      t.skip(`no key could be saved: ${saved.body}`);
      return;
    }
    await startRound();
    const progress = page.getByRole('dialog').filter({ hasText: '手动探测' });
    await progress.getByText('探测进行中').waitFor();
    const running = async () => (await command(app, 'list_running_probes')).body;
    while ((await running()).length === 0) await page.waitForTimeout(100);

    await page.reload();
    await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
    await progress.getByText('探测进行中').waitFor();
    await progress.getByText('Kimi').waitFor();
    await progress.getByRole('button', { name: '后台运行，收起' }).click();
    await page.getByRole('button', { name: /探测中…/ }).click();
    const ask = page.getByRole('dialog').filter({ hasText: '同时开跑新一轮？' });
    await ask.waitFor();
    await ask.getByRole('button', { name: '取消' }).click();
    assert.equal((await running()).length, 1, 'no second round was started');
    // The followed round ends once the program no longer lists it.
    await page.getByRole('button', { name: '立即探测' }).waitFor({ timeout: LONG });
    const runs = (await command(app, 'list_running_probes')).body;
    assert.deepEqual(runs, []);
  });
});
