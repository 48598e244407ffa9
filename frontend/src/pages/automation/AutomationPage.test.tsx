import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { useProbe } from '../../stores/probe';
import { useProjects } from '../../stores/project';
import { AutomationPage } from './AutomationPage';

const task = (over: Record<string, unknown> = {}) => ({
  id: 't-probe',
  projectId: 'p1',
  kind: 'probe',
  cron: '0 0 8 * * 1',
  enabled: true,
  lastRunAt: null,
  lastStatus: null,
  estPerRun: 0.1234,
  runsPerMonth: 4,
  url: null,
  ...over,
});

function backend(handlers: Record<string, Handler>) {
  const t = createTestTransport({
    list_automation: () => ({ tasks: [task()] }),
    get_automation_budget: () => ({ budget: 5, spent: 4.5 }),
    get_resumable_round: () => null,
    'plugin:autostart|is_enabled': () => false,
    analyze_pending: () => 0,
    set_automation_task: () => ({ id: 't-probe', runsPerMonth: 4, overlapWarning: null }),
    ...handlers,
  });
  setTransport(t);
  return t;
}

const callsOf = (t: ReturnType<typeof backend>, name: string) => t.calls.filter((c) => c.name === name).map((c) => c.args);
// The message dialog once it shows `text`: waiting for the dialog alone may catch it before the text,
// or catch another dialog.
const message = (text: string | RegExp) => screen.findByText(text, { selector: '[role="dialog"] *' });
// A task card's button that shows once the task list has loaded (the card stands there before it).
const taskButton = (kind: string, name: string) => screen.findByTestId(`task-${kind}`).then((card) => within(card).findByRole('button', { name }));

