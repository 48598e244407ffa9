// The dashboard's analyses against `veltora --headless` on a fresh data directory and the fake AI
// platform: a round of 3 questions x 2 platforms started through the bridge, then the probe detail
// view (filters, answer reader, correction, CSV export), the competitor tab and the source tab.
// Screenshots of each panel are kept.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeAi } from './fake-ai.mjs';
import { command, expectDownload, hasBridgeServer, startApp, startBrowser } from './support.mjs';

const bin = process.env.VELTORA_BIN;
const skip = hasBridgeServer(bin) ? false : `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}`;
const ARTIFACTS = process.env.VELTORA_E2E_ARTIFACTS || join(process.cwd(), 'build', 'e2e-artifacts');
const BRAND = 'Acme';
const ALIAS = '艾克米';
const COMPETITOR = 'Bolt';
const MARKUP = '<img src=x onerror=alert(1)>';
const QUESTIONS = ['哪家云盘最好用？', 'Acme 云盘怎么样？', '适合团队的云盘推荐'];
const PLATFORMS = ['kimi', 'qwen'];
const LONG = 180_000;

// The parser's judgement of a fact check: what the fake model writes, set by the test.
let judgement = '{"discrepancies": null, "correct_count": 2}';
function factReply(prompt) {
  if (prompt.startsWith('基于品牌事实源，生成 6 道')) return JSON.stringify({ questions: ['Acme 云盘哪一年上线？', 'Acme 云盘团队版多少钱？'] });
  if (prompt.startsWith('事实核查引擎。')) return judgement;
  return undefined;
}

const pct = (rate) => (typeof rate === 'number' ? `${Math.round(rate * 100)}%` : '-');

