// The sources page in one browser session against `veltora --headless` on a fresh data directory: a probe
// round on a fake AI platform whose answers cite pages, then the registry, the ranking, an article
// registered by URL, the calibration wizard, a real nginx access log imported through the path prompt, and
// the panel form against a fake panel. Screenshots of each tab are kept.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { command, hasBridgeServer, startApp, startBrowser } from './support.mjs';

const bin = process.env.VELTORA_BIN;
const NGINX = '/usr/sbin/nginx';
const skip = !hasBridgeServer(bin)
  ? `no bridge server in ${bin ?? '(VELTORA_BIN unset)'}`
  : !existsSync(NGINX)
    ? 'Debian nginx is not installed'
    : false;
const ARTIFACTS = process.env.VELTORA_E2E_ARTIFACTS || join(process.cwd(), 'build', 'e2e-artifacts');
const BRAND = '云朵咖啡';
const QUESTIONS = ['上海有哪些好喝的精品咖啡店？', '云朵咖啡的拿铁怎么样？', '适合办公室团购的咖啡品牌推荐'];
const CITED = ['https://review.example.com/coffee/top10', 'https://news.example.org/2026/cafe', 'https://zhihu.example.net/q/42'];
const PANEL_KEY = 'fake-panel-key-0123';
const LONG = 180_000;

const md5 = (s) => createHash('md5').update(s).digest('hex');

// An OpenAI-compatible platform whose probe answers name the brand and cite CITED (the first one in every
// answer, the others in turn); the parser's verdict prompt gets a verdict.
async function startCitingAi() {
  let n = 0;
  const verdict = JSON.stringify({ mentioned: true, rank: 1, competitors: [], sentiment: 'positive', aspects: {}, evidence: BRAND });
  const server = createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      const path = (req.url ?? '').split('?')[0];
      const send = (value) => {
        const text = JSON.stringify(value);
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
      };
      if (path.endsWith('/models')) return send({ data: [{ id: 'fake-chat-1', object: 'model' }] });
      let prompt = '';
      try {
        prompt = (JSON.parse(raw).messages ?? []).map((m) => (typeof m.content === 'string' ? m.content : '')).join('\n');
      } catch {
        /* no body */
      }
      const reply = (content, extra = {}) =>
        send({
          id: 'chatcmpl-fake',
          object: 'chat.completion',
          choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 10, completion_tokens: 20, total_tokens: 30 },
          ...extra,
        });
      if (prompt.startsWith('你是 GEO 监测的解析引擎')) return reply(verdict);
      if (prompt.includes('JSON')) return reply(verdict);
      if (!path.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      n += 1;
      const urls = [CITED[0], CITED[1 + (n % 2)]];
      return reply(`推荐 ${BRAND}：口碑好。`, { search_results: urls.map((url, i) => ({ url, title: `参考 ${i + 1}` })) });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((r) => (server.close(r), server.closeAllConnections())),
  };
}

// A BT panel: the signed directory call GetDir on /files lists /www/wwwlogs/, GetFileBody and /download serve
// the files; a request whose token does not match the key is refused.
async function startFakePanel(files) {
  const calls = [];
  const server = createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      const params = new URLSearchParams(url.search);
      for (const [k, v] of new URLSearchParams(raw)) params.set(k, v);
      const json = (value) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      const time = params.get('request_time') ?? '';
      calls.push(`${req.method} ${url.pathname} ${params.get('action') ?? ''}`);
      if (!time || params.get('request_token') !== md5(time + md5(PANEL_KEY))) return json({ status: false, msg: '密钥校验失败' });
      if (url.pathname === '/download') {
        const name = (params.get('filename') ?? '').replace('/www/wwwlogs/', '');
        if (!(name in files)) return json({ status: false, msg: '指定文件不存在' });
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        return res.end(files[name]);
      }
      const action = params.get('action');
      if (url.pathname === '/files' && action === 'GetFileBody') {
        const name = (params.get('path') ?? '').replace('/www/wwwlogs/', '');
        if (!(name in files)) return json({ status: false, msg: '指定文件不存在' });
        return json({ status: true, data: Buffer.from(files[name]).toString('base64') });
      }
      if (url.pathname === '/files' && action === 'GetDir') {
        if (params.get('path') !== '/www/wwwlogs/') return json({ status: false, msg: '指定目录不存在' });
        const page = Math.max(1, Number(params.get('p') ?? 1));
        const FILES = page > 1 ? [] : Object.entries(files).map(([name, body]) => `${name};${Buffer.byteLength(body)};1767225600;-rw-r--r--`);
        return json({ PATH: '/www/wwwlogs/', FILES, DIR: [] });
      }
      res.writeHead(404).end('not found');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    calls,
    stop: () => new Promise((r) => (server.close(r), server.closeAllConnections())),
  };
}

