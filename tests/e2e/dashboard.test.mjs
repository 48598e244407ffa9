// The dashboard's analyses against `veltora --headless` on a fresh data directory and the fake AI
// platform: a round of 3 questions x 2 platforms started through the bridge, then the probe detail
// view (filters, answer reader, correction, CSV export), the competitor tab and the source tab.
// Screenshots of each panel are kept.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeAi } from './fake-ai.mjs';
import { command, hasBridgeServer, startApp, startBrowser } from './support.mjs';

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
    fake = await startFakeAi({ brand: BRAND, competitor: `${COMPETITOR} ${MARKUP}` });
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
    await text.waitFor();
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
    await detail().getByRole('button', { name: '导出 CSV' }).click();
    const msg = detail().getByTestId('detail-export-msg');
    await msg.waitFor();
    const text = await msg.innerText();
    const m = text.match(/^✓ 已导出：(.+\.csv)$/);
    assert.ok(m, text);
    const read = spawnSync(
      'python3',
      ['-c', 'import csv,sys,json; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))', m[1]],
      { encoding: 'utf8' },
    );
    assert.equal(read.status, 0, read.stderr);
    const rows = JSON.parse(read.stdout);
    assert.equal(rows.length, 1 + 3, 'header and the three qwen answers');
    assert.ok(rows.slice(1).every((r) => r.length === rows[0].length));
    await detail().getByLabel('平台', { exact: true }).selectOption('');
    await page.keyboard.press('Escape');
    await detail().waitFor({ state: 'detached' });
  });

  it('shows the competitor board and matrix with the figures of the metrics commands', async (t) => {
    if (needRound(t)) return;
    const stats = (await command(app, 'get_competitor_stats', { projectId })).body;
    const matrix = (await command(app, 'get_question_matrix', { projectId })).body;
    await page.getByRole('tab', { name: '竞品与问题' }).click();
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
    const cells = await grid.getByRole('cell').allTextContents();
    const expected = matrix.rows.flatMap((r) => [
      ...matrix.providers.map((p) => (r.cells[p] ? `${Math.round(r.cells[p].rate * 100)}%` : '-')),
      `${Math.round(r.total.rate * 100)}%`,
    ]);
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
});
