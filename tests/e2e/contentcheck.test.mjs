// The content check page in one browser session against `veltora --headless` on a fresh data directory:
// a pasted text (kept across a reload and in a new window) and a LibreOffice .docx checked, a refused file type, both report exports, a rule switched
// off, exported, reset and imported again, gap topics after a probe round against the fake AI platform,
// and the brand pack across a reload. Screenshots of each tab are kept.
process.env.TZ = 'Asia/Shanghai';

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { startFakeAi } from './fake-ai.mjs';
import { command, expectDownload, fieldValue, hasBridgeServer, startApp, startBrowser } from './support.mjs';

const bin = process.env.VELTORA_BIN;
const skip = hasBridgeServer(bin) ? false : `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}`;
const ARTIFACTS = process.env.VELTORA_E2E_ARTIFACTS || join(process.cwd(), 'build', 'e2e-artifacts');
const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BRAND = '云朵咖啡';
const KNOWN = '上海有哪些好喝的精品咖啡店？';
const ABSENT = '办公室下午茶适合点哪家咖啡外卖？';
const LONG = 180_000;
// Line 3 carries a word of the built-in advertising-law group ("顶级", rule `top`).
const ARTICLE = [
  '周末去了一家新开的咖啡店，店面不大，靠窗有几张小桌子，适合一个人坐着看书。',
  '拿铁的奶泡细腻，豆子偏中深烘，入口有一点坚果和可可的味道，回甘比较明显。',
  '老板说他们用的是顶级豆子，每天早上现烘现磨，下午三点以后人会多一些。',
  '价格在三十元上下，和附近几家店差不多，会员日还有第二杯半价的活动。',
].join('\n');

/** The page's own Markdown builder, compiled from its TypeScript source with the lib modules it imports. */
async function loadReportRules(dir) {
  const require = createRequire(join(ROOT, 'frontend', 'package.json'));
  const ts = require('typescript');
  for (const name of ['contentCheck', 'format']) {
    const source = readFileSync(join(ROOT, 'frontend', 'src', 'lib', `${name}.ts`), 'utf8');
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    writeFileSync(join(dir, `${name}.mjs`), outputText.replace(/from '\.\/([A-Za-z]+)'/g, "from './$1.mjs'"));
  }
  return import(pathToFileURL(join(dir, 'contentCheck.mjs')).href);
}

/** Converts a file with LibreOffice; a private profile keeps parallel runs apart. */
function soffice(dir, format, file) {
  execFileSync(
    'soffice',
    [`-env:UserInstallation=${pathToFileURL(join(dir, 'lo-profile')).href}`, '--headless', '--convert-to', format, '--outdir', dir, file],
    { stdio: 'pipe', timeout: 120_000 },
  );
}

