import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { useProjects } from '../../stores/project';
import { AuditPage } from './AuditPage';

const SITE = 'https://brand.example';

function backend(handlers: Record<string, Handler>) {
  const t = createTestTransport({
    get_project: () => ({ id: 'p1', name: '咖啡机', brandName: 'Brew', aliases: [], competitors: [], website: SITE, description: '' }),
    list_site_audits: () => [],
    get_site_verification: () => ({ domain: 'brand.example', verified: true }),
    get_site_scope: () => ({ domain: 'brand.example', verified: true, allowPaths: [], denyPaths: [], maxPages: 6, maxPagesCap: 30 }),
    ...handlers,
  });
  setTransport(t);
  return t;
}

const callsOf = (t: ReturnType<typeof backend>, name: string) => t.calls.filter((c) => c.name === name).map((c) => c.args);

const listed = (id: string, score: number, createdAt: number, over: Record<string, unknown> = {}) => ({
  id,
  url: SITE,
  isCompetitor: false,
  score,
  hasAi: false,
  createdAt,
  ...over,
});

const HOSTILE = '<img src=x onerror="window.__hit=1">';

const fullAudit = {
  id: 'a2',
  url: SITE,
  isCompetitor: false,
  score: 71.6,
  groups: [{ key: 'crawler', label: 'AI 爬虫可达', score: 50, weight: 30 }],
  checks: [
    { id: 'c1', group: 'crawler', title: 'robots 允许', status: 'pass', detail: '允许', fix: '', weight: 1 },
    { id: 'c2', group: 'crawler', title: 'llms.txt', status: 'warn', detail: '缺少说明', fix: '补一行', weight: 1 },
    { id: 'c3', group: 'crawler', title: '站点地图', status: 'fail', detail: HOSTILE, fix: '提交地图', weight: 1 },
  ],
  ai: { score: 66, strengths: ['有参数'], fixes: ['加 FAQ'] },
  policy: {
    items: [{ id: 'p', priority: 'high', category: 'robots', title: '放行爬虫', detail: 'd', advice: 'a' }],
    robots_current: null,
    robots_suggested: 'User-agent: *\nAllow: /',
    llms_current: null,
    llms_suggested: null,
  },
  createdAt: 2000,
  pages: 4,
};

