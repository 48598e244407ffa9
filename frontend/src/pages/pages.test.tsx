import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProviderConfig } from '../api/types';
import { setTransport } from '../lib/bridge';
import { probeSnapshot } from '../lib/testProbe';
import { createTestTransport, type Handler } from '../lib/testTransport';
import { useMessage } from '../stores/message';
import { usePageRequest } from '../stores/pageRequest';
import { useProbe } from '../stores/probe';
import { useProjects } from '../stores/project';
import { AuditPage } from './audit/AuditPage';
import { DashboardPage } from './dashboard/DashboardPage';
import { HomePage } from './home/HomePage';
import { GUIDE_DISMISSED_KEY } from './home/Onboarding';
import { ProjectPage } from './project/ProjectPage';
import { useProjectMessage } from './project/pageMessage';
import { GeneralTab } from './settings/GeneralTab';
import { PlatformsTab } from './settings/platforms/PlatformsTab';
import { SourcesPage } from './sources/SourcesPage';
import { providerConfig as config } from '../lib/testFixtures';

const CATALOG = [
  { id: 'kimi', name: 'Kimi（月之暗面）', tier: 'T2', webVariant: 'web', calibrated: false, mentionAgreementPct: null, calibreNote: '', defaultModel: 'kimi-k2', baseUrl: 'https://api.moonshot.cn/v1' },
  { id: 'qwen', name: '通义千问（百炼）', tier: 'T2', webVariant: 'web', calibrated: false, mentionAgreementPct: null, calibreNote: '', defaultModel: 'qwen-plus', baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1' },
];


function backend(handlers: Record<string, Handler>) {
  const t = createTestTransport({ count_pending_analysis: () => 0, ...handlers });
  setTransport(t);
  return t;
}

const callsOf = (t: ReturnType<typeof backend>, name: string) => t.calls.filter((c) => c.name === name).map((c) => c.args);

beforeEach(() => {
  localStorage.clear();
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
  useProbe.getState().finish();
  useMessage.getState().clear();
  useProjectMessage.setState({ msg: '' });
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

describe('a tab in the address', () => {
  it.each([
    ['sources', 'source', SourcesPage, 'calibration', '口径校准', '信源明细'],
    ['optimisation', 'audit', AuditPage, 'review', '内容优化', '官网体检'],
  ])('the %s page opens on the tab the address names and keeps a switch there, in place', (_n, page, Page, id, label, first) => {
    backend({ list_calibration: () => [], list_site_audits: () => [], get_project: () => null });
    window.history.replaceState(null, '', `/#/${page}?tab=${id}`);
    const entries = window.history.length;
    const { unmount } = render(<Page />);
    expect(screen.getByRole('tab', { name: label }).getAttribute('aria-selected')).toBe('true');

    fireEvent.click(screen.getByRole('tab', { name: first }));
    expect(window.location.hash).toBe(`#/${page}`);
    fireEvent.click(screen.getByRole('tab', { name: label }));
    expect(window.location.hash).toBe(`#/${page}?tab=${id}`);
    expect(window.history.length).toBe(entries);

    // What a reload sees.
    unmount();
    render(<Page />);
    expect(screen.getByRole('tab', { name: label }).getAttribute('aria-selected')).toBe('true');
  });

  it('writes a tab another page asked for into the address', async () => {
    backend({ list_calibration: () => [], get_calibration_questions: () => ({ questions: [] }) });
    window.history.replaceState(null, '', '/#/source');
    usePageRequest.getState().requestPage('source', { sourceTab: 'traffic' });
    render(<SourcesPage />);
    await waitFor(() => expect(window.location.hash).toBe('#/source?tab=traffic'));
  });
});

describe('home page', () => {
  it('shows a failed overview with a retry instead of the checklist, and keeps the page on a later failure', async () => {
    let overview: Handler = () => {
      throw 'db down';
    };
    const t = backend({
      get_home_overview: (a) => overview(a),
      get_provider_configs: () => [config({})],
      list_automation: () => ({ tasks: [] }),
    });
    render(<HomePage />);
    expect((await screen.findByRole('alert')).textContent).toBe('✗ 总览加载失败：db down重试');
    expect(screen.queryByRole('list', { name: '上手步骤' })).toBeNull();
    expect(screen.queryByText('正在加载总览…')).toBeNull();
    overview = () => ({
      projects: [
        { id: 'p1', name: '咖啡机', brandName: 'Brew', score: 60, previousScore: null, mentionRate: 0.5, samples: 6, enabledQuestions: 2, lastProbeAt: 1, providers: [] },
        { id: 'p2', name: '茶饮', brandName: 'Tea', score: null, previousScore: null, mentionRate: null, samples: 0, enabledQuestions: 1, lastProbeAt: null, providers: [] },
      ],
      totals: { projectCount: 2, enabledQuestions: 3, pendingAnalysis: 0 },
    });
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: '重试' }));
    const card = (await screen.findByText('Tea')).closest('button')!;
    expect(screen.queryByRole('alert')).toBeNull();
    // Read tasks without a calendar: nothing is known about the next automatic run, so nothing is said.
    expect(card.textContent).not.toMatch(/自动化未开启|下次自动/);
    overview = () => {
      throw 'db locked';
    };
    fireEvent.click(screen.getByRole('button', { name: '刷新' }));
    expect((await screen.findByRole('alert')).textContent).toContain('✗ 总览加载失败：db locked');
    expect(screen.getByText('Tea')).toBeTruthy();
    expect(callsOf(t, 'get_home_overview')).toHaveLength(3);
  });

  it('shows the checklist on a fresh install, and remembers a skip', async () => {
    backend({
      get_home_overview: () => ({ projects: [], totals: { projectCount: 0, enabledQuestions: 0, pendingAnalysis: 0 } }),
      get_provider_configs: () => [config({})],
    });
    render(<HomePage />);
    const steps = await screen.findByRole('list', { name: '上手步骤' });
    expect(within(steps).getAllByRole('listitem').map((li) => li.dataset.done)).toEqual(['false', 'true', 'false', 'false']);
    fireEvent.click(screen.getByText('先随便看看，跳过引导'));
    expect(localStorage.getItem(GUIDE_DISMISSED_KEY)).toBe('1');
    fireEvent.click(screen.getByText('重新显示引导'));
    expect(localStorage.getItem(GUIDE_DISMISSED_KEY)).toBeNull();
  });

  it('warns when the only key failed its test, and lists the project as a compact card', async () => {
    backend({
      get_home_overview: () => ({
        projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew', score: null, previousScore: null, mentionRate: null, samples: 0, enabledQuestions: 2, lastProbeAt: null, providers: [] }],
        totals: { projectCount: 1, enabledQuestions: 2, pendingAnalysis: 0 },
      }),
      get_provider_configs: () => [config({ lastTestOk: 0 })],
    });
    render(<HomePage />);
    await screen.findByText(/还没有配置任何 AI 平台（或已有 key 全部失效）/);
    const card = screen.getByText('Brew').closest('button')!;
    expect(within(card).getByText('无数据')).toBeTruthy();
    expect(within(card).getByText(/^最近 —/)).toBeTruthy();
  });
});

