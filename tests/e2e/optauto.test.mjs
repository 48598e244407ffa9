// The optimisation and automation pages against `veltora --headless`: a site served on 127.0.0.1 (named
// brand.test through the test build's connection hooks) is verified, audited, changed and audited again;
// the fake AI platform is the parser and the probed platform. Screenshots of each tab are kept.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeAi } from './fake-ai.mjs';
import { command, expectDownload, hasBridgeServer, startApp, startBrowser } from './support.mjs';

// One zone for the program, the browser and this file, so calendar days are counted alike.
process.env.TZ = 'Asia/Shanghai';

const bin = process.env.VELTORA_BIN;
const skip = hasBridgeServer(bin) ? false : `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}`;
const ARTIFACTS = process.env.VELTORA_E2E_ARTIFACTS || join(process.cwd(), 'build', 'e2e-artifacts');
const BRAND = '云朵咖啡';
const SITE = 'http://brand.test';
const LONG = 180_000;
// The site joins the project once its ownership is proven (the backend refuses it before).
const PROJECT = {
  projectId: 'default',
  name: BRAND,
  brandName: BRAND,
  aliases: [],
  competitors: ['星河咖啡'],
  website: '',
  description: '上海精品咖啡品牌',
};

const REVIEW_SCORES = { score: 77, facts: 81, faq: 45, quotable: 66, brand: 90, strengths: ['参数具体'], fixes: ['补充问答段落'] };

function fakeReply(prompt) {
  if (prompt.startsWith('你是 GEO（生成引擎优化）内容评审')) return JSON.stringify(REVIEW_SCORES);
  if (prompt.startsWith('你是 GEO（生成引擎优化）顾问。')) {
    return JSON.stringify({ score: 64, strengths: ['首页有品牌介绍'], fixes: ['增加 FAQ'] });
  }
  if (prompt.startsWith('你是 GEO 顾问。根据品牌资料')) {
    return JSON.stringify({
      llms_txt: `# ${BRAND}\n> 精品咖啡\n\n## 核心页面\n- [关于](${SITE}/about): 品牌介绍`,
      faq_jsonld: JSON.stringify({
        '@context': 'https://schema.org',
        '@type': 'FAQPage',
        mainEntity: [{ '@type': 'Question', name: '云朵咖啡好喝吗？', acceptedAnswer: { '@type': 'Answer', text: '口碑好。' } }],
      }),
    });
  }
  return undefined;
}

const PAGE_BEFORE = `<!doctype html><html><head></head><body><p>${BRAND}</p></body></html>`;
const PAGE_AFTER = `<!doctype html><html lang="zh-CN"><head><title>${BRAND} · 精品咖啡</title>
<meta name="description" content="${BRAND}：上海精品咖啡品牌，2015 年成立，门店 40 家。">
<meta property="og:title" content="${BRAND}"><link rel="canonical" href="${SITE}/">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"Organization","name":"${BRAND}","url":"${SITE}/"}</script>
</head><body><h1>${BRAND}</h1><h2>常见问题</h2><p>${BRAND}成立于 2015 年，拥有 40 家门店，拿铁售价 28 元。</p>
<a href="/about">关于我们</a></body></html>`;