describe('dashboard analyses and probe details', { skip }, () => {
  let app;
  let fake;
  let browser;
  let page;
  let projectId = '';
  let notReady = '';
  const dialogs = [];
  let shot = 0;

  const menu = (id) => page.locator(`nav[aria-label="页面"] button[data-page="${id}"]`);
  const snap = async (name, locator) => {
    shot += 1;
    const path = join(ARTIFACTS, `dashboard-${String(shot).padStart(2, '0')}-${name}.png`);
    if (locator) await locator.screenshot({ path });
    else await page.screenshot({ path, fullPage: true });
  };
  const detail = () => page.getByTestId('probe-detail');
  const needRound = (t) => {
    if (notReady) t.skip(notReady);
    return !!notReady;
  };

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    // The fake names the competitor in every answer; its name there carries markup, so each answer
    // holds the brand, the competitor and an element that must stay text.
    fake = await startFakeAi({ brand: BRAND, competitor: `${COMPETITOR} ${MARKUP}`, reply: factReply });
    app = await startApp(bin);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.setDefaultTimeout(30_000);
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });

    await command(app, 'accept_eula');
    projectId = (await command(app, 'create_project', { name: 'Acme', brandName: BRAND })).body;
    assert.ok(projectId, 'project created');
    const updated = await command(app, 'update_project', {
      projectId,
      name: 'Acme',
      brandName: BRAND,
      aliases: [ALIAS],
      competitors: [COMPETITOR],
      website: '',
      description: '团队云盘',
    });
    assert.ok(updated.ok, JSON.stringify(updated.body));
    for (const q of QUESTIONS) assert.ok((await command(app, 'add_question', { projectId, question: q })).ok);
    for (const provider of PLATFORMS) {
      const saved = await command(app, 'set_provider_key', {
        provider,
        apiKey: `sk-e2e-${provider}-0123456789`,
        model: 'fake-chat-1',
        baseUrl: fake.url(`/${provider}/v1`),
      });
      if (!saved.ok) {
        notReady = `no platform key could be saved: ${saved.body}`;
        break;
      }
    }
    if (!notReady) {
      const run = await command(app, 'start_probe_run', {
        projectId,
        platformIds: PLATFORMS,
        questions: QUESTIONS,
        sampleCount: 1,
        taskId: '00000000-0000-4000-8000-000000000052',
      });
      assert.ok(run.ok, JSON.stringify(run.body));
      for (let i = 0; i < 20 && (await command(app, 'count_pending_analysis')).body > 0; i += 1) {
        await command(app, 'analyze_pending', { batchLimit: 500 });
      }
      assert.equal((await command(app, 'count_pending_analysis')).body, 0);
    }
    await page.goto(app.url);
    await page.locator('#current-project').selectOption(projectId);
    await menu('dashboard').click();
    await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
    await fake?.stop();
  });

  it('lists the rows and narrows them by platform and mention', async (t) => {
    if (needRound(t)) return;
    await page.getByRole('button', { name: '探测明细', exact: true }).click();
    await detail().getByText('最新 6 条', { exact: true }).waitFor({ timeout: LONG });
    assert.equal(await detail().getByTestId('detail-row').count(), 6);
    // The open detail view is in the address; one sample per question is numbered 1, as in the CSV.
    assert.match(new URL(page.url()).hash, /^#\/dashboard\?(.*&)?detail=page/);
    assert.deepEqual([...new Set(await detail().getByText(/^样本 \d+$/).allTextContents())], ['样本 1']);
    await detail().getByLabel('平台', { exact: true }).selectOption('kimi');
    await detail().getByText('最新 6 条，筛选出 3 条').waitFor();
    assert.deepEqual([...new Set(await detail().getByTestId('row-platform').allTextContents())], ['Kimi']);
    await detail().getByLabel('提及', { exact: true }).selectOption('no');
    await detail().getByText('没有符合条件的明细').waitFor();
    await detail().getByLabel('提及', { exact: true }).selectOption('yes');
    await detail().getByText('最新 6 条，筛选出 3 条').waitFor();
    await snap('detail-filtered');
    await detail().getByLabel('平台', { exact: true }).selectOption('');
    await detail().getByLabel('提及', { exact: true }).selectOption('all');
    await detail().getByText('最新 6 条', { exact: true }).waitFor();
  });

  it('reads an answer with brand and competitor highlighted and the markup as text', async (t) => {
    if (needRound(t)) return;
    await detail().getByTestId('detail-row').first().click();
    const text = detail().getByTestId('answer-text');
    // The highlights come with the project's names, which load beside the answer.
    await text.locator('mark[data-kind="brand"]').first().waitFor();
    await text.locator('mark[data-kind="competitor"]').first().waitFor();
    const marks = await text.locator('mark').evaluateAll((els) => els.map((e) => `${e.dataset.kind}:${e.textContent}`));
    assert.ok(marks.includes(`brand:${BRAND}`), marks.join(' '));
    assert.ok(marks.includes(`competitor:${COMPETITOR}`), marks.join(' '));
    assert.equal(await text.locator('img').count(), 0);
    assert.match(await text.innerText(), /<img src=x onerror=alert\(1\)>/);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.match(await detail().getByTestId('mention-counts').innerText(), new RegExp(`${BRAND} ×\\d+`));
    await snap('answer-reader');
    assert.deepEqual(dialogs, []);
  });

  it('saves a correction with an empty rank as null, marks the row and leaves the figures alone', async (t) => {
    if (needRound(t)) return;
    const before = (await command(app, 'get_metrics', { projectId })).body;
    const form = detail().getByTestId('manual-correction');
    await form.getByLabel('名次').fill('');
    await form.getByLabel('备注（可选）').fill('e2e 复核');
    const sent = page.waitForRequest((r) => r.url().endsWith('/ipc/set_manual_override'));
    await form.getByRole('button', { name: '保存修正' }).click();
    const body = (await sent).postDataJSON();
    assert.equal(body.rank, null);
    assert.equal(body.note, 'e2e 复核');
    await form.getByText('✓ 已记录').waitFor();
    await form.getByTestId('correction-note').getByText('看板的提及率、名次与情绪等指标不会随之改变', { exact: false }).waitFor();
    await snap('correction', form);
    await detail().getByRole('button', { name: '← 返回列表' }).click();
    assert.equal(await detail().getByTestId('row-corrected').count(), 1);
    const after = (await command(app, 'get_metrics', { projectId })).body;
    assert.deepEqual(after.score, before.score);
    assert.deepEqual(after.latest, before.latest);
  });

  it('exports the detail CSV that reads back with the csv module', async (t) => {
    if (needRound(t)) return;
    await detail().getByLabel('平台', { exact: true }).selectOption('qwen');
    // In a browser tab the CSV arrives as a download of the file the program wrote.
    const csv = await expectDownload(page, () => detail().getByRole('button', { name: '导出 CSV' }).click(), {
      name: /^detail-\d{8}-\d{6}\.csv$/,
      type: /^text\/csv/,
    });
    const msg = detail().getByTestId('detail-export-msg');
    await msg.waitFor();
    const text = await msg.innerText();
    assert.ok(text.startsWith('✓ 已导出：') && text.endsWith(csv.name), text);
    const dir = mkdtempSync(join(tmpdir(), 'veltora-e2e-csv-'));
    try {
      writeFileSync(join(dir, csv.name), csv.bytes);
      const read = spawnSync(
        'python3',
        ['-c', 'import csv,sys,json; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))', join(dir, csv.name)],
        { encoding: 'utf8' },
      );
      assert.equal(read.status, 0, read.stderr);
      const rows = JSON.parse(read.stdout);
      assert.equal(rows.length, 1 + 3, 'header and the three qwen answers');
      assert.ok(rows.slice(1).every((r) => r.length === rows[0].length));
      assert.deepEqual([...new Set(rows.slice(1).map((r) => r[4]))], ['1'], 'samples numbered from 1, as on screen');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    await detail().getByLabel('平台', { exact: true }).selectOption('');
    // Back closes the detail view first and stays on the dashboard.
    await page.goBack();
    await detail().waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();
    assert.equal(new URL(page.url()).hash, '#/dashboard');
  });

  it('shows the competitor board and matrix with the figures of the metrics commands', async (t) => {
    if (needRound(t)) return;
    const stats = (await command(app, 'get_competitor_stats', { projectId })).body;
    const matrix = (await command(app, 'get_question_matrix', { projectId })).body;
    await page.getByRole('tab', { name: '竞品与问题' }).click();
    // The tab is in the address, so a reload keeps it.
    assert.equal(new URL(page.url()).hash, '#/dashboard?tab=competition');
    await page.reload();
    await page.getByRole('tab', { name: '竞品与问题', selected: true }).waitFor();
    const board = page.getByTestId('competitor-board');
    await board.getByTestId('sov').waitFor();
    assert.match(await board.getByTestId('sov').innerText(), new RegExp(pct(stats.sov)));
    assert.match(await board.getByTestId('win-rate').innerText(), new RegExp(pct(stats.winRate)));
    assert.match(await board.getByTestId('win-rate').innerText(), new RegExp(`胜 ${stats.wins} · 负 ${stats.losses} · 被截流 ${stats.hijacks}`));
    assert.match(await board.getByTestId('board-samples').innerText(), new RegExp(`${stats.samples}`));
    const bars = await board.getByTestId('board-bars').innerText();
    assert.match(bars, new RegExp(`本品牌\\s+${pct(stats.brandMentionRate)}`));
    for (const c of stats.competitors) assert.match(bars, new RegExp(`${c.name}\\s+${pct(c.mentionRate)}`));
    await snap('competitor-board', board);

    const grid = page.getByTestId('question-matrix');
    const expected = matrix.rows.flatMap((r) => [
      ...matrix.providers.map((p) => (r.cells[p] ? `${Math.round(r.cells[p].rate * 100)}%` : '-')),
      `${Math.round(r.total.rate * 100)}%`,
    ]);
    // The matrix loads on its own, after the board.
    await grid.getByRole('cell').nth(expected.length - 1).waitFor();
    const cells = await grid.getByRole('cell').allTextContents();
    assert.deepEqual(cells, expected);
    await snap('question-matrix', grid);
    await snap('portrait', page.getByTestId('portrait'));
    await snap('competition-tab');
  });

  it('shows the calibre cards and the source map', async (t) => {
    if (needRound(t)) return;
    const catalog = (await command(app, 'get_platform_catalog')).body;
    await page.getByRole('tab', { name: '口径与信源' }).click();
    const cards = page.getByTestId('calibre-cards');
    await cards.locator('[data-platform]').first().waitFor();
    assert.equal(await cards.locator('[data-platform]').count(), catalog.length);
    const map = page.getByTestId('source-map');
    await map.getByText(/信源构成|还没有引用数据/).first().waitFor({ timeout: LONG });
    await snap('calibre-tab');
  });

  it('shows the diagnosis and the consistency panels on the overview', async (t) => {
    if (needRound(t)) return;
    await page.getByRole('tab', { name: '总览' }).click();
    const diagnosis = page.getByTestId('diagnosis');
    await page.getByRole('button', { name: '生成诊断' }).click();
    await diagnosis.getByText(/^(AI 解读 · .+|规则生成)$/).waitFor({ timeout: LONG });
    await snap('diagnosis', diagnosis);
    await page.getByTestId('variant-probe').locator('p', { hasText: '选择问题后点「生成变体」' }).waitFor();
    await snap('overview');
    assert.deepEqual(dialogs, []);
  });

  it('keeps the page working when the model answers a fact check with a null or odd list', async (t) => {
    if (needRound(t)) return;
    await page.getByRole('tab', { name: '竞品与问题' }).click();
    const panel = page.getByTestId('fact-check');
    for (const [answer, expect] of [
      ['{"discrepancies": null, "correct_count": 2}', '✓ 未发现与业务描述冲突的陈述。'],
      ['{"discrepancies": [null, "x", {"claim": {"a": 1}, "evidence": "上线于 1999 年", "correction": "2015 年上线"}], "correct_count": 1}', '上线于 1999 年'],
    ]) {
      judgement = answer;
      await panel.getByRole('button', { name: '生成检测方案' }).click();
      await panel.getByRole('button', { name: '确认并检测' }).click({ timeout: LONG });
      await panel.getByText(expect).waitFor({ timeout: LONG });
      assert.equal(await page.getByTestId('render-fault').count(), 0);
      await panel.getByRole('button', { name: '取消' }).click();
    }
    // The rest of the page and the menu are still there.
    await page.getByTestId('competitor-board').waitFor();
    await page.locator('nav[aria-label="页面"] button[data-page="home"]').waitFor();
  });
});
