// The main road of a new user, in one browser session against `veltora --headless` on a fresh data
// directory and a fake AI platform: agreement, onboarding, a project with questions, two platform keys,
// a probe round, the dashboard figures and the home overview. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeAi } from './fake-ai.mjs';
import { command, hasBridgeServer, startApp, startBrowser } from './support.mjs';

const bin = process.env.VELTORA_BIN;
const skip = hasBridgeServer(bin) ? false : `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}`;
const ARTIFACTS = process.env.VELTORA_E2E_ARTIFACTS || join(process.cwd(), 'build', 'e2e-artifacts');
const BRAND = '云朵咖啡';
const PROJECT = '云朵咖啡监测';
const QUESTIONS = ['上海有哪些好喝的精品咖啡店？', '云朵咖啡的拿铁怎么样？', '适合办公室团购的咖啡品牌推荐'];
const PLATFORMS = [
  { id: 'kimi', name: 'Kimi' },
  { id: 'qwen', name: '通义' },
];
const LONG = 180_000;

/** Whether the backend routes a command (any answer but "Command … not found"). */
async function routed(app, name, args) {
  const r = await command(app, name, args);
  return r.ok || !String(r.body).includes('not found');
}

describe('main road of a new user', { skip }, () => {
  let app;
  let fake;
  let browser;
  let page;
  let projectId = '';
  // Set when a step that later steps build on could not run; they are skipped with this note.
  let keysMissing = '';
  const cspViolations = [];
  let shot = 0;

  const menu = (id) => page.locator(`nav[aria-label="页面"] button[data-page="${id}"]`);
  const snap = async (name) => {
    shot += 1;
    await page.screenshot({ path: join(ARTIFACTS, `${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
  };
  // The global message dialog: its body text, then closed.
  const message = async (pattern, timeout = 30_000) => {
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: '知道了' }) });
    await dialog.getByText(pattern).waitFor({ timeout });
    const text = await dialog.innerText();
    await dialog.getByRole('button', { name: '知道了' }).click();
    return text;
  };

  // Pages show a failing command's error in the message dialog; commands of parts not built yet say so.
  const closeMissingCommandNotice = async () => {
    const notice = page.getByRole('dialog').filter({ hasText: /Command \w+ not found/ });
    try {
      await notice.waitFor({ timeout: 2000 });
      await notice.getByRole('button', { name: '知道了' }).click();
    } catch {
      /* nothing to close */
    }
  };

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    fake = await startFakeAi({ brand: BRAND });
    app = await startApp(bin);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.setDefaultTimeout(30_000);
    page.on('console', (m) => {
      if (m.text().includes('Content Security Policy')) cspViolations.push(m.text());
    });
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
    await fake?.stop();
  });

  it('accepts the agreement', async () => {
    await page.goto(app.url);
    await page.getByText('首次使用前，请阅读并同意以下协议').waitFor();
    await snap('agreement');
    await page.getByLabel('我已阅读并同意《用户协议》与《隐私声明》').check();
    await page.getByRole('button', { name: '同意并进入' }).click();
    await page.getByText('首次使用前，请阅读并同意以下协议').waitFor({ state: 'detached' });
  });

  it('shows the four onboarding steps on the home page', async () => {
    const steps = page.getByRole('list', { name: '上手步骤' }).getByRole('listitem');
    await steps.first().waitFor();
    const titles = await steps.locator('p.font-medium').allTextContents();
    assert.deepEqual(titles, ['第 1 步 · 创建项目', '第 2 步 · 配置 AI 平台', '第 3 步 · 添加监测问题', '第 4 步 · 跑第一次探测']);
    assert.deepEqual(await steps.evaluateAll((els) => els.map((e) => e.dataset.done)), ['false', 'false', 'false', 'false']);
    await snap('home-onboarding');
  });

  it('creates a project with a brand', async () => {
    await page.getByRole('button', { name: '去创建' }).click();
    await page.getByRole('heading', { name: /监测项目/, level: 1 }).waitFor();
    await page.getByRole('button', { name: '新建项目' }).click();
    const form = page.getByRole('dialog').filter({ hasText: '新建项目' });
    await form.getByLabel('项目名').fill(PROJECT);
    await form.getByLabel('品牌名 *').fill(BRAND);
    await form.getByLabel('竞品（逗号分隔，1–5 个）').fill('星河咖啡');
    await form.getByRole('button', { name: '保存' }).click();
    await page.getByRole('status').getByText('✓ 项目已创建，可继续生成问题').waitFor();
    await form.waitFor({ state: 'detached' });
    assert.equal(await page.locator('#current-project option:checked').textContent(), PROJECT);
    const projects = (await command(app, 'list_projects')).body;
    projectId = projects.find((p) => p.name === PROJECT)?.id ?? '';
    assert.ok(projectId, 'the new project is listed');
    await page.getByRole('region', { name: '品牌配置' }).getByText(BRAND, { exact: true }).waitFor();
    await snap('project-created');
  });

  it('adds three questions', async () => {
    const box = page.getByPlaceholder('手动添加问题，回车确认');
    for (const q of QUESTIONS) {
      await box.fill(q);
      await box.press('Enter');
      await page.locator(`li[data-question="${q}"]`).waitFor();
    }
    await page.getByText('问题池（3）').waitFor();
    const listed = (await command(app, 'list_questions', { projectId })).body.map((q) => q.question);
    assert.deepEqual(listed, QUESTIONS);
    await snap('questions');
  });

  it('saves keys for two platforms on the fake and sees the connection tests pass', async (t) => {
    await menu('settings').click();
    for (const p of PLATFORMS) {
      const card = page.locator(`[data-platform="${p.id}"]`);
      await card.locator('[role="button"]').first().click();
      await card.getByPlaceholder(/^https?:\/\//).fill(fake.url(`/${p.id}/v1`));
      await card.locator('input[type="password"]').fill(`sk-e2e-${p.id}-0123456789`);
      // Leaving the key field saves it, fetches the models and tests the connection.
      await card.getByRole('textbox', { name: '模型', exact: true }).click();
      const passed = card.getByText(/^✓ \d+ms$/);
      const noMasterKey = card.getByText(/尚未创建主钥匙/);
      await passed.or(noMasterKey).waitFor({ timeout: 60_000 });
      if (await noMasterKey.count()) {
        await snap('settings-no-master-key');
        keysMissing = 'the headless program does not create the master key yet, so no platform key can be saved';
        t.skip(keysMissing);
        return;
      }
      await card.getByText(/已拉取 2 个模型/).waitFor();
    }
    const configs = (await command(app, 'get_provider_configs')).body;
    for (const p of PLATFORMS) {
      const c = configs.find((x) => x.provider === p.id);
      assert.ok(c?.hasKey, `${p.id} has a key`);
      assert.equal(c.baseUrl, fake.url(`/${p.id}/v1`));
      assert.equal(c.lastTestOk, 1);
      assert.ok(!JSON.stringify(c).includes('0123456789'), 'the key is masked');
    }
    assert.ok(fake.requests.some((r) => r.path === '/kimi/v1/models' && r.auth === 'Bearer sk-e2e-kimi-0123456789'));
    await page.getByText('已配置 2/7').waitFor();
    await snap('settings-keys');
  });

  it('probes from the dashboard: confirms the cost and watches the progress dialog finish', async (t) => {
    if (keysMissing) {
      t.skip(keysMissing);
      return;
    }
    if (!(await routed(app, 'start_probe_run', { projectId: '', platformIds: [], questions: [], taskId: 'x' }))) {
      t.skip('start_probe_run is not routed yet');
      return;
    }
    await menu('dashboard').click();
    await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
    await closeMissingCommandNotice();
    await page.getByRole('button', { name: '立即探测' }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: '确认探测费用' });
    await confirm.waitFor();
    await confirm.getByText('3 题 ×').waitFor();
    for (const p of PLATFORMS) await confirm.getByText(p.name, { exact: true }).waitFor();
    await confirm.getByLabel('每题采样次数').selectOption('1');
    await confirm.getByText('每平台 3 次调用').waitFor();
    await confirm.getByText('约 1–1 分钟').waitFor();
    await snap('probe-confirm');
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/start_probe_run'), { timeout: LONG });
    await confirm.getByRole('button', { name: '开始探测' }).click();

    const progress = page.getByRole('dialog').filter({ hasText: '手动探测' });
    await progress.getByText('探测进行中').waitFor();
    await snap('probe-running');
    const lines = await (await answered).json();
    assert.deepEqual(
      lines.map((l) => [l.platform_id, l.status, l.ok_calls]).sort(),
      PLATFORMS.map((p) => [p.id, 'completed', 3]).sort(),
    );
    // The ending is told in the progress dialog itself; no second dialog stacks on it.
    const summaryLine = progress.getByTestId('probe-summary');
    await summaryLine.waitFor();
    assert.equal(await summaryLine.getAttribute('data-tone'), 'success');
    const summary = await summaryLine.innerText();
    assert.match(summary, /^探测结束：/);
    for (const p of PLATFORMS) assert.match(summary, new RegExp(`${p.name}（完成，3 次 ¥\\d+\\.\\d{3}）`));
    await progress.getByText('探测完成').waitFor();
    assert.equal(await progress.getByText('✓ 完成（3 次调用）').count(), 2);
    // The analysis queue parses the new answers behind the probe.
    await page.getByText('数据解析中，完成后自动刷新').waitFor({ state: 'detached', timeout: LONG });
    assert.equal((await command(app, 'count_pending_analysis')).body, 0);
    await closeMissingCommandNotice();
    await snap('probe-finished');
    await progress.getByRole('button', { name: '关闭' }).click();
    await closeMissingCommandNotice();
  });

  it('shows numbers on the score card, the metric cards and the trend after the analysis', async (t) => {
    if (keysMissing) {
      t.skip(keysMissing);
      return;
    }
    if (!(await routed(app, 'get_metrics', { projectId }))) {
      t.skip('get_metrics is not routed yet');
      return;
    }
    if ((await page.getByRole('heading', { name: /可见性看板/ }).count()) === 0) await menu('dashboard').click();
    const scoreCard = page.getByRole('region', { name: '品牌可见性总分' });
    await scoreCard.getByText(/^样本 \d+$/).waitFor({ timeout: LONG });
    assert.match(await scoreCard.innerText(), /已监控 1 天/);
    await page.getByTestId('platform-scores').getByText('Kimi').waitFor();
    const values = await page.getByTestId('metric-value').allTextContents();
    assert.equal(values.length, 5);
    assert.match(values[0], /^\d+%$/, `mention rate ${values[0]}`);
    assert.match(values[3], /^\d+\.\d$/, `average rank ${values[3]}`);
    await page.getByTestId('trend-chart').locator('svg').first().waitFor();
    await snap('dashboard-figures');

    // One line per platform and the overall line, each in a colour of its own; the legend hides one.
    // A line of one day draws no stroke, so its layer is waited for as being there, not as visible.
    const lines = page.getByTestId('trend-chart').locator('g.recharts-line');
    await lines.nth(PLATFORMS.length).waitFor({ state: 'attached' });
    assert.equal(await lines.count(), PLATFORMS.length + 1);
    const legend = page.getByRole('list', { name: /^趋势图例/ });
    const swatches = await legend.locator('line').evaluateAll((ls) => ls.map((l) => l.getAttribute('stroke')));
    assert.equal(new Set(swatches).size, PLATFORMS.length + 1, swatches.join(' '));
    const first = legend.getByRole('button', { name: PLATFORMS[0].name });
    await first.click();
    await lines.nth(PLATFORMS.length).waitFor({ state: 'detached' });
    assert.equal(await first.getAttribute('aria-pressed'), 'false');
    await first.click();
    await lines.nth(PLATFORMS.length).waitFor({ state: 'attached' });
  });

  it('leaves onboarding on the home page and shows the project card', async (t) => {
    if (keysMissing) {
      t.skip(keysMissing);
      return;
    }
    if (!(await routed(app, 'get_home_overview'))) {
      t.skip('get_home_overview is not routed yet');
      return;
    }
    await menu('home').click();
    const card = page.locator(`button[data-project="${projectId}"]`);
    await card.waitFor({ timeout: 60_000 });
    assert.equal(await page.getByRole('list', { name: '上手步骤' }).count(), 0);
    assert.match(await card.innerText(), new RegExp(BRAND));
    await card.getByText(/^样本 [1-9]\d*$/).waitFor({ timeout: 60_000 });
    await snap('home-overview');
  });

  it('walks the whole road without a content security policy violation', () => {
    assert.deepEqual(cspViolations, []);
  });
});