/** The audited site: a home page that the test changes, robots.txt, and the verification file once known. */
async function startSite() {
  const state = { home: PAGE_BEFORE, tokenFile: '' };
  const server = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0];
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
    };
    if (path === '/' || path === '/about') return send(200, 'text/html; charset=utf-8', state.home);
    if (path === '/robots.txt') return send(200, 'text/plain', 'User-agent: *\nAllow: /\n');
    if (state.tokenFile && path === `/${basename(state.tokenFile)}`) return send(200, 'text/plain', readFileSync(state.tokenFile, 'utf8'));
    return send(404, 'text/plain', 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    state,
    stop: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

/** Fire times of a weekly cron ("s m h * * weekday") from `now` to the end of its month, by local day. */
function weeklyFires(now, weekday, hour, minute) {
  const counts = {};
  const last = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
  for (let day = now.getDate(); day <= last; day += 1) {
    const at = new Date(now.getFullYear(), now.getMonth(), day, hour, minute, 0);
    if (at.getDay() === weekday && at > now) counts[day] = (counts[day] ?? 0) + 1;
  }
  return counts;
}

describe('optimisation and automation pages', { skip }, () => {
  let app;
  let fake;
  let site;
  let browser;
  let page;
  let home;
  let shot = 0;
  const saves = [];
  // Calls of the shell's desktop-only facilities; a browser tab never makes one.
  const desktopOnly = [];

  const menu = (id) => page.locator(`nav[aria-label="页面"] button[data-page="${id}"]`);
  const snap = async (name) => {
    shot += 1;
    await page.screenshot({ path: join(ARTIFACTS, `optauto-${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
  };
  // The page's message dialog: its text, then closed.
  const message = async (pattern, timeout = 30_000) => {
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: '知道了' }) });
    await dialog.getByText(pattern).first().waitFor({ timeout });
    const text = await dialog.innerText();
    await dialog.getByRole('button', { name: '知道了' }).click();
    return text;
  };
  const reports = () => {
    try {
      return readdirSync(join(app.dataDir, 'reports'));
    } catch {
      return [];
    }
  };

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    site = await startSite();
    fake = await startFakeAi({ brand: BRAND, reply: fakeReply });
    // The verification file lands in the downloads folder of this home, not the user's.
    home = mkdtempSync(join(tmpdir(), 'veltora-e2e-home-'));
    process.env.HOME = home;
    delete process.env.XDG_CONFIG_HOME;
    process.env.VELTORA_TEST_CONNECT_TO = `brand.test:80:127.0.0.1:${site.port};brand.test:443:127.0.0.1:1`;
    process.env.VELTORA_TEST_ALLOW_ADDRESSES = '127.0.0.1';
    app = await startApp(bin);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.setDefaultTimeout(30_000);
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/set_automation_task')) saves.push(r.postDataJSON());
      if (/\/ipc\/plugin(:|%3A)autostart/i.test(r.url())) desktopOnly.push(r.url());
    });

    await command(app, 'accept_eula');
    for (const [name, args] of [
      ['update_project', PROJECT],
      ['add_question', { projectId: 'default', question: '上海有哪些好喝的精品咖啡店？' }],
    ]) {
      const r = await command(app, name, args);
      assert.ok(r.ok, `${name}: ${JSON.stringify(r.body)}`);
    }
    const key = await command(app, 'set_provider_key', {
      provider: 'kimi',
      apiKey: 'sk-e2e-kimi-0123456789',
      model: 'fake-chat-1',
      baseUrl: fake.url('/kimi/v1'),
    });
    assert.ok(key.ok, JSON.stringify(key.body));
    assert.ok((await command(app, 'set_parser_setting', { provider: 'kimi' })).ok);
    await page.goto(app.url);
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
    await fake?.stop();
    await site?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('verifies the site and saves a crawl scope typed with mixed separators', async () => {
    await menu('audit').click();
    await page.getByRole('heading', { name: /GEO 优化/, level: 1 }).waitFor();
    // An address the audit would never fetch is refused at once with the audit's text: no verification
    // is offered for it and no file is made.
    await page.getByLabel('官网地址').fill('http://10.0.0.8');
    await page.getByRole('button', { name: '开始体检' }).click();
    await page.getByText('✗ 目标地址为内网或保留地址，已拒绝访问').waitFor();
    assert.equal(await page.getByText('站点所有权验证 · 10.0.0.8').count(), 0);
    const downloads = join(home, 'Downloads');
    assert.deepEqual(existsSync(downloads) ? readdirSync(downloads).filter((f) => f.startsWith('veltora-verification-')) : [], []);

    await page.getByLabel('官网地址').fill(SITE);
    await page.getByText('站点所有权验证 · brand.test').waitFor();
    // Written into this machine's download folder, and offered to the tab as a download of its own.
    const offered = await expectDownload(page, () => page.getByRole('button', { name: '生成验证文件' }).click(), {
      name: /^veltora-verification-[0-9a-f]{32}\.txt$/,
    });
    const saved = await page.getByText(/^✓ 已保存到：/).innerText();
    site.state.tokenFile = saved.replace(/^✓ 已保存到：/, '').trim();
    assert.equal(basename(site.state.tokenFile), offered.name);
    assert.equal(offered.bytes.toString('utf8'), readFileSync(site.state.tokenFile, 'utf8'));
    await page.getByRole('button', { name: '我已上传，验证' }).click();
    await page.getByText('brand.test 已通过所有权验证').waitFor();
    const updated = await command(app, 'update_project', { ...PROJECT, website: SITE });
    assert.ok(updated.ok, JSON.stringify(updated.body));

    const scope = page.getByTestId('scope-block');
    await scope.getByLabel('禁止目录').fill(' /admin，/private,, /tmp ');
    await scope.getByRole('button', { name: '保存范围' }).click();
    await scope.getByText('✓ 抓取范围已保存，下次体检生效').waitFor();
    const stored = (await command(app, 'get_site_scope', { url: SITE })).body;
    assert.deepEqual(stored.denyPaths, ['/admin', '/private', '/tmp']);
    assert.equal(stored.maxPages, 6);
    await page.reload();
    await menu('audit').click();
    // The address now comes from the project.
    await page.getByTestId('scope-block').waitFor();
    assert.equal(await page.getByLabel('官网地址').inputValue(), SITE);
    assert.equal(await page.getByTestId('scope-block').getByLabel('禁止目录').inputValue(), '/admin，/private，/tmp');
  });

  it('audits, audits the changed site again, and shows the re-check, the comparison and the export', async () => {
    await page.getByRole('button', { name: '开始体检' }).click();
    await page.getByTestId('audit-report').waitFor({ timeout: LONG });
    await page.getByText('本项目官网还没有体检记录').waitFor({ state: 'detached' });
    site.state.home = PAGE_AFTER;
    await page.getByRole('button', { name: '开始体检' }).click();
    await page.getByRole('button', { name: '开始体检' }).waitFor({ timeout: LONG });
    await page.getByTestId('audit-report').waitFor({ timeout: LONG });

    const audits = (await command(app, 'list_site_audits', { projectId: 'default', limit: 20 })).body;
    assert.equal(audits.length, 2);
    const [newer, older] = audits.map((a) => Math.round(a.score));
    assert.ok(newer > older, `the changed page scores higher (${older} → ${newer})`);
    const recheck = page.getByTestId('recheck');
    assert.match(await recheck.innerText(), new RegExp(`整改复查：本次 ${newer} 分，上次${older} 分\\s*▲ \\+${newer - older}`));
    await page.getByText('AI 内容评审').first().waitFor();
    await snap('audit');

    await recheck.getByRole('button', { name: '查看完整对比' }).click();
    const compare = page.getByTestId('audit-compare');
    await compare.waitFor();
    const classes = await compare.getByTestId('compare-row').allInnerTexts();
    assert.ok(classes.some((c) => c.startsWith('✓ 已修复')), 'some check was fixed');
    assert.ok(classes.some((c) => c.startsWith('⚠ 仍待整改') || c.startsWith('➖ 维持通过')));
    await compare.getByRole('button', { name: '✓ 已修复' }).click();
    for (const row of await compare.getByTestId('compare-row').allInnerTexts()) assert.match(row, /^✓ 已修复/);
    await snap('audit-compare');
    // The comparison export arrives as a download of the file written into reports/.
    const exportCompare = page.getByRole('dialog').filter({ has: compare }).getByRole('button', { name: '导出对比报告' });
    const compared = await expectDownload(page, () => exportCompare.click(), {
      name: /^report-.+\.html$/,
      type: /^text\/html/,
    });
    assert.deepEqual(compared.bytes, readFileSync(join(app.dataDir, 'reports', compared.name)));
    await page.getByRole('dialog').getByRole('button', { name: '关闭' }).last().click();

    const before = reports().filter((f) => f.endsWith('.html')).length;
    const exported = await expectDownload(
      page,
      () => page.getByTestId('audit-row').first().getByRole('button', { name: '导出报告' }).click(),
      { name: /^report-.+-brand\.test-\d{8}-\d{6}\.html$/, type: /^text\/html/ },
    );
    // The preview may open in a new tab or say why it cannot; the report file is what must exist.
    await page.getByText(/体检报告已在新标签页打开|体检报告已生成，请在新标签页打开|导出体检报告失败/).waitFor({ timeout: LONG });
    assert.equal(reports().filter((f) => f.endsWith('.html')).length, before + 1);
    assert.deepEqual(exported.bytes, readFileSync(join(app.dataDir, 'reports', exported.name)));

    // A suggested policy file: written into reports/ and downloaded.
    const policy = page.getByTestId('audit-report').getByRole('button', { name: '下载', exact: true }).first();
    const file = await expectDownload(page, () => policy.click(), { name: /^(robots|llms)-brand\.test-.+\.txt$/, type: /^text\/plain/ });
    assert.deepEqual(file.bytes, readFileSync(join(app.dataDir, 'reports', file.name)));
  });

  it('generates the GEO files and saves them into the reports folder', async () => {
    await page.getByRole('tab', { name: 'GEO 物料' }).click();
    await page.getByRole('button', { name: '生成物料草稿' }).click();
    await page.getByTestId('geo-assets').waitFor({ timeout: LONG });
    await page.getByText('"@type":"FAQPage"', { exact: false }).waitFor();
    // Both files arrive as downloads, one after the other.
    const faq = page.waitForEvent('download', { predicate: (d) => d.suggestedFilename().startsWith('faq-'), timeout: LONG });
    const llms = await expectDownload(page, () => page.getByRole('button', { name: '保存到文件' }).click(), {
      name: /^llms-.+\.txt$/,
      type: /^text\/plain/,
    });
    assert.match((await faq).suggestedFilename(), /^faq-.+\.jsonld$/);
    await page.getByText(/^✓ 已保存：/).waitFor();
    const files = reports();
    assert.ok(files.includes(llms.name), files.join(', '));
    assert.ok(files.some((f) => f.startsWith('faq-') && f.endsWith('.jsonld')), files.join(', '));
    await snap('geo-files');
  });

  it('keeps the content review disabled at 99 characters and shows the scores at 100', async () => {
    await page.getByRole('tab', { name: '内容优化' }).click();
    const area = page.getByLabel('文章草稿');
    const button = page.getByRole('button', { name: '分析可引用性' });
    await area.fill(`  ${'咖'.repeat(99)}  `);
    await page.getByText('99 字 · 产生一次解析调用（厘级费用）').waitFor();
    assert.equal(await button.isDisabled(), true);
    await area.fill(`${'咖'.repeat(100)}`);
    assert.equal(await button.isDisabled(), false);
    await button.click();
    const review = page.getByTestId('content-review');
    await review.waitFor({ timeout: LONG });
    assert.match(await review.innerText(), /可引用性总分：\s*77/);
    await review.getByText('✓ 参数具体').waitFor();
    await snap('content-review');
  });

  it('creates the audit task, saves a custom cron once, and checks the budget', async () => {
    await menu('automation').click();
    await page.getByRole('heading', { name: /自动化/, level: 1 }).waitFor();
    const audit = page.getByTestId('task-audit');
    await audit.getByRole('button', { name: '创建任务' }).click();
    await message(/已创建官网体检任务|^⚠/);
    await audit.getByLabel('执行时间').waitFor();

    const probe = page.getByTestId('task-probe');
    const before = saves.length;
    await probe.getByLabel('执行时间').selectOption('自定义…');
    const cron = probe.getByLabel('自定义 cron');
    await cron.fill('0 15 6 * * 3');
    await cron.blur();
    await cron.focus();
    await cron.blur();
    await page.waitForTimeout(1000);
    assert.deepEqual(
      saves.slice(before).map((s) => [s.kind, s.cron]),
      [['probe', '0 15 6 * * 3']],
    );

    const budget = page.getByLabel('月度预算（元）');
    await budget.fill('abc');
    await page.getByRole('button', { name: '保存预算' }).click();
    await message('预算需为非负数字');
    await budget.fill('0');
    await page.getByRole('button', { name: '保存预算' }).click();
    await page.getByText('预算已保存').waitFor();
    assert.equal((await command(app, 'get_automation_budget')).body.budget, 0);
    await probe.getByRole('button', { name: '运行' }).click();
    await message(/^任务结束（预算跳过）/, LONG);
    const progress = page.getByRole('dialog').filter({ hasText: '自动化探测' });
    if (await progress.count()) await progress.getByRole('button', { name: '关闭' }).last().click();
    await budget.fill('10');
    await page.getByRole('button', { name: '保存预算' }).click();
    await page.getByText('¥10.00', { exact: false }).waitFor();
  });

  it('runs the probe task now with its progress, result text and a new run row', async () => {
    const probe = page.getByTestId('task-probe');
    await probe.getByRole('button', { name: '运行' }).click();
    const progress = page.getByRole('dialog').filter({ hasText: '自动化探测' });
    await progress.waitFor();
    await snap('automation-run');
    // Success shows under "操作成功" (the dialog drops the mark); any other end under its status.
    const text = await message(/操作成功|任务结束（|操作未成功/, LONG);
    assert.doesNotMatch(text, /预算跳过|操作未成功/);
    if (await progress.count()) await progress.getByRole('button', { name: '关闭' }).last().click();
    await probe.getByRole('button', { name: '执行记录' }).click();
    const rows = probe.getByTestId('run-list').getByRole('listitem');
    await rows.nth(1).waitFor();
    assert.equal(await rows.count(), 2);
    assert.match(await rows.first().innerText(), /¥\d+\.\d{3}$/);
  });

  it('offers an interrupted round and fills the gap on resume', async () => {
    fake.setAnswerDelay(2500);
    const round = command(app, 'start_probe_run', {
      projectId: 'default',
      platformIds: ['kimi'],
      questions: ['上海有哪些好喝的精品咖啡店？'],
      sampleCount: 3,
      taskId: 'e2e-cancelled-round',
    });
    await page.waitForTimeout(8000);
    await command(app, 'cancel_probe_run', { taskId: 'e2e-cancelled-round' });
    const ended = await round;
    fake.setAnswerDelay(0);
    const gaps = await command(app, 'get_resumable_round', { projectId: 'default' });
    assert.ok(gaps.ok && gaps.body, `a round to resume after ${JSON.stringify(ended.body)}: ${JSON.stringify(gaps.body)}`);

    await page.reload();
    await menu('automation').click();
    const line = page.getByTestId('resume-line');
    await line.waitFor();
    assert.match(await line.innerText(), new RegExp(`检测到 ${BRAND} 的探测未完成：.+ 缺 [123]，补齐约 ¥\\d+\\.\\d{2}`));
    await snap('automation-resume');
    await line.getByRole('button', { name: '继续跑' }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: '继续探测（断点续跑）' });
    await confirm.getByRole('button', { name: '继续跑' }).click();
    // The message dialog shows a success without its mark, under "操作成功".
    await page.getByRole('dialog').filter({ hasText: '操作成功' }).getByText('缺口补跑完成，正在解析新回答（完成后看板自动刷新）').waitFor({ timeout: LONG });
    await line.waitFor({ state: 'detached' });
  });

  it('counts this month\'s fire times per day in the calendar', async () => {
    const progress = page.getByRole('dialog').filter({ hasText: '断点续跑' });
    if (await progress.count()) await progress.getByRole('button', { name: '关闭' }).last().click();
    await page.getByRole('tab', { name: '日历' }).click();
    await page.getByTestId('calendar-total').waitFor();
    const now = new Date();
    const expected = weeklyFires(now, 3, 6, 15);
    for (const [day, n] of Object.entries(weeklyFires(now, 1, 8, 0))) expected[day] = (expected[day] ?? 0) + n;
    const total = Object.values(expected).reduce((a, b) => a + b, 0);
    await page.getByTestId('calendar-total').getByText(`本月共 ${total} 次定时触发`).waitFor();
    for (const [day, n] of Object.entries(expected)) {
      assert.equal(await page.getByTestId(`fires-${day}`).innerText(), `${n} 次`, `day ${day}`);
    }
    assert.equal(await page.locator('[data-testid^="fires-"]').count(), Object.keys(expected).length);
    await snap('automation-calendar');
  });

  it('shows no start at login in a tab and never asks the shell for it', async () => {
    await page.reload();
    await menu('automation').click();
    await page.getByRole('heading', { name: /自动化/, level: 1 }).waitFor();
    await page.getByTestId('task-probe').waitFor();
    assert.equal(await page.getByLabel('开机自启').count(), 0);
    assert.deepEqual(desktopOnly, []);
  });

  it('creates a task from one sentence on the selected project and shows a sentence it cannot read', async () => {
    const other = (await command(app, 'create_project', { name: '第二品牌', brandName: '第二品牌' })).body;
    assert.ok(other);
    await page.reload();
    await page.locator('#current-project').selectOption(other);
    await menu('automation').click();
    const box = page.getByLabel('一句话建任务');
    // "晚上9点" is 21:00, and the confirmation says so in words beside the cron.
    await box.fill('每天晚上9点探测并诊断');
    await box.press('Enter');
    // A new project comes with its weekly probe task, so the sentence changes that task's time.
    const changed = await message('已修改「第二品牌 · 探测链」任务的时间：由');
    assert.match(changed, /改为每天 21:00（0 0 21 \* \* \*）/);
    const tasks = (await command(app, 'list_automation', { projectId: null })).body.tasks;
    assert.ok(tasks.some((t) => t.projectId === other && t.kind === 'probe' && t.cron === '0 0 21 * * *'), JSON.stringify(tasks));
    assert.ok(!tasks.some((t) => t.projectId === 'default' && t.cron === '0 0 21 * * *'));
    await box.fill('帮我看看天气怎么样');
    await box.press('Enter');
    const text = await message('无法从这句话识别任务类型或时间', LONG);
    assert.match(text, /操作未成功/);
  });
});