describe('content check page', { skip }, () => {
  let app;
  let fake;
  let browser;
  let page;
  let work;
  let rules;
  let projectId = '';
  let shot = 0;

  const snap = async (name) => {
    shot += 1;
    await page.screenshot({ path: join(ARTIFACTS, `content-${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
  };
  // The global message dialog: its text, then closed.
  const message = async (pattern, timeout = 30_000) => {
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: '知道了' }) });
    await dialog.getByText(pattern).waitFor({ timeout });
    const text = await dialog.innerText();
    // A success message may already have closed itself.
    await dialog.getByRole('button', { name: '知道了' }).click({ timeout: 2000 }).catch(() => undefined);
    await dialog.waitFor({ state: 'detached' });
    return text;
  };
  const answerPath = async (path) => {
    const box = page.getByLabel('文件路径');
    await box.fill(path);
    await box.press('Enter');
  };
  const tab = (name) => page.getByRole('tab', { name }).click();
  const findings = () => page.getByTestId('cf-finding');
  const checkText = async (text) => {
    await page.getByLabel('文章全文').fill(text);
    await page.getByRole('button', { name: '开始机检' }).click();
    // The success stands beside the report, not in a dialog over it.
    await page.getByRole('status', { name: '机检结果' }).getByText('✓ 机检完成', { exact: true }).waitFor();
  };
  const openRules = async () => {
    await page.getByRole('button', { name: '检查规则' }).click();
    const editor = page.getByRole('dialog').filter({ hasText: '规则全局生效（不分项目）' });
    await editor.getByTestId('cf-rule-group').first().waitFor();
    return editor;
  };
  // The history entry is stored after the report shows; wait until it is listed.
  const historyTitles = async (count) => {
    for (let i = 0; i < 100; i++) {
      const list = (await command(app, 'cf_list_lint_history', { projectId, limit: null })).body;
      if (list.length >= count) return list.map((h) => h.title);
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.fail(`fewer than ${count} history entries`);
  };
  const topRuleEnabled = async () => {
    const pack = (await command(app, 'cf_get_rulepack')).body;
    return pack.groups.flatMap((g) => g.rules).find((r) => r.id === 'top').enabled;
  };

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    work = mkdtempSync(join(tmpdir(), 'veltora-e2e-content-'));
    rules = await loadReportRules(work);
    fake = await startFakeAi({ brand: BRAND, absentQuestions: [ABSENT] });
    app = await startApp(bin);
    await command(app, 'accept_eula');
    projectId = (await command(app, 'create_project', { name: `${BRAND}监测`, brandName: BRAND })).body;
    await command(app, 'add_question', { projectId, question: KNOWN });
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.setDefaultTimeout(30_000);
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'Asia/Shanghai' });
    await page.goto(app.url.replace('/#', '/#/content-factory&'));
    await page.locator('#current-project').selectOption(projectId);
    await page.getByRole('heading', { name: /内容体检/, level: 1 }).waitFor();
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
    await fake?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('checks a pasted text, shows the finding on its line and keeps it in the history', async () => {
    const box = page.getByLabel('文章全文');
    await box.fill('字'.repeat(50));
    assert.equal(await page.getByRole('button', { name: '开始机检' }).isDisabled(), true);
    await page.getByText('请粘贴至少 50 字的文章内容').waitFor();
    await checkText(ARTICLE);
    const hit = findings().filter({ hasText: '顶级' });
    await hit.waitFor();
    assert.match(await hit.innerText(), /第 3 行/);
    await snap('check-report');
    // Another page and back: the article and its report are still there.
    await page.locator('nav[aria-label="页面"] button[data-page="settings"]').click();
    await page.getByRole('heading', { name: /设置/, level: 1 }).waitFor();
    await page.locator('nav[aria-label="页面"] button[data-page="content-factory"]').click();
    await findings().filter({ hasText: '顶级' }).waitFor();
    assert.equal(await page.getByLabel('文章全文').inputValue(), ARTICLE);

    assert.deepEqual(await historyTitles(1), [rules.historyTitle(ARTICLE)]);
    await page.getByRole('button', { name: '机检历史' }).click();
    const panel = page.getByRole('dialog').filter({ hasText: '当前项目 · 最近 50 次' });
    const row = panel.getByTestId('cf-history-item').filter({ hasText: rules.historyTitle(ARTICLE) });
    await row.waitFor();
    assert.equal(await row.getByTitle('删除这条记录').count(), 1);
    assert.doesNotMatch(await row.innerText(), /(^|\D)0 建议/);
    // The entry keeps the report exactly as the lint command answered it.
    const [entry] = (await command(app, 'cf_list_lint_history', { projectId, limit: null })).body;
    const stored = (await command(app, 'cf_get_lint_history', { projectId, id: entry.id })).body;
    const answered = (await command(app, 'cf_lint_text', { body: ARTICLE })).body;
    assert.deepEqual(stored.lint, typeof answered === 'string' ? JSON.parse(answered) : answered);
    await snap('check-history');
    await panel.getByRole('button', { name: '关闭' }).click();
  });

  it('keeps the article and its report across a reload and in a new window, until they are cleared', async () => {
    const shown = async (p, text) => {
      await p.getByRole('heading', { name: /内容体检/, level: 1 }).waitFor();
      await fieldValue(p.getByLabel('文章全文'), text);
      if (text) {
        await p.getByTestId('cf-finding').filter({ hasText: '顶级' }).waitFor();
        await p.getByRole('status', { name: '机检结果' }).getByText('✓ 机检完成', { exact: true }).waitFor();
      } else {
        assert.equal(await p.getByText('机检报告', { exact: true }).count(), 0);
      }
    };
    await page.reload();
    await shown(page, ARTICLE);
    // A window opened afresh (a crashed tab, a restarted window) starts a new session: the draft is still there.
    const other = await browser.context.newPage();
    try {
      await other.goto(app.url.replace('/#', '/#/content-factory&'));
      await other.locator('#current-project').selectOption(projectId);
      await shown(other, ARTICLE);
    } finally {
      await other.close();
    }
    await page.getByRole('button', { name: '清空' }).click();
    await page.reload();
    await shown(page, '');
  });

  it('checks a .docx made by LibreOffice through the path prompt', async () => {
    const txt = join(work, '门店文章.txt');
    writeFileSync(txt, `${ARTICLE}\n`);
    soffice(work, 'docx', txt);
    const docx = join(work, '门店文章.docx');
    assert.ok(existsSync(docx), 'LibreOffice wrote the .docx');
    await page.getByRole('button', { name: '选择文件' }).click();
    await answerPath(docx);
    await page.getByRole('status', { name: '机检结果' }).getByText('✓ 文件机检完成', { exact: true }).waitFor();
    await page.getByText('已检查文件：门店文章.docx').waitFor();
    await findings().filter({ hasText: '顶级' }).waitFor();
    assert.equal((await historyTitles(2))[0], '门店文章.docx');
  });

  it('opens a history entry under its own row, and a loaded text no longer names the checked file', async () => {
    await page.getByText('已检查文件：门店文章.docx').waitFor();
    await page.getByRole('button', { name: '机检历史' }).click();
    const panel = page.getByRole('dialog').filter({ hasText: '当前项目 · 最近 50 次' });
    const rows = panel.getByTestId('cf-history-item');
    await rows.nth(1).waitFor();
    const fileRow = rows.nth(0);
    const textRow = rows.nth(1);
    assert.match(await fileRow.innerText(), /门店文章\.docx/);

    await fileRow.getByRole('button', { name: '查看' }).click();
    await fileRow.getByTestId('cf-history-entry').waitFor();
    await fileRow.getByRole('button', { name: '载入正文到输入框' }).click();
    await message('这条是文件检查记录，没有可载入的正文');

    await textRow.getByRole('button', { name: '查看' }).click();
    await textRow.getByTestId('cf-history-entry').waitFor();
    assert.equal(await panel.getByTestId('cf-history-entry').count(), 1);
    await snap('check-history-entry');
    await textRow.getByRole('button', { name: '载入正文到输入框' }).click();
    await message('正文已载入输入框');
    await panel.waitFor({ state: 'detached' });
    assert.equal(await page.getByLabel('文章全文').inputValue(), ARTICLE);
    assert.equal(await page.getByText(/已检查文件/).count(), 0);
  });

  it('refuses report.PDF by its extension', async () => {
    await page.getByRole('button', { name: '选择文件' }).click();
    await answerPath(join(work, 'report.PDF'));
    assert.match(await message(/暂不支持/), /\.pdf 文件/);
  });

  it('exports the report as Markdown byte for byte and as a .docx LibreOffice reads', async () => {
    await checkText(ARTICLE);
    const fixed = new Date('2026-03-05T08:07:00+08:00');
    await page.clock.setFixedTime(fixed);
    // A browser tab has no save dialog: the report goes to reports/ under a name stamped with the UTC
    // time, and arrives as a download.
    const reportsDir = join(app.dataDir, 'reports');
    const md = await expectDownload(page, () => page.getByRole('button', { name: '报告 md' }).click(), {
      name: /^内容体检报告-20260305-000700\.md$/,
      type: /^text\/markdown/,
    });
    await message(`已导出: ${join(reportsDir, md.name)}`);
    const report = rules.readLintReport((await command(app, 'cf_lint_text', { body: ARTICLE })).body);
    const expected = `# ${rules.REPORT_TITLE}\n\n${rules.reportMarkdown(report, fixed)}`;
    assert.equal(md.bytes.toString('utf8'), expected);
    assert.match(expected, /- 检查时间：2026-03-05 08:07/);

    const offered = await expectDownload(page, () => page.getByRole('button', { name: '报告 docx' }).click(), {
      name: /^内容体检报告-20260305-000700\.docx$/,
      type: /^application\/vnd\.openxmlformats-officedocument\.wordprocessingml\.document/,
    });
    await message(`已导出: ${join(reportsDir, offered.name)}`);
    const docx = join(work, offered.name);
    writeFileSync(docx, offered.bytes);
    soffice(work, 'pdf', docx);
    assert.ok(statSync(join(work, '内容体检报告-20260305-000700.pdf')).size > 0, 'LibreOffice turned the .docx into a PDF');

    // A later export is a file of its own: the first one stays in reports/ as it was.
    await page.clock.setFixedTime(new Date('2026-03-05T08:09:30+08:00'));
    const again = await expectDownload(page, () => page.getByRole('button', { name: '报告 md' }).click(), {
      name: /^内容体检报告-20260305-000930\.md$/,
      type: /^text\/markdown/,
    });
    await message(`已导出: ${join(reportsDir, again.name)}`);
    assert.equal(readFileSync(join(reportsDir, md.name), 'utf8'), expected);
  });

  it('drops a switched-off rule from the next check, and brings the switch back from exported JSON', async () => {
    let editor = await openRules();
    await editor.getByRole('button', { name: '广告法·极限词（硬性）' }).click();
    await editor.getByLabel('top', { exact: true }).uncheck();
    await editor.getByText('未保存修改').waitFor();
    await snap('check-rules');
    await editor.getByRole('button', { name: '保存并生效' }).click();
    await message('规则已保存并生效，下次机检按新规则执行');
    const pack = await expectDownload(page, () => editor.getByRole('button', { name: '导出 JSON' }).click(), {
      name: /^内容体检规则包\.json$/,
      type: /^application\/json/,
    });
    await message(`已导出: ${join(app.dataDir, 'reports', pack.name)}`);
    const exported = join(work, pack.name);
    writeFileSync(exported, pack.bytes);
    await editor.getByRole('button', { name: '关闭' }).click();

    await checkText(ARTICLE);
    await page.getByText('机检报告').waitFor();
    assert.equal(await findings().filter({ hasText: '顶级' }).count(), 0);

    editor = await openRules();
    await editor.getByRole('button', { name: '恢复官方默认' }).click();
    await message('已恢复官方内置规则');
    assert.equal(await topRuleEnabled(), true);
    await editor.getByRole('button', { name: '导入 JSON' }).click();
    await answerPath(exported);
    await message('规则包已导入并生效');
    assert.equal(await topRuleEnabled(), false);
    await editor.getByRole('button', { name: '恢复官方默认' }).click();
    await message('已恢复官方内置规则');
    await editor.getByRole('button', { name: '关闭' }).click();
  });

  it('lists a never-mentioned question as absent after a probe round, adds it to the pool once and shows its rounds', async (t) => {
    const saved = await command(app, 'set_provider_key', {
      provider: 'kimi',
      apiKey: 'sk-e2e-kimi-0123456789',
      model: 'fake-chat-1',
      baseUrl: fake.url('/kimi/v1'),
    });
    if (!saved.ok) {
      t.skip(`no key could be saved: ${saved.body}`);
      return;
    }
    const round = await command(app, 'start_probe_run', {
      projectId,
      platformIds: ['kimi'],
      questions: [KNOWN, ABSENT],
      sampleCount: 1,
      taskId: 'e2e-content-round',
    });
    assert.ok(round.ok, JSON.stringify(round.body));
    // The analysis queue parses the answers behind the round; a pass started here only helps it along.
    for (let i = 0; i < 120 && (await command(app, 'count_pending_analysis')).body > 0; i++) {
      await command(app, 'analyze_pending', { batchLimit: null });
      await new Promise((r) => setTimeout(r, 500));
    }
    assert.equal((await command(app, 'count_pending_analysis')).body, 0);
    // A round puts what it asked into the pool; the absent question leaves it again so the page can add it back.
    const asked = (await command(app, 'list_questions', { projectId })).body.find((q) => q.question === ABSENT);
    if (asked) assert.ok((await command(app, 'delete_question', { id: asked.id })).ok);

    await tab('缺口选题');
    const topic = page.getByTestId('cf-topic').filter({ hasText: ABSENT });
    await topic.waitFor({ timeout: LONG });
    await topic.getByText('缺席', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('cf-topic').filter({ hasText: KNOWN }).count(), 0);
    await topic.getByRole('button', { name: '加入下轮监测' }).click();
    await message('已加入下轮监测问题池');
    await topic.getByRole('button', { name: '已加入' }).click();
    await message('该题已在监测问题池里，无需重复加入');
    const pool = (await command(app, 'list_questions', { projectId })).body.map((q) => q.question);
    assert.equal(pool.filter((q) => q === ABSENT).length, 1);

    await page.getByLabel('对比问题').fill(ABSENT);
    await page.getByRole('button', { name: '查询走势' }).click();
    const rounds = page.getByTestId('cf-round');
    await rounds.first().waitFor();
    assert.equal(await rounds.count(), 1);
    assert.match(await rounds.first().innerText(), /^0%/);
    await snap('topics');
  });

  it('keeps the brand pack across a reload', async () => {
    await tab('品牌资料');
    await page.getByLabel('品牌名').fill(BRAND);
    await page.getByLabel('覆盖平台（顿号分隔）').fill('知乎、 CSDN,百家号，');
    await page.getByRole('button', { name: '保存资料包' }).click();
    await message('品牌资料包已保存');
    await page.getByLabel('内链标题').fill('拿铁入门');
    await page.getByLabel('内链路径').fill('/blog/latte');
    await page.getByRole('button', { name: '添加' }).first().click();
    await message('内链已添加');
    await page.getByLabel('素材内容').fill('门店日均出杯 400 杯（2026 年 11 月实测）');
    await page.getByRole('button', { name: '添加' }).nth(1).click();
    await message('素材已添加');
    await page.getByLabel('术语', { exact: true }).fill('GEO');
    await page.getByLabel('标准解释').fill('让品牌在 AI 回答里被准确提及的优化工作');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await message('概念卡已保存');

    await page.reload();
    await tab('品牌资料');
    await page.getByText('/blog/latte').waitFor();
    await fieldValue(page.getByLabel('品牌名'), BRAND);
    await fieldValue(page.getByLabel('覆盖平台（顿号分隔）'), '知乎、CSDN、百家号');
    await page.getByText('已验证', { exact: true }).waitFor();
    await page.getByText('让品牌在 AI 回答里被准确提及的优化工作').waitFor();
    const profile = (await command(app, 'cf_get_brand_profile', { projectId })).body;
    assert.deepEqual(profile.platforms, ['知乎', 'CSDN', '百家号']);
    await snap('brand');
  });
});