describe('dashboard probe flow', () => {
  const questions = [
    { id: 'q1', question: '问题一', questionType: 'category', enabled: true, group: 'general' },
    { id: 'q2', question: '问题二', questionType: 'brand', enabled: false, group: 'general' },
    { id: 'q3', question: '问题三', questionType: 'brand', enabled: true, group: 'general' },
  ];
  const estimate = (args: Record<string, unknown>) => ({
    lines: (args.platformIds as string[]).map((id) => ({ platformId: id, calls: 0, estCost: 0.01 * (args.sampleCount as number), breakdown: '' })),
    total: 0,
  });

  function dashboard(handlers: Record<string, Handler>) {
    return backend({
      get_metrics: () => { throw 'Command get_metrics not found'; },
      list_questions: () => questions,
      get_platform_catalog: () => CATALOG,
      estimate_probe_cost: estimate,
      analyze_pending: () => 0,
      ...handlers,
    });
  }

  it.each([
    ['an empty pool', { list_questions: () => [] }, '✗ 问题池为空或未启用任何问题（到「项目」页配置）'],
    [
      'a pool that cannot be read',
      {
        list_questions: () => {
          throw '数据库暂时不可用';
        },
      },
      '✗ 问题池读取失败：数据库暂时不可用',
    ],
    [
      'only paused platforms',
      { get_provider_configs: () => [config({ paused: true }), config({ provider: 'qwen', paused: true })] },
      '✗ 全部 2 个平台都处于暂停状态（到「设置」页恢复探测）',
    ],
  ])('refuses to start with %s', async (_n, handlers, message) => {
    dashboard(handlers);
    render(<DashboardPage />);
    fireEvent.click(screen.getByRole('button', { name: /立即探测/ }));
    await waitFor(() => expect(useMessage.getState().msg).toBe(message));
  });

  it('estimates, lets the samples change, probes the ticked platforms and sums up the round', async () => {
    const t = dashboard({
      get_provider_configs: () => [config({ model: 'kimi-k2' }), config({ provider: 'qwen' }), config({ provider: 'ark', hasKey: false })],
      start_probe_run: () => [
        { platform_id: 'kimi', status: 'completed', ok_calls: 2, est_cost: 0.0123 },
      ],
    });
    render(<DashboardPage />);
    fireEvent.click(screen.getByRole('button', { name: /立即探测/ }));
    const dialog = (await screen.findByText('确认探测费用')).closest('[role="dialog"]') as HTMLElement;
    expect(within(dialog).getByText(/每平台 6 次调用/)).toBeTruthy();
    expect(callsOf(t, 'estimate_probe_cost')[0]).toEqual({ platformIds: ['kimi', 'qwen'], questionCount: 2, sampleCount: 3 });
    fireEvent.change(within(dialog).getByLabelText('每题采样次数'), { target: { value: '1' } });
    await waitFor(() => expect(callsOf(t, 'estimate_probe_cost')[1]).toMatchObject({ sampleCount: 1 }));
    expect(within(dialog).getByText('约 1–1 分钟')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('checkbox', { name: /通义/ }));
    expect(within(dialog).getByText('合计（1 个平台）')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: '开始探测' }));
    // The progress dialog is open, so the ending is told there and no second dialog stacks on it.
    await waitFor(() => expect(useProbe.getState().summary).toBe('✓ 探测结束：Kimi（完成，2 次 ¥0.012）'));
    expect(useMessage.getState().msg).not.toMatch(/探测结束/);
    const [run] = callsOf(t, 'start_probe_run');
    expect(run).toMatchObject({ projectId: 'p1', platformIds: ['kimi'], questions: ['问题一', '问题三'], sampleCount: 1 });
    expect(run.taskId).toMatch(/^[0-9a-f-]{36}$/);
    await waitFor(() => expect(callsOf(t, 'analyze_pending')).toEqual([{ batchLimit: 500 }]));
  });

  it('never shows the cost of another sample count when a new estimate fails, and starts only on a known cost', async () => {
    let failing = true;
    dashboard({
      get_provider_configs: () => [config({})],
      estimate_probe_cost: (a) => {
        if (a.sampleCount === 1 && failing) throw 'estimator unavailable';
        return estimate(a);
      },
    });
    render(<DashboardPage />);
    fireEvent.click(screen.getByRole('button', { name: /立即探测/ }));
    const dialog = (await screen.findByText('确认探测费用')).closest('[role="dialog"]') as HTMLElement;
    expect(within(dialog).getByText('¥0.030', { selector: 'span.font-semibold' })).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText('每题采样次数'), { target: { value: '1' } });
    const failure = await within(dialog).findByText('✗ 费用预估失败：estimator unavailable');
    expect(within(dialog).queryByText(/0\.030/)).toBeNull();
    const start = within(dialog).getByRole('button', { name: '开始探测' }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    failing = false;
    fireEvent.click(within(failure.parentElement!).getByRole('button', { name: '重试' }));
    expect(await within(dialog).findByText('¥0.010', { selector: 'span.font-semibold' })).toBeTruthy();
    expect(start.disabled).toBe(false);
  });

  it('shows no failure when the probe was cancelled', async () => {
    dashboard({
      get_metrics: () => ({ score: { overall: 0, samples: 0, byProvider: [] } }),
      get_provider_configs: () => [config({})],
      start_probe_run: () => {
        throw '探测已取消';
      },
    });
    render(<DashboardPage />);
    fireEvent.click(screen.getByRole('button', { name: /立即探测/ }));
    fireEvent.click(await screen.findByRole('button', { name: '开始探测' }));
    await waitFor(() => expect(useProbe.getState().modalOpen).toBe(false));
    expect(probeSnapshot().running).toBe(false);
    expect(useMessage.getState().msg).toBe('');
  });
});

