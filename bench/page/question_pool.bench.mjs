// The project page with a pool of 10,000 questions, in Chromium against `veltora --headless`: how long the
// page takes to open (from the menu, and on a fresh load), how many DOM nodes it holds, and how long adding
// one question takes until its row shows. Goals: open under 500 ms, add under 50 ms.
// Usage: node bench/page/question_pool.bench.mjs <path to veltora>   (needs tests/e2e's npm packages)
import { command, startApp, startBrowser } from '../../tests/e2e/support.mjs';

const COUNT = 10_000;
const ROUNDS = 5;
const bin = process.argv[2] || process.env.VELTORA_BIN;
if (!bin) {
  console.error('usage: node bench/page/question_pool.bench.mjs <veltora binary>');
  process.exit(2);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await startApp(bin);
const browser = await startBrowser();
try {
  await command(app, 'accept_eula');
  const projectId = (await command(app, 'create_project', { name: '压力测试', brandName: '压测品牌' })).body;
  const text = Array.from({ length: COUNT }, (_, i) => `第 ${i + 1} 个问题：哪家的产品更适合 ${i % 97} 号场景？`).join('\n');
  const imported = await command(app, 'import_questions', { projectId, text });
  if (!imported.ok) throw new Error(`import failed: ${JSON.stringify(imported.body)}`);

  const page = await browser.context.newPage();
  page.setDefaultTimeout(60_000);
  const heading = page.getByText(`问题池（${COUNT}）`);
  // The program starts with a default project; ours is chosen once and remembered by the page.
  await page.goto(app.url);
  await page.locator('#current-project').selectOption(projectId);

  await page.locator('nav[aria-label="页面"] button[data-page="project"]').click();
  await heading.waitFor();
  const fresh = [];
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = Date.now();
    await page.reload();
    await heading.waitFor();
    await page.locator('li[data-question]').first().waitFor();
    fresh.push(Date.now() - t0);
  }

  const fromMenu = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.locator('nav[aria-label="页面"] button[data-page="home"]').click();
    await heading.waitFor({ state: 'detached' });
    const t0 = Date.now();
    await page.locator('nav[aria-label="页面"] button[data-page="project"]').click();
    await heading.waitFor();
    await page.locator('li[data-question]').first().waitFor();
    fromMenu.push(Date.now() - t0);
  }
  const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);

  const adds = [];
  const box = page.getByPlaceholder('手动添加问题，回车确认');
  for (let i = 0; i < ROUNDS * 2; i++) {
    const q = `新增问题 ${i}：哪款更值得买？`;
    await box.fill(q);
    const t0 = Date.now();
    await box.press('Enter');
    await page.getByText(`问题池（${COUNT + i + 1}）`).waitFor();
    adds.push(Date.now() - t0);
  }

  // The row shows as soon as the program has stored the question; the page reads the whole pool back
  // (and so learns the new question's id) once changes pause. Time until that read has arrived, for one
  // add after the burst above has been read back.
  await page.waitForTimeout(1000);
  await box.fill(`新增问题 ${ROUNDS * 2}：哪款更值得买？`);
  const readBackArrived = page.waitForResponse((r) => r.url().endsWith('/ipc/list_questions'));
  const t1 = Date.now();
  await box.press('Enter');
  await readBackArrived;
  const readBack = Date.now() - t1;

  const report = {
    questions: COUNT,
    openFromMenuMs: { median: median(fromMenu), all: fromMenu, goal: 500 },
    openFreshLoadMs: { median: median(fresh), all: fresh },
    domNodes: nodes,
    addOneMs: { median: median(adds), all: adds, goal: 50 },
    addReadBackMs: readBack,
  };
  console.log(JSON.stringify(report, null, 2));
} finally {
  await browser.stop();
  await app.stop();
}