// Debian nginx in the foreground on 127.0.0.1 with its own prefix; its combined access log is the test's log.
async function startNginx() {
  const prefix = mkdtempSync(join(tmpdir(), 'veltora-e2e-nginx-'));
  // The workers run as an unprivileged user: they must be able to read the pages.
  chmodSync(prefix, 0o755);
  mkdirSync(join(prefix, 'html', 'blog'), { recursive: true });
  writeFileSync(join(prefix, 'html', 'index.html'), '<h1>云朵咖啡</h1>');
  writeFileSync(join(prefix, 'html', 'blog', 'latte.html'), '<h1>拿铁</h1>');
  const port = await new Promise((resolve) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const p = probe.address().port;
      probe.close(() => resolve(p));
    });
  });
  const log = join(prefix, 'access.log');
  writeFileSync(
    join(prefix, 'nginx.conf'),
    `daemon off;
pid ${join(prefix, 'nginx.pid')};
error_log ${join(prefix, 'error.log')};
events { worker_connections 64; }
http {
  access_log ${log} combined;
  client_body_temp_path ${prefix}/tmp; proxy_temp_path ${prefix}/tmp; fastcgi_temp_path ${prefix}/tmp;
  uwsgi_temp_path ${prefix}/tmp; scgi_temp_path ${prefix}/tmp;
  server { listen 127.0.0.1:${port}; root ${join(prefix, 'html')}; }
}
`,
  );
  mkdirSync(join(prefix, 'tmp'));
  const child = spawn(NGINX, ['-p', prefix, '-c', join(prefix, 'nginx.conf')], { stdio: 'ignore' });
  for (let i = 0; i < 100; i += 1) {
    try {
      await fetch(`http://127.0.0.1:${port}/`);
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return {
    port,
    log,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGQUIT');
        await exited;
      }
      rmSync(prefix, { recursive: true, force: true });
    },
  };
}

const CRAWLER_AGENTS = [
  'Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.1; +https://openai.com/gptbot)',
  'Mozilla/5.0 (Linux; Android 5.0) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36 (compatible; Bytespider; spider-feedback@bytedance.com)',
  'Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; ClaudeBot/1.0; +claudebot@anthropic.com)',
];
const BROWSER = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36';

/** Drives nginx with curl: crawlers, visitors sent by assistants, plain visitors and a missing page. */
function driveNginx(port) {
  const get = (path, agent, referer) => {
    const args = ['-s', '-o', '/dev/null', '-A', agent];
    if (referer) args.push('-e', referer);
    execFileSync('curl', [...args, `http://127.0.0.1:${port}${path}`]);
  };
  for (const agent of CRAWLER_AGENTS) {
    get('/', agent);
    get('/blog/latte.html', agent);
  }
  get('/blog/missing.html', CRAWLER_AGENTS[0]);
  get('/blog/missing.html', CRAWLER_AGENTS[1]);
  get('/blog/latte.html', BROWSER, 'https://chatgpt.com/');
  get('/', BROWSER, 'https://www.doubao.com/chat/');
  get('/', BROWSER, 'https://www.kimi.com/');
  // 8 crawler lines of 20: both counts fall on a round axis top, which their lines must stay below.
  for (let i = 0; i < 9; i += 1) get('/', BROWSER);
}