beforeEach(() => {
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('site audit tab', () => {
  it('fills the address from the project, runs with isCompetitor null and shows the report as text', async () => {
    let audits = [listed('a1', 64.4, 1000)];
    const t = backend({
      list_site_audits: () => audits,
      run_site_audit: () => {
        audits = [listed('a2', 71.6, 2000), ...audits];
        return fullAudit;
      },
    });
    render(<AuditPage />);
    const box = await screen.findByLabelText('官网地址');
    await waitFor(() => expect((box as HTMLInputElement).value).toBe(SITE));
    fireEvent.click(screen.getByRole('button', { name: '开始体检' }));
    await screen.findByTestId('audit-report');
    expect(callsOf(t, 'run_site_audit')).toEqual([{ projectId: 'p1', url: SITE, isCompetitor: null }]);
    expect(screen.getByText('检查 3 项，通过 1 项 · 抓取 4 页')).toBeTruthy();
    // Failed before warned in the fix list.
    const fixes = within(screen.getByTestId('fix-list')).getAllByRole('listitem').map((li) => li.textContent);
    expect(fixes[0]).toContain('站点地图');
    expect(fixes[1]).toContain('llms.txt');
    // A page text that looks like markup stays text.
    expect(screen.getAllByText(HOSTILE).length).toBeGreaterThan(0);
    expect(document.querySelector('img')).toBeNull();
    expect(screen.getByText(/User-agent: \*/).tagName).toBe('PRE');
    const recheck = await screen.findByTestId('recheck');
    expect(recheck.textContent).toContain('整改复查：本次 72 分，上次64 分');
    expect(recheck.textContent).toContain('▲ +8');
  });

  it.each([
    ['a competitor audit is the newest', [listed('a2', 80, 2000, { isCompetitor: true }), listed('a1', 60, 1000)]],
    ['the two newest have different addresses', [listed('a2', 80, 2000, { url: 'https://other.example' }), listed('a1', 60, 1000)]],
  ])('shows no re-check summary when %s', async (_, list) => {
    backend({ list_site_audits: () => list });
    render(<AuditPage />);
    await screen.findAllByTestId('audit-row');
    expect(screen.queryByTestId('recheck')).toBeNull();
  });

  it('shows the refusal of an intranet address instead of the verification steps', async () => {
    const refused = '目标地址为内网或保留地址，已拒绝访问';
    const refuse = () => {
      throw refused;
    };
    const t = backend({
      get_project: () => ({ id: 'p1', name: '咖啡机', brandName: 'Brew', aliases: [], competitors: [], website: 'http://192.168.1.20', description: '' }),
      get_site_verification: refuse,
      get_site_scope: refuse,
      run_site_audit: refuse,
    });
    render(<AuditPage />);
    const box = await screen.findByLabelText('官网地址');
    await waitFor(() => expect((box as HTMLInputElement).value).toBe('http://192.168.1.20'));
    await waitFor(() => expect(callsOf(t, 'get_site_verification').length).toBeGreaterThan(0));
    await waitFor(() => expect(callsOf(t, 'get_site_scope').length).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole('button', { name: '开始体检' }));
    await screen.findByText(`✗ ${refused}`);
    expect(screen.queryByText(/站点所有权验证/)).toBeNull();
    expect(screen.queryByRole('button', { name: '生成验证文件' })).toBeNull();
    expect(screen.queryByText(/先完成上方验证流程/)).toBeNull();
  });

  it('saves a scope typed with mixed separators as lists and reads them back joined', async () => {
    const t = backend({ set_site_scope: () => null });
    render(<AuditPage />);
    const allow = await screen.findByLabelText('允许目录');
    fireEvent.change(allow, { target: { value: ' /blog，/faq,, /news ' } });
    fireEvent.change(screen.getByLabelText('禁止目录'), { target: { value: '/admin,/private' } });
    fireEvent.change(screen.getByLabelText('内链页数'), { target: { value: '45' } });
    fireEvent.click(screen.getByRole('button', { name: '保存范围' }));
    await screen.findByText('✓ 抓取范围已保存，下次体检生效');
    expect(callsOf(t, 'set_site_scope')).toEqual([
      { url: SITE, allowPaths: ['/blog', '/faq', '/news'], denyPaths: ['/admin', '/private'], maxPages: 30 },
    ]);
    expect((allow as HTMLInputElement).value).toBe('/blog，/faq，/news');
  });

  it('shows an unread audit history as a failure with a retry, not as no audits', async () => {
    let audits: Handler = () => {
      throw 'db locked';
    };
    backend({ list_site_audits: (a) => audits(a) });
    render(<AuditPage />);
    const failure = await screen.findByText('✗ db locked');
    expect(screen.queryByText('暂无体检记录')).toBeNull();
    expect(screen.queryByText('本项目官网还没有体检记录')).toBeNull();
    audits = () => [listed('a1', 64.4, 1000)];
    fireEvent.click(within(failure.parentElement!).getByRole('button', { name: '重试' }));
    expect(await screen.findByText(/本项目官网最近一次体检：64 分/)).toBeTruthy();
    expect(screen.getAllByTestId('audit-row')).toHaveLength(1);
  });

  it('compares two audits in four classes with a filter', async () => {
    const audits = [listed('a2', 72, 2000), listed('a1', 64, 1000), listed('a0', 50, 500, { url: 'https://other.example' })];
    const side = (score: number) => ({ url: SITE, score, groups: [{ key: 'crawler', label: 'AI 爬虫可达', score, weight: 30 }], createdAt: 1 });
    const t = backend({
      list_site_audits: () => audits,
      compare_audits: () => ({
        own: side(64),
        competitor: side(72),
        checks: [
          { id: '1', title: '甲', group: 'crawler', own: { status: 'fail', detail: '旧' }, competitor: { status: 'pass', detail: '新' } },
          { id: '2', title: '乙', group: 'crawler', own: { status: 'pass', detail: '' }, competitor: { status: 'warn', detail: '' } },
          { id: '3', title: '丙', group: 'crawler', own: { status: 'warn', detail: '' }, competitor: { status: 'fail', detail: '' } },
          { id: '4', title: '丁', group: 'crawler', own: { status: 'pass', detail: '' }, competitor: { status: 'pass', detail: '' } },
        ],
      }),
    });
    render(<AuditPage />);
    const rows = await screen.findAllByTestId('audit-row');
    fireEvent.click(within(rows[0]).getByRole('button', { name: '对比' }));
    const picker = await screen.findByRole('dialog');
    expect(within(picker).getByText('这条（72 分 · ' + new Date(2000 * 1000).getFullYear(), { exact: false })).toBeTruthy();
    // The recommended baseline is the newest older audit of the same address.
    const marked = within(picker).getByText('上次').closest('button')!;
    expect(marked.textContent).toContain('64');
    fireEvent.click(marked);
    const compare = await screen.findByTestId('audit-compare');
    expect(callsOf(t, 'compare_audits')).toEqual([{ ownAuditId: 'a1', competitorAuditId: 'a2' }]);
    const classes = within(compare).getAllByTestId('compare-row').map((r) => r.textContent);
    expect(classes.map((c) => c!.slice(0, 4))).toEqual(['✓ 已修', '🆕 新', '⚠ 仍待', '➖ 维持']);
    expect(within(compare).getByText('▲ +8')).toBeTruthy();
    expect(within(compare).getByText('基线：旧')).toBeTruthy();
    expect(within(compare).getByText('现状：新')).toBeTruthy();
    fireEvent.click(within(compare).getByRole('button', { name: '⚠ 仍待整改' }));
    expect(within(compare).getAllByTestId('compare-row')).toHaveLength(1);
  });
});

describe('content review tab', () => {
  it('is disabled at 99 characters after trimming and sends the text from 100', async () => {
    const t = backend({
      review_content: () => ({ score: 81, facts: 90, faq: 40, quotable: 60, brand: 10, strengths: ['数字具体'], fixes: ['加问答'] }),
    });
    render(<AuditPage />);
    fireEvent.click(screen.getByRole('tab', { name: '内容优化' }));
    const area = screen.getByLabelText('文章草稿');
    const button = screen.getByRole('button', { name: '分析可引用性' }) as HTMLButtonElement;
    fireEvent.change(area, { target: { value: `  ${'字'.repeat(99)}  ` } });
    expect(screen.getByText('99 字 · 产生一次解析调用（厘级费用）')).toBeTruthy();
    expect(button.disabled).toBe(true);
    fireEvent.change(area, { target: { value: `  ${'字'.repeat(100)}  ` } });
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    await screen.findByTestId('content-review');
    expect(callsOf(t, 'review_content')).toEqual([{ text: '字'.repeat(100) }]);
    expect(screen.getByText('✓ 数字具体')).toBeTruthy();
    expect(screen.getByText('→ 加问答')).toBeTruthy();
    expect(screen.queryByText(/没有给出可用的分数/)).toBeNull();
  });

  it('shows a score the model left out or wrote as a word as "—" with one line, never as 0', async () => {
    backend({ review_content: () => ({ facts: 90, faq: '高', quotable: null, strengths: [], fixes: ['加问答'] }) });
    render(<AuditPage />);
    fireEvent.click(screen.getByRole('tab', { name: '内容优化' }));
    fireEvent.change(screen.getByLabelText('文章草稿'), { target: { value: '字'.repeat(100) } });
    fireEvent.click(screen.getByRole('button', { name: '分析可引用性' }));
    const review = await screen.findByTestId('content-review');
    expect(within(review).getByText(/^可引用性总分/).textContent).toBe('可引用性总分：—');
    expect(within(review).getAllByTestId('review-dimension').map((d) => d.textContent)).toEqual(['事实密度90', '问答适配—', '可摘录性—', '品牌关联—']);
    expect(within(review).getAllByText(/没有给出可用的分数/)).toHaveLength(1);
    expect(within(review).getByText(/没有给出可用的分数/).textContent).toContain('（总分、问答适配、可摘录性、品牌关联）');
  });

  it('asks for a project on the two last tabs when none is selected', () => {
    useProjects.setState({ projects: [], activeId: '', loaded: true });
    backend({});
    render(<AuditPage />);
    fireEvent.click(screen.getByRole('tab', { name: 'GEO 物料' }));
    expect(screen.getByText('请先选择项目')).toBeTruthy();
  });
});

describe('GEO files tab', () => {
  it('shows both drafts as text and saves them', async () => {
    // The desktop window: the files stay where they were written (a browser tab downloads them).
    window.__VELTORA_TOKEN__ = 'desktop';
    onTestFinished(() => {
      delete window.__VELTORA_TOKEN__;
    });
    const faq = '<script>window.__ran=1</script>{"@type":"FAQPage"}';
    const t = backend({
      generate_geo_assets: () => ({ llmsTxt: '# 品牌\n> 定位', faqJsonld: faq, provider: 'kimi' }),
      save_geo_assets: () => ({ llmsPath: '/r/llms.txt', faqPath: '/r/faq.jsonld' }),
    });
    render(<AuditPage />);
    fireEvent.click(screen.getByRole('tab', { name: 'GEO 物料' }));
    fireEvent.click(screen.getByRole('button', { name: '生成物料草稿' }));
    await screen.findByTestId('geo-assets');
    expect(screen.getByText(faq).tagName).toBe('PRE');
    expect(document.querySelector('script')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '保存到文件' }));
    await screen.findByText('✓ 已保存：/r/llms.txt / /r/faq.jsonld');
    expect(callsOf(t, 'save_geo_assets')).toEqual([{ projectId: 'p1', llmsTxt: '# 品牌\n> 定位', faqJsonld: faq }]);
    expect(screen.getByRole('button', { name: '重新生成' })).toBeTruthy();
  });
});
