// The dashboard's probe detail view with 3,000 loaded answers, in Chromium against `veltora --headless`:
// how long the view takes to show its first rows, and how long each filter change takes until the list
// shows the new result. Goal: every filter change under 100 ms. The answer pages are served by the
// browser from generated rows (the figures measure the page, not the database).
// Usage: node bench/frontend/probe_detail.bench.mjs <path to veltora>   (needs tests/e2e's npm packages)
import { command, startApp, startBrowser } from '../../tests/e2e/support.mjs';

const TOTAL = 3_000;
const PAGE = 300;
const ROUNDS = 5;
const bin = process.argv[2] || process.env.VELTORA_BIN;
if (!bin) {
  console.error('usage: node bench/frontend/probe_detail.bench.mjs <veltora binary>');
  process.exit(2);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const PLATFORMS = ['kimi', 'qwen', 'ark', 'deepseek'];
const SENTIMENTS = ['positive', 'neutral', 'negative'];
const now = Math.floor(Date.now() / 1000);

function answer(i) {
  const mentioned = i % 3 !== 0;
  return {
    snapshotId: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    provider: PLATFORMS[i % PLATFORMS.length],
    question: `第 ${i % 120} 个问题：哪家的云盘更适合 ${i % 17} 人团队？`,
    sample: (i % 3) + 1,
    content: `关于第 ${i % 120} 个问题，推荐：1. 压测品牌：稳定好用。2. 竞品甲：价格低。`.repeat(8),
    createdAt: now - i * 900,
    citations: ['https://example.com/review'],
    group: i % 5 === 0 ? '重点' : 'general',
    sentiment: SENTIMENTS[i % 3],
    mentioned,
    rank: mentioned ? (i % 4) + 1 : null,
    details: { method: 'llm', evidence: '压测品牌：稳定好用' },
    manualOverride: null,
  };
}

const app = await startApp(bin);
const browser = await startBrowser();
try {
  await command(app, 'accept_eula');
  const projectId = (await command(app, 'create_project', { name: '明细压测', brandName: '压测品牌' })).body;
  const page = await browser.context.newPage();
  page.setDefaultTimeout(60_000);
  await page.route('**/ipc/get_question_detail', async (route) => {
    const { offset = 0, limit } = route.request().postDataJSON();
    const rows = [];
    for (let i = offset; i < Math.min(TOTAL, offset + limit); i++) rows.push(answer(i));
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(rows) });
  });
  await page.goto(app.url);
  await page.locator('#current-project').selectOption(projectId);
  await page.locator('nav[aria-label="页面"] button[data-page="dashboard"]').click();
  await page.getByRole('heading', { name: /可见性看板/, level: 1 }).waitFor();

  const open = page.getByRole('button', { name: '探测明细', exact: true });
  const firstRender = [];
  for (let i = 0; i < ROUNDS; i++) {
    const ms = await page.evaluate(async () => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '探测明细');
      const t0 = performance.now();
      button.click();
      while (!document.querySelector('[data-testid="detail-row"]')) await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    });
    firstRender.push(Math.round(ms));
    if (i < ROUNDS - 1) {
      await page.keyboard.press('Escape');
      await page.getByTestId('probe-detail').waitFor({ state: 'detached' });
    }
  }

  // Scroll to the end until every page is loaded.
  const count = page.getByTestId('detail-count');
  for (let loaded = PAGE; loaded < TOTAL; loaded += PAGE) {
    await page.evaluate(() => {
      const box = document.querySelector('ul[aria-label="探测明细"]').parentElement;
      box.scrollTop = box.scrollHeight;
      box.dispatchEvent(new Event('scroll'));
    });
    await page.getByText(`最新 ${loaded + PAGE} 条`).waitFor();
  }
  if ((await count.innerText()).trim() !== `最新 ${TOTAL} 条`) throw new Error(`not all rows loaded: ${await count.innerText()}`);

  // One change: set the control, then wait until the count line differs and a frame was painted.
  const change = (label, value) =>
    page.evaluate(
      async ({ label, value }) => {
        const el = document.querySelector(`[aria-label="${label}"]`);
        const line = document.querySelector('[data-testid="detail-count"]');
        const before = line.textContent;
        const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
        const t0 = performance.now();
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
        el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
        // A change that leaves the count as it was is timed to the next painted frame only.
        while (line.textContent === before && performance.now() - t0 < 2000) await new Promise((r) => setTimeout(r, 0));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - t0;
      },
      { label, value },
    );
  const steps = [
    ['平台', 'kimi'],
    ['提及', 'yes'],
    ['情绪', 'negative'],
    ['时间', '7d'],
    ['按问题文本搜索', '第 1'],
    ['按问题文本搜索', ''],
    ['时间', 'all'],
    ['情绪', ''],
    ['提及', 'all'],
    ['平台', ''],
  ];
  const changes = {};
  for (let r = 0; r < ROUNDS; r++) {
    for (const [label, value] of steps) {
      const ms = await change(label, value);
      (changes[`${label}=${value || '全部'}`] ??= []).push(Math.round(ms));
    }
  }
  const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
  const medians = Object.fromEntries(Object.entries(changes).map(([k, v]) => [k, median(v)]));
  const report = {
    loadedRows: TOTAL,
    firstRenderMs: { median: median(firstRender), all: firstRender },
    filterChangeMs: { goal: 100, worstMedian: Math.max(...Object.values(medians)), medians },
    domNodes: nodes,
  };
  console.log(JSON.stringify(report, null, 2));
} finally {
  await browser.stop();
  await app.stop();
}