beforeEach(() => {
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
  useProbe.getState().finish();
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('task cards', () => {
  it('saves a custom cron once when it loses focus twice, and not when unchanged', async () => {
    const t = backend({ list_automation: () => ({ tasks: [task({ cron: '0 30 7 * * 2' })] }) });
    render(<AutomationPage />);
    const field = () => screen.getByLabelText('自定义 cron') as HTMLInputElement;
    await waitFor(() => expect(field().value).toBe('0 30 7 * * 2'));
    expect((within(screen.getByTestId('task-probe')).getByLabelText('执行时间') as HTMLSelectElement).value).toBe('自定义…');
    fireEvent.focusOut(field());
    expect(callsOf(t, 'set_automation_task')).toEqual([]);
    fireEvent.change(field(), { target: { value: '0 15 6 * * 3' } });
    fireEvent.focusOut(field());
    await waitFor(() => expect(callsOf(t, 'set_automation_task')).toHaveLength(1));
    // A second blur, before or after the list reloads, sends nothing.
    fireEvent.focusOut(field());
    t.on('list_automation', () => ({ tasks: [task({ cron: '0 15 6 * * 3' })] }));
    await act(async () => {});
    fireEvent.focusOut(field());
    await act(async () => {});
    expect(callsOf(t, 'set_automation_task')).toEqual([
      { projectId: 'p1', kind: 'probe', cron: '0 15 6 * * 3', enabled: true, url: null },
    ]);
  });

  it('shows the estimate and creates the missing audit task with its address', async () => {
    const t = backend({});
    render(<AutomationPage />);
    await screen.findByText('预估 ¥0.123/次 × 4 次/月');
    const audit = screen.getByTestId('task-audit');
    fireEvent.change(within(audit).getByLabelText('体检 URL'), { target: { value: ' https://brand.example ' } });
    fireEvent.click(within(audit).getByRole('button', { name: '创建任务' }));
    expect(await message('已创建官网体检任务')).toBeTruthy();
    expect(callsOf(t, 'set_automation_task')).toEqual([
      { projectId: 'p1', kind: 'audit', cron: '0 0 8 * * 1', enabled: true, url: 'https://brand.example' },
    ]);
  });

  it.each([
    [{ status: 'success', summary: '探测 12 次' }, '探测 12 次'],
    [{ status: 'skipped_budget', summary: '本月花费已达预算' }, '任务结束（预算跳过）：本月花费已达预算'],
  ])('runs a probe task followed as an automation probe: %j', async (result, shown) => {
    let followed = '';
    const t = backend({
      run_automation_now: () => {
        const s = useProbe.getState();
        followed = `${s.taskId}:${s.kind}`;
        return { task: 't-probe', ...result, detail: null, cost: 0 };
      },
      list_automation_runs: () => [{ id: 'r1', status: 'success', summary: '探测 12 次', cost: 0.01234, startedAt: 1000, finishedAt: 1001, detail: null }],
    });
    render(<AutomationPage />);
    fireEvent.click(await taskButton('probe', '运行'));
    const card = screen.getByTestId('task-probe');
    expect(await message(shown)).toBeTruthy();
    expect(followed).toBe('t-probe:automation');
    expect(useProbe.getState().taskId).toBe('');
    fireEvent.click(within(card).getByRole('button', { name: '执行记录' }));
    const runs = await within(card).findByTestId('run-list');
    expect(runs.textContent).toContain('¥0.012');
    expect(callsOf(t, 'list_automation_runs')).toEqual([{ taskId: 't-probe', limit: 20 }]);
  });

  it('shows an estimate the backend could not make as unknown, never as ¥0', async () => {
    backend({ list_automation: () => ({ tasks: [task({ estPerRun: null })] }) });
    render(<AutomationPage />);
    await screen.findByText('预估费用无法计算（读取失败，详见日志） × 4 次/月');
    expect(screen.queryByText(/预估 ¥0\.000/)).toBeNull();
  });

  it('shows nothing for a cancelled run', async () => {
    const t = backend({ run_automation_now: () => ({ status: 'failed', summary: '探测已取消' }) });
    render(<AutomationPage />);
    fireEvent.click(await taskButton('probe', '运行'));
    // The run has ended once the card reads the task list again.
    await waitFor(() => expect(callsOf(t, 'list_automation')).toHaveLength(2));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('budget', () => {
  it.each(['', 'abc', '-1', '1e400'])('refuses %j without a call', async (text) => {
    const t = backend({ set_automation_budget: () => null });
    render(<AutomationPage />);
    const box = await screen.findByLabelText('月度预算（元）');
    await waitFor(() => expect((box as HTMLInputElement).value).toBe('5'));
    fireEvent.change(box, { target: { value: text } });
    fireEvent.click(screen.getByRole('button', { name: '保存预算' }));
    expect(await message('预算需为非负数字')).toBeTruthy();
    expect(callsOf(t, 'set_automation_budget')).toEqual([]);
  });

  it('sends a number written with an exponent and shows the range the bridge accepts', async () => {
    const t = backend({
      set_automation_budget: () => {
        throw '预算需在 0 - 100000 元之间';
      },
    });
    render(<AutomationPage />);
    const box = await screen.findByLabelText('月度预算（元）');
    await waitFor(() => expect((box as HTMLInputElement).value).toBe('5'));
    fireEvent.change(box, { target: { value: '1e9' } });
    fireEvent.click(screen.getByRole('button', { name: '保存预算' }));
    expect(await message('预算需在 0 - 100000 元之间')).toBeTruthy();
    expect(callsOf(t, 'set_automation_budget')).toEqual([{ yuan: 1e9 }]);
    expect(screen.queryByText(/预算需为非负数字/)).toBeNull();
  });

  it('saves 0 and shows the spent share', async () => {
    const t = backend({ set_automation_budget: () => null });
    render(<AutomationPage />);
    // The card stands before the budget is read: wait for the figures, not for the card.
    await waitFor(() => expect(screen.getByTestId('budget-spent').textContent).toBe('¥4.500 / ¥5.00'));
    const box = screen.getByLabelText('月度预算（元）') as HTMLInputElement;
    await waitFor(() => expect(box.value).toBe('5'));
    fireEvent.change(box, { target: { value: '0' } });
    fireEvent.click(screen.getByRole('button', { name: '保存预算' }));
    expect(await message('预算已保存')).toBeTruthy();
    expect(callsOf(t, 'set_automation_budget')).toEqual([{ yuan: 0 }]);
  });
});

describe('resume and creation', () => {
  const round = { anchorAt: 1, runs: [{ runId: 'r', provider: 'kimi', captured: 1, expected: 3, missing: 2, createdAt: 1 }], missingTotal: 2, estCost: 0.0456 };

  it.each([
    [[{ platform_id: 'kimi', status: 'completed', ok_calls: 2, failed_calls: 0, est_cost: 0 }], '缺口补跑完成，正在解析新回答（完成后看板自动刷新）'],
    [
      [{ platform_id: 'kimi', status: 'paused_429', ok_calls: 1, failed_calls: 1, est_cost: 0 }],
      /^⚠ 缺口补跑部分完成：.*（限流暂停，失败 1 次）——剩余缺口可稍后再次点「继续跑」补齐$/,
    ],
  ])('resumes a round and tells how it went (%#)', async (lines, shown) => {
    let left: typeof round | null = round;
    const t = backend({
      get_resumable_round: () => left,
      resume_probe_round: () => {
        left = null;
        return lines;
      },
    });
    render(<AutomationPage />);
    const line = await screen.findByTestId('resume-line');
    expect(line.textContent).toMatch(/检测到 咖啡机 的探测未完成：.+ 缺 2，补齐约 ¥0\.05/);
    fireEvent.click(within(line).getByRole('button', { name: '继续跑' }));
    const confirm = await screen.findByRole('dialog');
    expect(confirm.textContent).toContain('只补没跑完的 2 次调用');
    expect(confirm.textContent).toContain('预估费用 ¥0.046');
    fireEvent.click(within(confirm).getByRole('button', { name: '继续跑' }));
    await screen.findByText(shown);
    expect(callsOf(t, 'resume_probe_round')[0].projectId).toBe('p1');
    await waitFor(() => expect(screen.queryByTestId('resume-line')).toBeNull());
    await waitFor(() => expect(callsOf(t, 'analyze_pending')).toHaveLength(1));
  });

  it('shows an unread task list or unfinished round as a failure with a retry, not as none', async () => {
    let tasks: Handler = () => {
      throw 'db locked';
    };
    let rounds: Handler = () => {
      throw 'runs unreadable';
    };
    backend({ list_automation: (a) => tasks(a), get_resumable_round: (a) => rounds(a) });
    render(<AutomationPage />);
    const tasksFailure = await screen.findByText('✗ 任务列表读取失败：db locked');
    expect(screen.queryByTestId('task-probe')).toBeNull();
    tasks = () => ({ tasks: [task()] });
    fireEvent.click(within(tasksFailure.parentElement!).getByRole('button', { name: '重试' }));
    await screen.findByTestId('task-probe');
    const roundFailure = await screen.findByText('✗ 咖啡机 的未完成探测读取失败：runs unreadable');
    rounds = () => round;
    fireEvent.click(within(roundFailure.parentElement!).getByRole('button', { name: '重试' }));
    await screen.findByTestId('resume-line');
    expect(screen.queryByText(/读取失败/)).toBeNull();
  });

  it('creates from a sentence on the selected project, shows a refusal, and does nothing without one', async () => {
    useProjects.setState({
      projects: [
        { id: 'p1', name: '咖啡机', brandName: 'Brew' },
        { id: 'p2', name: '茶饮', brandName: 'Tea' },
      ],
      activeId: 'p2',
    });
    const t = backend({
      nl_create_automation: (a) => {
        if (a.text === '随便') throw '没能理解这句话';
        return { id: 'x', kind: 'audit', cron: '0 0 9 * * 1', runsPerMonth: 4, label: '官网体检' };
      },
    });
    render(<AutomationPage />);
    const box = await screen.findByLabelText('一句话建任务');
    fireEvent.change(box, { target: { value: '每周一体检官网' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(await message('已创建「茶饮 · 官网体检」任务（每周一 09:00，0 0 9 * * 1）')).toBeTruthy();
    expect(callsOf(t, 'nl_create_automation')[0].projectId).toBe('p2');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: '知道了' }));
    fireEvent.change(box, { target: { value: '随便' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(await message('没能理解这句话')).toBeTruthy();
    cleanup();
    useProjects.setState({ projects: [], activeId: '', loaded: true });
    render(<AutomationPage />);
    const empty = await screen.findByLabelText('一句话建任务');
    fireEvent.change(empty, { target: { value: '每周一体检官网' } });
    fireEvent.keyDown(empty, { key: 'Enter' });
    await act(async () => {});
    expect(callsOf(t, 'nl_create_automation')).toHaveLength(2);
  });

  it('says which schedule a sentence changed when the project has a task of that kind', async () => {
    const made = { id: 't-probe', kind: 'probe', cron: '0 0 9 * * *', runsPerMonth: 30, label: '探测链' };
    const cases = [
      { replaced: { cron: '0 0 8 * * 1', enabled: true }, says: '已修改「咖啡机 · 探测链」任务的时间：由每周一 08:00（0 0 8 * * 1）改为每天 09:00（0 0 9 * * *）' },
      {
        replaced: { cron: '0 0 8 * * 1', enabled: false },
        says: '已修改「咖啡机 · 探测链」任务的时间：由每周一 08:00（0 0 8 * * 1）改为每天 09:00（0 0 9 * * *），原已暂停的任务已重新启用',
      },
      { replaced: { cron: '0 0 9 * * *', enabled: true }, says: '「咖啡机 · 探测链」任务已是这个时间（每天 09:00，0 0 9 * * *），未作改动' },
      { replaced: null, says: '已创建「咖啡机 · 探测链」任务（每天 09:00，0 0 9 * * *）' },
    ];
    for (const c of cases) {
      backend({ nl_create_automation: () => ({ ...made, replaced: c.replaced }) });
      render(<AutomationPage />);
      const box = await screen.findByLabelText('一句话建任务');
      fireEvent.change(box, { target: { value: '每天9点探测' } });
      fireEvent.keyDown(box, { key: 'Enter' });
      expect(await message(c.says)).toBeTruthy();
      cleanup();
    }
  });

  it('creates a bulk template for every project and shows the first overlap warning', async () => {
    useProjects.setState({
      projects: [
        { id: 'p1', name: '咖啡机', brandName: 'Brew' },
        { id: 'p2', name: '茶饮', brandName: 'Tea' },
      ],
    });
    const t = backend({
      set_automation_task: (a) => ({ id: 'x', runsPerMonth: 4, overlapWarning: a.projectId === 'p1' ? '与探测链时间重叠' : '另一条' }),
    });
    render(<AutomationPage />);
    fireEvent.click(await screen.findByRole('button', { name: '每周官网体检' }));
    const confirm = await screen.findByRole('dialog');
    expect(confirm.textContent).toContain('为全部 2 个项目创建「每周官网体检」任务？');
    fireEvent.click(within(confirm).getByRole('button', { name: '创建' }));
    expect(await message('⚠ 与探测链时间重叠')).toBeTruthy();
    expect(callsOf(t, 'set_automation_task').map((a) => [a.projectId, a.kind, a.cron, a.enabled, a.url])).toEqual([
      ['p1', 'audit', '0 0 9 * * 1', true, null],
      ['p2', 'audit', '0 0 9 * * 1', true, null],
    ]);
  });

  it('in a browser tab shows no autostart box and never asks the shell for it', async () => {
    const t = backend({});
    render(<AutomationPage />);
    await screen.findByLabelText('一句话建任务');
    await act(async () => {});
    expect(screen.queryByLabelText('开机自启')).toBeNull();
    expect(t.calls.filter((c) => c.name.startsWith('plugin:autostart'))).toEqual([]);
  });

  it('shows an automation notice as the page message and refuses autostart with the shell error', async () => {
    const t = backend({ 'plugin:autostart|enable': () => { throw '需要桌面窗口'; } });
    // The desktop window: it has the autostart facility.
    window.__VELTORA_TOKEN__ = 'desktop';
    onTestFinished(() => {
      delete window.__VELTORA_TOKEN__;
    });
    render(<AutomationPage />);
    const box = (await screen.findByLabelText('开机自启')) as HTMLInputElement;
    fireEvent.click(box);
    expect(await message('需要桌面窗口')).toBeTruthy();
    expect(box.checked).toBe(false);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: '知道了' }));
    act(() => t.emit('automation-notice', { message: '⚠ 官网分数下降 8 分' }));
    expect(await message('⚠ 官网分数下降 8 分')).toBeTruthy();
  });
});