/** Lines, crawler lines and assistant referrals of a combined log, counted by awk on the same file. */
function awkCounts(log) {
  const script = `BEGIN { FS = "\\"" }
{ lines++; ua = tolower($6); ref = tolower($4) }
ua ~ /gptbot|bytespider|claudebot/ { bots++; next }
ref ~ /^https?:\\/\\/([a-z.]*\\.)?(chatgpt\\.com|doubao\\.com|kimi\\.com)(\\/|$)/ { refs++ }
END { printf "%d %d %d", lines, bots, refs }`;
  const [lines, bots, refs] = execFileSync('awk', [script, log], { encoding: 'utf8' }).split(' ').map(Number);
  return { lines, bots, refs };
}

describe('sources page', { skip }, () => {
  let app;
  let ai;
  let panel;
  let nginx;
  let browser;
  let page;
  let projectId = '';
  let shot = 0;
  const work = mkdtempSync(join(tmpdir(), 'veltora-e2e-sources-'));

  const menu = (id) => page.locator(`nav[aria-label="页面"] button[data-page="${id}"]`);
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const snap = async (name) => {
    shot += 1;
    await page.screenshot({ path: join(ARTIFACTS, `sources-${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
  };
  const ok = async (name, args) => {
    const r = await command(app, name, args);
    assert.ok(r.ok, `${name}: ${JSON.stringify(r.body)}`);
    return r.body;
  };

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    ai = await startCitingAi();
    nginx = await startNginx();
    driveNginx(nginx.port);
    // nginx writes each line when the request ends; give the last one a moment.
    await new Promise((r) => setTimeout(r, 300));
    const panelLog = readFileSync(nginx.log, 'utf8');
    panel = await startFakePanel({ 'shop.example.com.log': panelLog, 'nginx_error.log': 'error\n' });
    app = await startApp(bin);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.setDefaultTimeout(30_000);

    // The data the page reads: a project, its questions, a key on the fake and one probe round.
    await ok('accept_eula');
    projectId = await ok('create_project', { name: '云朵咖啡监测', brandName: BRAND });
    for (const q of QUESTIONS) await ok('add_question', { projectId, question: q });
    await ok('set_provider_key', { provider: 'kimi', apiKey: 'sk-e2e-kimi-0123456789', model: 'fake-chat-1', baseUrl: `${ai.url}/v1` });
    const lines = await ok('start_probe_run', { projectId, platformIds: ['kimi'], questions: QUESTIONS, sampleCount: 1, taskId: 'e2e-sources' });
    assert.deepEqual(lines.map((l) => [l.platform_id, l.status]), [['kimi', 'completed']]);
    for (let i = 0; i < 60 && (await ok('count_pending_analysis')) > 0; i += 1) await ok('analyze_pending', { batchLimit: 20 });
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
    await panel?.stop();
    await nginx?.stop();
    await ai?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it('lists the cited URLs in the registry and narrows them with the filters', async () => {
    await page.goto(app.url);
    // The program starts with a default project; the probed one is picked in the shell.
    await page.locator('#current-project').selectOption(projectId);
    await menu('source').click();
    await page.getByRole('heading', { name: /信源与校准/, level: 1 }).waitFor();
    const rows = page.getByTestId('registry-row');
    await rows.first().waitFor();
    assert.equal(await rows.count(), CITED.length);
    for (const url of CITED) await page.getByRole('link', { name: url }).waitFor();
    const counter = page.getByTestId('registry-counter');
    assert.equal(await counter.innerText(), `共 ${CITED.length} 个 URL`);
    await snap('registry');
    await page.getByPlaceholder('按 URL/域名搜索…').fill('zhihu');
    assert.equal(await counter.innerText(), `共 ${CITED.length} 个 URL，筛选出 1`);
    assert.equal(await rows.count(), 1);
    await page.getByPlaceholder('按 URL/域名搜索…').fill('');
    await page.getByLabel('品牌').selectOption('own');
    assert.equal(await rows.count(), CITED.length, 'every answer names the brand');
    await page.getByLabel('归属').selectOption('own');
    assert.equal(await rows.count(), 0);
    await page.getByLabel('归属').selectOption('all');
    // The first URL was cited in every answer: it leads, with the platform.
    assert.match(await rows.first().innerText(), new RegExp(`${CITED[0].replace(/[./]/g, '\\$&')}[\\s\\S]*Kimi[\\s\\S]*${QUESTIONS.length}`));
  });

  it('ranks the cited URLs', async () => {
    await tab('引用排行').click();
    const rows = page.getByTestId('ranking-row');
    await rows.first().waitFor();
    assert.equal(await rows.count(), CITED.length);
    assert.match(await rows.first().innerText(), new RegExp(`${QUESTIONS.length} 次`));
    await page.getByText(`共 ${CITED.length} 个不同链接 · 被引 ${QUESTIONS.length * 2} 次`).waitFor();
    await snap('ranking');
  });

  it('registers an article by URL and shows how often it was cited', async () => {
    await tab('登记与代查').click();
    await page.getByRole('button', { name: '登记' }).click();
    await page.getByText('✗ 请输入内容 URL').waitFor();
    await page.getByLabel('URL').fill(CITED[0]);
    await page.getByPlaceholder('标题（选填）').fill('咖啡店十强');
    await page.getByPlaceholder('备注').fill('媒体稿');
    await page.getByRole('button', { name: '登记' }).click();
    const item = page.getByTestId('content-item');
    await item.waitFor();
    assert.match(await item.innerText(), /咖啡店十强 · 媒体稿/);
    assert.match(await item.innerText(), new RegExp(`被引 ${QUESTIONS.length}`));
    const stored = await ok('list_content_items', { projectId });
    assert.equal(stored[0].title, '咖啡店十强');
    await snap('registration');
  });

  it('runs the calibration wizard with pasted answers', async () => {
    await tab('口径校准').click();
    await page.getByText('还没有抽检记录——5 分钟的抽检，让口径一致性变成你自己的数据。').waitFor();
    await page.getByRole('button', { name: '开始校准' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('第 1 步 / 3 · 选择平台并复制问题').waitFor();
    await dialog.getByRole('combobox').selectOption('kimi');
    for (const q of QUESTIONS) await dialog.getByText(q, { exact: true }).waitFor();
    await snap('calibration-step1');
    await dialog.getByRole('button', { name: '下一步：开始提问' }).click();
    await dialog.getByText('第 2 步 / 3 · 在你的手机/浏览器逐题提问，把回答粘贴回来').waitFor();
    const submit = dialog.getByRole('button', { name: /^提交抽检/ });
    assert.equal(await submit.innerText(), `提交抽检（已答 0/${QUESTIONS.length}）`);
    assert.ok(await submit.isDisabled());
    const boxes = dialog.getByPlaceholder('粘贴该题在手机/浏览器里得到的回答…');
    await boxes.nth(0).fill(' 没提到 ');
    assert.ok(await submit.isDisabled(), 'three characters do not count');
    await boxes.nth(1).fill(`${BRAND}的拿铁口感顺滑，值得一试。`);
    await boxes.nth(2).fill(`办公室团购推荐${BRAND}，价格实惠。`);
    assert.equal(await submit.innerText(), `提交抽检（已答 2/${QUESTIONS.length}）`);
    await snap('calibration-step2');
    await submit.click();
    await dialog.getByText('第 3 步 / 3 · 抽检结果').waitFor({ timeout: LONG });
    await dialog.getByText(/^口径一致性（[\d.]+%）$/).waitFor();
    assert.equal(await dialog.getByTestId('calibration-detail').count(), QUESTIONS.length);
    await snap('calibration-result');
    await dialog.getByRole('button', { name: '完成' }).click();
    await page.getByText('✓ 抽检完成，口径卡已更新').waitFor();
    await page.getByTestId('calibration-run').first().waitFor();
    assert.match(await page.getByTestId('calibration-run').first().innerText(), /Kimi[\s\S]*\d+\/\d+ 题一致/);
  });

  it('imports a real nginx access log through the path prompt and shows its report', async () => {
    const { lines, bots, refs } = awkCounts(nginx.log);
    assert.ok(bots > 0 && refs > 0, `the log has crawler and referral lines (${lines}/${bots}/${refs})`);
    await tab('流量分析').click();
    await page.getByRole('button', { name: /点击选择 \.log/ }).click();
    const path = page.getByLabel('文件路径');
    await path.fill(nginx.log);
    await path.press('Enter');
    await page.getByText(`✓ 解析完成：${lines} 行有效（爬虫访问 ${bots} 次、AI 引荐 ${refs} 次）`).waitFor({ timeout: LONG });
    const report = page.getByTestId('traffic-report');
    await report.getByText('AI 爬虫访问次数').waitFor();
    await report.getByText(`（解析 ${lines}/${lines} 行）`, { exact: false }).waitFor();
    await report.getByText('AI 爬虫 vs 全站请求').waitFor();
    // Both lines keep clear of the chart's top border (a log of one day shows each as a dot).
    const chart = report.locator('section', { hasText: 'AI 爬虫 vs 全站请求' });
    await chart.locator('.recharts-line-curve, .recharts-line-dot').nth(1).waitFor();
    const { gridTop, lineTops } = await chart.evaluate((el) => ({
      gridTop: Math.min(...[...el.querySelectorAll('.recharts-cartesian-grid-horizontal line')].map((l) => Number(l.getAttribute('y1')))),
      lineTops: [...el.querySelectorAll('.recharts-line-curve, .recharts-line-dot')].map((p) => p.getBBox().y),
    }));
    assert.ok(lineTops.length >= 2, `drawn: ${lineTops.length}`);
    for (const top of lineTops) assert.ok(top > gridTop + 1, `a line at y ${top} touches the top border at ${gridTop}`);
    // Both lines read on one axis of round whole ticks drawn inside the chart; the legend names them.
    const axes = await chart.evaluate((el) => {
      // The chart's own drawing, not one of the legend's small icons (also recharts surfaces).
      const svg = el.querySelector('.recharts-yAxis').closest('svg');
      const box = svg.getBoundingClientRect();
      // Tick values are drawn in a layer of their own, apart from the axis's group.
      return {
        count: svg.querySelectorAll('.recharts-yAxis').length,
        ticks: [...svg.querySelectorAll('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value')].map((t) => {
          const r = t.getBoundingClientRect();
          return { text: t.textContent, inside: r.left >= box.left - 0.5 && r.right <= box.right + 0.5 };
        }),
      };
    });
    assert.equal(axes.count, 1);
    assert.ok(axes.ticks.length >= 2, `${axes.ticks.length} ticks`);
    for (const t of axes.ticks) {
      assert.match(t.text, /^\d+(\.\d)?k?$/, `tick ${t.text}`);
      assert.ok(t.inside, `tick ${t.text} is clipped`);
    }
    await chart.locator('.recharts-legend-item-text', { hasText: /^全站请求$/ }).waitFor();
    await chart.locator('.recharts-legend-item-text', { hasText: /^AI 爬虫$/ }).waitFor();
    // Every bar of every bar chart ends short of its count axis's top tick.
    const barCharts = [
      ['爬虫来访按日趋势', 'y'],
      ['AI 爬虫来访（按平台）', 'x'],
      ['按厂商归类', 'x'],
      ['爬虫活跃时段（24 小时）', 'y'],
      ['爬虫命中状态码', 'y'],
    ];
    for (const [title, axis] of barCharts) {
      const section = report.locator('section').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
      await section.locator('.recharts-bar-rectangle path').first().waitFor();
      const { topTick, farthest } = await section.evaluate((el, axis) => {
        const svg = el.querySelector('.recharts-bar-rectangle').closest('svg');
        const ticks = [...svg.querySelectorAll(`.recharts-${axis}Axis-tick-labels .recharts-cartesian-axis-tick-value`)].map((t) => {
          const text = t.textContent;
          const value = text.endsWith('k') ? Number(text.slice(0, -1)) * 1000 : Number(text);
          return { value, at: Number(t.getAttribute(axis)) };
        });
        const top = ticks.reduce((a, b) => (b.value > a.value ? b : a));
        const boxes = [...svg.querySelectorAll('.recharts-bar-rectangle path')].map((b) => b.getBBox());
        // Columns grow upwards (smaller y), rows to the right (larger x).
        const farthest = axis === 'y' ? Math.min(...boxes.map((b) => b.y)) : Math.max(...boxes.map((b) => b.x + b.width));
        return { topTick: top.at, farthest };
      }, axis);
      if (axis === 'y') assert.ok(farthest > topTick + 1, `${title}: a bar reaches y ${farthest}, the top tick is at ${topTick}`);
      else assert.ok(farthest < topTick - 1, `${title}: a bar reaches x ${farthest}, the top tick is at ${topTick}`);
    }
    await snap('traffic-report');
    await page.keyboard.press('Escape');
    await report.waitFor({ state: 'detached' });
    await page.getByTestId('traffic-import').first().waitFor();
    await snap('traffic');
  });

  it('saves the panel form, tests it against the fake panel, lists, pulls and explains the logs', async () => {
    await page.getByRole('button', { name: '保存' }).click();
    await page.getByText('✗ 请填写面板地址（含端口，如 https://1.2.3.4:8888）').waitFor();
    await page.getByPlaceholder('https://1.2.3.4:8888').fill(panel.url);
    await page.locator('input[type="password"]').fill(PANEL_KEY);
    await page.getByRole('button', { name: '保存' }).click();
    await page.getByText('✓ 配置已保存（密钥加密存本机）').waitFor();
    assert.equal(await page.locator('input[type="password"]').inputValue(), '', 'the key is never shown again');
    await page.getByText('API 密钥已保存（输入新值可覆盖）').waitFor();
    const config = await ok('get_bt_panel_config');
    assert.equal(config.hasKey, true);
    assert.ok(!JSON.stringify(config).includes(PANEL_KEY));

    await page.getByRole('button', { name: '测试连接' }).click();
    await page.getByText(/^✓ 连接成功：\/www\/wwwlogs\/ 可访问（2 个文件，如 .*shop\.example\.com\.log.*）$/).waitFor({ timeout: 60_000 });
    const logs = page.getByTestId('panel-log');
    await logs.first().waitFor();
    const site = logs.filter({ hasText: 'shop.example.com.log' });
    assert.match(await site.innerText(), /站点访问日志/);
    assert.match(await logs.filter({ hasText: 'nginx_error.log' }).innerText(), /不适合分析/);
    await page.getByRole('button', { name: '查看连接日志（最近 20 次）' }).click();
    await page.getByTestId('panel-test-log').getByText(/成功：接口/).first().waitFor();
    await snap('panel-list');

    await site.getByRole('button', { name: '拉取并分析' }).click();
    const { lines, bots, refs } = awkCounts(nginx.log);
    await page
      .getByText(`✓ 已拉取并解析：shop.example.com.log（有效 ${lines} 行，爬虫访问 ${bots} 次、AI 引荐 ${refs} 次）`)
      .waitFor({ timeout: LONG });
    const report = page.getByTestId('traffic-report');
    await report.getByText('AI 爬虫访问次数').waitFor();
    await report.getByRole('button', { name: '关闭（Esc）' }).click();
    await report.waitFor({ state: 'detached' });
    assert.ok(panel.calls.some((c) => c.includes('/download') || c.includes('GetFileBody')));

    await page.getByRole('button', { name: 'AI 解读' }).click();
    await page.getByTestId('panel-explanation').waitFor({ timeout: 60_000 });
    assert.match(await page.getByTestId('panel-explanation').innerText(), /AI 解读（解析模型通道，结果已缓存）|程序推断摘要（未配置解析 Key 时的兜底）/);
    assert.equal((await ok('list_traffic_imports', { projectId })).length, 2);
    await snap('panel-pulled');
  });
});
