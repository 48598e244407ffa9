import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ReportJob } from '../../api/types';
import { setTransport } from '../../lib/bridge';
import { PENDING_REPORTS_KEY } from '../../lib/reportJobs';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { useMessage } from '../../stores/message';
import { useProjects } from '../../stores/project';
import { DashboardPage } from './DashboardPage';

const PATH = '/data/veltora/reports/report-Brew-20261218-101500.html';

function dashboard(handlers: Record<string, Handler>) {
  const t = createTestTransport({
    get_metrics: () => {
      throw '指标暂不可用';
    },
    list_questions: () => [],
    count_pending_analysis: () => 0,
    ...handlers,
  });
  setTransport(t);
  return t;
}

beforeEach(() => {
  sessionStorage.clear();
  useMessage.getState().clear();
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('a report export and a reload', () => {
  it('shows a report waiting, then being written after a reload, then the finished one with its preview link', async () => {
    // The first page asks for the report and is reloaded before the answer comes.
    const first = dashboard({ export_report: () => new Promise(() => undefined) });
    const page = render(<DashboardPage />);
    fireEvent.click(screen.getByRole('button', { name: '详版报告' }));
    await screen.findByText('正在生成详版报告…');
    const [asked] = first.calls.filter((c) => c.name === 'export_report');
    expect(asked.args).toMatchObject({ projectId: 'p1', brief: null });
    const taskId = String(asked.args.taskId);
    expect(taskId).toMatch(/^[0-9a-f-]{36}$/);
    page.unmount();

    let job: ReportJob = { taskId, projectId: 'p1', brief: false, startedAt: 1, status: 'waiting', path: '', error: '' };
    const second = dashboard({
      list_report_jobs: () => [job],
      open_report_preview: () => null,
    });
    render(<DashboardPage />);
    await screen.findByText('详版报告排队中…');
    expect(screen.queryByText('正在生成详版报告…')).toBeNull();
    expect(screen.getByRole('button', { name: '详版报告' }).hasAttribute('disabled')).toBe(true);

    job = { ...job, status: 'running' };
    await screen.findByText('正在生成详版报告…');
    expect(screen.queryByText('详版报告排队中…')).toBeNull();
    expect(screen.getByRole('button', { name: '详版报告' }).hasAttribute('disabled')).toBe(true);

    job = { ...job, status: 'done', path: PATH };
    const done = await screen.findByRole('status', { name: '详版报告结果' });
    expect(done.textContent).toContain(`✓ 详版报告已生成：${PATH}`);
    expect(screen.queryByText('正在生成详版报告…')).toBeNull();
    fireEvent.click(within(done).getByRole('button', { name: '打开预览' }));
    await waitFor(() => expect(second.calls.filter((c) => c.name === 'open_report_preview').map((c) => c.args)).toEqual([{ path: PATH }]));
    await waitFor(() => expect(screen.queryByRole('status', { name: '详版报告结果' })).toBeNull());
    expect(useMessage.getState().msg).toBe('✓ 详版报告已在预览窗打开——可直接打印 / 保存为 PDF；文件在 reports 目录');
    expect(sessionStorage.getItem(PENDING_REPORTS_KEY)).toBeNull();
  });

  it('shows a report that failed while the page was away, and forgets one the program no longer knows', async () => {
    sessionStorage.setItem(
      PENDING_REPORTS_KEY,
      JSON.stringify([
        { taskId: 'gone', projectId: 'p1', kind: 'full' },
        { taskId: 'bad', projectId: 'p1', kind: 'brief' },
      ]),
    );
    dashboard({
      list_report_jobs: () => [{ taskId: 'bad', projectId: 'p1', brief: true, startedAt: 1, status: 'failed', path: '', error: '磁盘已满' }],
    });
    render(<DashboardPage />);
    const failed = await screen.findByRole('status', { name: '简版报告结果' });
    expect(failed.textContent).toContain('✗ 简版报告生成失败：磁盘已满');
    expect(screen.queryByRole('status', { name: '详版报告结果' })).toBeNull();
    fireEvent.click(within(failed).getByRole('button', { name: '关闭' }));
    await waitFor(() => expect(screen.queryByRole('status', { name: '简版报告结果' })).toBeNull());
    expect(sessionStorage.getItem(PENDING_REPORTS_KEY)).toBeNull();
  });

  it('tells the tab that asked for a report that it waits for its turn, then that it is written', async () => {
    let answer: (path: string) => void = () => undefined;
    let status = 'waiting';
    const t = dashboard({
      export_report: () => new Promise<string>((resolve) => (answer = resolve)),
      list_report_jobs: () =>
        t.calls
          .filter((c) => c.name === 'export_report')
          .map((c) => ({ taskId: String(c.args.taskId), projectId: 'p1', brief: false, startedAt: 1, status, path: '', error: '' })),
      open_report_preview: () => null,
    });
    render(<DashboardPage />);
    fireEvent.click(screen.getByRole('button', { name: '详版报告' }));
    await screen.findByText('详版报告排队中…');
    expect(screen.queryByText('正在生成详版报告…')).toBeNull();
    expect(screen.getByRole('button', { name: '简版报告' }).hasAttribute('disabled')).toBe(true);

    status = 'running';
    await screen.findByText('正在生成详版报告…');
    expect(screen.queryByText('详版报告排队中…')).toBeNull();

    answer(PATH);
    await waitFor(() => expect(useMessage.getState().msg).toBe('✓ 详版报告已在预览窗打开——可直接打印 / 保存为 PDF；文件在 reports 目录'));
    expect(screen.queryByText('正在生成详版报告…')).toBeNull();
    expect(screen.queryByText('详版报告排队中…')).toBeNull();
    expect(screen.getByRole('button', { name: '详版报告' }).hasAttribute('disabled')).toBe(false);
  });

  it('forgets a report once its answer came', async () => {
    dashboard({ export_report: () => PATH, open_report_preview: () => null });
    render(<DashboardPage />);
    fireEvent.click(screen.getByRole('button', { name: '简版报告' }));
    await waitFor(() => expect(useMessage.getState().msg).toBe('✓ 简版报告已在预览窗打开——可直接打印 / 保存为 PDF；文件在 reports 目录'));
    expect(sessionStorage.getItem(PENDING_REPORTS_KEY)).toBeNull();
  });
});