describe('settings general tab', () => {
  it('drops a switch failure from its card once a later switch works', async () => {
    let refuse = true;
    const t = backend({
      get_app_prefs: () => ({ close_to_tray: true, notifications_enabled: true }),
      set_app_pref: () => {
        if (refuse) throw '数据库只读';
        return null;
      },
    });
    render(<GeneralTab />);
    const notify = await screen.findByRole('switch', { name: '系统通知' });
    fireEvent.click(notify);
    const failure = await screen.findByText('✗ 数据库只读');
    refuse = false;
    fireEvent.click(notify);
    await waitFor(() => expect(callsOf(t, 'set_app_pref')).toHaveLength(2));
    await waitFor(() => expect(failure.isConnected).toBe(false));
  });
});

describe('settings platform cards', () => {
  function settings(configs: ProviderConfig[], handlers: Record<string, Handler> = {}) {
    return backend({
      get_platform_catalog: () => CATALOG,
      get_provider_configs: () => configs,
      get_parser_setting: () => 'auto',
      set_provider_key: () => null,
      discover_models: () => ['text-embedding-v1', 'qwen-plus', 'qwen-max'],
      test_provider_connection: () => ({ ok: true, latencyMs: 42, message: 'OK' }),
      ...handlers,
    });
  }

  async function openCard(name: RegExp) {
    const header = (await screen.findAllByText(name)).find((el) => el.closest('[data-platform]'))!;
    fireEvent.click(header);
    return header.closest('[data-platform]') as HTMLElement;
  }

  it('asks for a key first, and keeps a stored key when the field is left empty', async () => {
    const t = settings([config({ provider: 'qwen', model: 'qwen-max', baseUrl: 'http://127.0.0.1:9/v1' })]);
    render(<PlatformsTab />);
    const kimi = await openCard(/^Kimi（月之暗面）$/);
    fireEvent.click(within(kimi).getByRole('button', { name: '保存' }));
    await within(kimi).findByText('✗ 请先输入 API Key');
    const qwen = await openCard(/^通义千问（百炼）$/);
    fireEvent.click(within(qwen).getByRole('button', { name: '保存' }));
    await waitFor(() =>
      expect(callsOf(t, 'set_provider_key')).toEqual([{ provider: 'qwen', apiKey: '', model: 'qwen-max', baseUrl: 'http://127.0.0.1:9/v1' }]),
    );
  });

  it('does nothing when an empty key field loses focus; a typed key is saved, models fetched and tested', async () => {
    const t = settings([]);
    render(<PlatformsTab />);
    const qwen = await openCard(/^通义千问（百炼）$/);
    const key = qwen.querySelector('input[type="password"]') as HTMLInputElement;
    fireEvent.blur(key);
    expect(callsOf(t, 'set_provider_key')).toEqual([]);
    fireEvent.change(key, { target: { value: ' sk-new ' } });
    fireEvent.blur(key);
    await within(qwen).findByText('✓ 42ms');
    expect(callsOf(t, 'set_provider_key')).toEqual([{ provider: 'qwen', apiKey: ' sk-new ', model: 'qwen-plus', baseUrl: '' }]);
    expect(callsOf(t, 'discover_models')).toEqual([{ provider: 'qwen', apiKey: null, baseUrl: null }]);
    expect(callsOf(t, 'test_provider_connection')).toEqual([{ provider: 'qwen', apiKey: null, model: 'qwen-plus', baseUrl: null }]);
  });

  it('says when the catalogue or the stored configurations could not be read, instead of loading for ever', async () => {
    let catalog: Handler = () => {
      throw 'db locked';
    };
    const t = settings([], {
      get_platform_catalog: (a) => catalog(a),
      get_provider_configs: () => {
        throw 'keys unreadable';
      },
    });
    render(<PlatformsTab />);
    const failure = await screen.findByText('✗ 平台清单加载失败：db locked');
    expect(screen.queryByText('平台清单加载中…')).toBeNull();
    catalog = () => CATALOG;
    fireEvent.click(within(failure.parentElement!).getByRole('button', { name: '重试' }));
    await openCard(/^Kimi（月之暗面）$/);
    expect(screen.getByText('✗ 已保存的平台配置读取失败（下方状态可能不准）：keys unreadable')).toBeTruthy();
    expect(callsOf(t, 'get_platform_catalog')).toHaveLength(2);
  });

  it('clears only on a second click within three seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const t = settings([config({})], { clear_provider_config: () => null });
    render(<PlatformsTab />);
    const clear = await screen.findByRole('button', { name: '清空' });
    fireEvent.click(clear);
    expect(screen.getByRole('button', { name: '确认清空' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.click(screen.getByRole('button', { name: '清空' }));
    fireEvent.click(screen.getByRole('button', { name: '确认清空' }));
    await waitFor(() => expect(callsOf(t, 'clear_provider_config')).toEqual([{ provider: 'kimi' }]));
  });
});

describe('project page', () => {
  const project = { id: 'p1', name: '咖啡机', brandName: 'Brew', aliases: [], competitors: [], website: '', description: '' };

  it('drops a refusal from the message line at the next action that works', async () => {
    backend({
      get_project: () => project,
      list_questions: () => [],
      list_question_groups: () => [],
      list_knowledge: () => [],
      add_question: (a) => {
        if (String(a.question).length > 20) throw '问题过长（最多 20 个字符）';
        return null;
      },
    });
    render(<ProjectPage />);
    const box = await screen.findByPlaceholderText('手动添加问题，回车确认');
    fireEvent.change(box, { target: { value: '哪家咖啡机适合小型办公室，预算三千元以内，最好带奶泡功能？' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    const refusal = await screen.findByText('✗ 问题过长（最多 20 个字符）');
    fireEvent.change(box, { target: { value: '办公室咖啡机推荐' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await screen.findByText('问题池（1）');
    await waitFor(() => expect(refusal.isConnected).toBe(false));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('sends one add per submit while the first is out, and shows no refusal for the second click', async () => {
    const stored: { id: string; question: string; questionType: string; enabled: boolean; group: string }[] = [];
    let answer: (() => void) | null = null;
    const t = backend({
      get_project: () => project,
      list_questions: () => stored.map((q) => ({ ...q })),
      list_question_groups: () => [],
      list_knowledge: () => [],
      // Answers when the test says so; a second copy would be refused as the program refuses one.
      add_question: async (a) => {
        if (stored.some((q) => q.question === a.question)) throw '问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞';
        await new Promise<void>((r) => (answer = r));
        stored.push({ id: 'q1', question: String(a.question), questionType: 'category', enabled: true, group: 'general' });
        return null;
      },
    });
    render(<ProjectPage />);
    const box = await screen.findByPlaceholderText('手动添加问题，回车确认');
    const addButton = within(box.parentElement!).getByRole('button', { name: '添加' }) as HTMLButtonElement;
    fireEvent.change(box, { target: { value: '办公室咖啡机推荐' } });
    fireEvent.click(addButton);
    fireEvent.click(addButton);
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(answer).not.toBeNull());
    expect(addButton.disabled).toBe(true);
    await act(async () => answer!());
    await screen.findByText('问题池（1）');
    // Clicks after the answer find the box emptied: nothing more is sent.
    fireEvent.click(addButton);
    expect(callsOf(t, 'add_question')).toEqual([{ projectId: 'p1', question: '办公室咖啡机推荐', questionType: 'category', group: null }]);
    expect(screen.queryByText(/已有内容相同/)).toBeNull();
    expect(addButton.disabled).toBe(false);
  });

  it('has no delete button for the only project, and generates without the competitor type when none is set', async () => {
    const t = backend({
      get_project: () => project,
      list_questions: () => [],
      list_question_groups: () => [],
      list_knowledge: () => [],
      ai_generate_questions: () => ({ provider: 'qwen', providerName: '通义', model: 'qwen-plus', questions: [], counts: {}, warnings: ['只生成了部分'] }),
    });
    render(<ProjectPage />);
    await screen.findByText('Brew');
    expect(screen.queryByRole('button', { name: '删除' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'AI 生成问题' }));
    const category = await screen.findByLabelText('品类词数量');
    fireEvent.change(category, { target: { value: '40' } });
    expect((screen.getByLabelText('竞品语境数量') as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '开始生成' }));
    await screen.findByText('⚠ 只生成了部分');
    const [call] = callsOf(t, 'ai_generate_questions');
    expect(call).toMatchObject({ projectId: 'p1', spec: [{ type: 'category', count: 15 }, { type: 'brand', count: 4 }], avoid: [], group: null });
  });

  it('never hands unread competitor sites to the edit form as none, and opens it once they are read', async () => {
    let sites: Handler = () => {
      throw 'db locked';
    };
    backend({
      get_project: () => ({ ...project, competitors: ['Roast'] }),
      get_competitor_sites: (a) => sites(a),
      list_questions: () => [],
      list_question_groups: () => [],
      list_knowledge: () => [],
    });
    render(<ProjectPage />);
    const failure = await screen.findByText('✗ 竞品官网读取失败：db locked');
    fireEvent.click(screen.getByRole('button', { name: '编辑' }));
    await waitFor(() => expect(useProjectMessage.getState().msg).toBe('✗ 竞品官网读取失败，暂不能编辑（以免清空已存的竞品官网）：db locked'));
    expect(screen.queryByLabelText(/Roast · 竞品官网域名/)).toBeNull();
    sites = () => ({ Roast: 'roast.example' });
    fireEvent.click(within(failure.parentElement!).getByRole('button', { name: '重试' }));
    await waitFor(() => expect(screen.queryByText(/竞品官网读取失败：/)).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: '编辑' }));
    expect(((await screen.findByLabelText(/Roast · 竞品官网域名/)) as HTMLInputElement).value).toBe('roast.example');
  });

  it('shows an added or paused question at once, never lets an older read undo it, and ends with what the program holds', async () => {
    type Stored = { id: string; question: string; questionType: string; enabled: boolean; group: string };
    const stored: Stored[] = [{ id: 'q1', question: '问题一', questionType: 'category', enabled: true, group: 'general' }];
    // Each read copies the pool when it is asked; a held read answers later with that older copy.
    const held: (() => void)[] = [];
    let hold = false;
    const t = backend({
      get_project: () => project,
      list_questions: async () => {
        const copy = stored.map((q) => ({ ...q }));
        if (hold) await new Promise<void>((r) => held.push(r));
        return copy;
      },
      list_question_groups: () => [],
      list_knowledge: () => [],
      add_question: (a) => {
        stored.push({ id: 'q2', question: String(a.question), questionType: String(a.questionType), enabled: true, group: String(a.group ?? 'general') });
        return null;
      },
      set_question_enabled: (a) => {
        stored.find((q) => q.id === a.id)!.enabled = a.enabled as boolean;
        return null;
      },
    });
    render(<ProjectPage />);
    await screen.findByText('问题池（1）');
    const row = (text: string) => document.querySelector(`li[data-question="${text}"]`) as HTMLElement;
    const button = (text: string, name: string) => within(row(text)).getByRole('button', { name }) as HTMLButtonElement;

    hold = true;
    const box = screen.getByPlaceholderText('手动添加问题，回车确认');
    fireEvent.change(box, { target: { value: '  问题二 ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await screen.findByText('问题池（2）');
    expect((box as HTMLInputElement).value).toBe('');
    expect(button('问题二', '暂停').disabled).toBe(true);
    expect(callsOf(t, 'add_question')).toEqual([{ projectId: 'p1', question: '问题二', questionType: 'category', group: null }]);

    // Paused while the read that followed the add is still out: that read must not bring the old state back.
    await waitFor(() => expect(callsOf(t, 'list_questions').length).toBe(2));
    fireEvent.click(button('问题一', '暂停'));
    await waitFor(() => expect(button('问题一', '恢复')).toBeTruthy());
    await act(async () => held.shift()!());
    await waitFor(() => expect(callsOf(t, 'list_questions').length).toBe(3));
    expect(button('问题一', '恢复')).toBeTruthy();
    expect(button('问题二', '暂停').disabled).toBe(true);

    // The read after the pause settles the list on the program's own rows, ids included.
    hold = false;
    await act(async () => held.shift()!());
    await waitFor(() => expect(button('问题二', '暂停').disabled).toBe(false));
    expect(callsOf(t, 'list_questions').length).toBe(3);
    const shown = [...document.querySelectorAll('li[data-question]')].map((li) => [
      li.getAttribute('data-question'),
      within(li as HTMLElement).queryByRole('button', { name: '恢复' }) ? 'paused' : 'on',
    ]);
    expect(shown).toEqual([
      ['问题一', 'paused'],
      ['问题二', 'on'],
    ]);
  });

  it('reads the pool no more once the page is gone, not even a read queued behind a running one', async () => {
    const held: (() => void)[] = [];
    let hold = false;
    const t = backend({
      get_project: () => project,
      list_questions: async () => {
        if (hold) await new Promise<void>((r) => held.push(r));
        return [{ id: 'q1', question: '问题一', questionType: 'category', enabled: true, group: 'general' }];
      },
      list_question_groups: () => [],
      list_knowledge: () => [],
      set_question_enabled: () => null,
    });
    const view = render(<ProjectPage />);
    await screen.findByText('问题池（1）');
    const toggle = () => within(document.querySelector('li[data-question="问题一"]') as HTMLElement).getAllByRole('button')[1];
    hold = true;
    fireEvent.click(toggle());
    await waitFor(() => expect(held.length).toBe(1));
    // A second change while that read is out queues one more read behind it.
    fireEvent.click(toggle());
    await waitFor(() => expect(callsOf(t, 'set_question_enabled').length).toBe(2));
    await new Promise((r) => setTimeout(r, 400));
    view.unmount();
    await act(async () => held.shift()!());
    await new Promise((r) => setTimeout(r, 50));
    expect(callsOf(t, 'list_questions').length).toBe(2);
  });

  it("keeps the list of the project switched to when the other project's read or add answers late", async () => {
    const pools: Record<string, { id: string; question: string; questionType: string; enabled: boolean; group: string }[]> = {
      p1: [{ id: 'a1', question: '一号问题', questionType: 'category', enabled: true, group: 'general' }],
      p2: [{ id: 'b1', question: '二号问题', questionType: 'category', enabled: true, group: 'general' }],
    };
    const held: (() => void)[] = [];
    const wait = () => new Promise<void>((r) => held.push(r));
    let holdReadOf = 'p1';
    backend({
      get_project: (a) => ({ ...project, id: a.projectId, brandName: a.projectId === 'p1' ? 'Brew' : 'Roast' }),
      list_questions: async (a) => {
        const copy = pools[String(a.projectId)].map((q) => ({ ...q }));
        if (a.projectId === holdReadOf) await wait();
        return copy;
      },
      list_question_groups: () => [],
      list_knowledge: () => [],
      add_question: async (a) => {
        await wait();
        pools[String(a.projectId)].push({ id: 'b2', question: String(a.question), questionType: 'category', enabled: true, group: 'general' });
        return null;
      },
    });
    useProjects.setState({ projects: [...useProjects.getState().projects, { id: 'p2', name: '烘焙', brandName: 'Roast' }] });
    const rows = () => [...document.querySelectorAll('li[data-question]')].map((li) => li.getAttribute('data-question'));
    render(<ProjectPage />);
    await waitFor(() => expect(held.length).toBe(1));

    // p1's first read is still out when the page moves to p2.
    holdReadOf = '';
    act(() => useProjects.setState({ activeId: 'p2' }));
    await screen.findByText('Roast');
    await act(async () => held.shift()!());
    expect(screen.getByText('Roast')).toBeTruthy();
    expect(rows()).toEqual(['二号问题']);

    // An add to p2 is confirmed after the page moved back to p1.
    const box = screen.getByPlaceholderText('手动添加问题，回车确认');
    fireEvent.change(box, { target: { value: '三号问题' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(held.length).toBe(1));
    act(() => useProjects.setState({ activeId: 'p1' }));
    await screen.findByText('Brew');
    await waitFor(() => expect(rows()).toEqual(['一号问题']));
    await act(async () => held.shift()!());
    expect(rows()).toEqual(['一号问题']);
  });
});
