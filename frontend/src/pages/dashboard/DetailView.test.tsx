import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { DetailRow } from '../../api/types';
import { setTransport } from '../../lib/bridge';
import { detailRow } from '../../lib/testFixtures';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { useProjects } from '../../stores/project';
import { DashboardPage } from './DashboardPage';
import { DetailView } from './DetailView';

const PROJECT = { id: 'p1', name: 'Acme', brandName: 'Acme', aliases: ['艾克米'], competitors: ['Bolt'], website: 'https://www.acme.test', description: '' };

function answer(i: number, over: Partial<DetailRow> = {}): DetailRow {
  return detailRow({
    snapshotId: `s${i}`,
    provider: i % 2 ? 'kimi' : 'qwen',
    question: `问题 ${i}`,
    content: `回答 ${i}`,
    createdAt: 1_700_000_000 - i,
    ...over,
  });
}

function backend(handlers: Record<string, Handler>) {
  const t = createTestTransport({ get_project: () => PROJECT, ...handlers });
  setTransport(t);
  return t;
}
const callsOf = (t: ReturnType<typeof backend>, name: string) => t.calls.filter((c) => c.name === name).map((c) => c.args);

afterEach(() => {
  cleanup();
  setTransport(null);
  window.history.replaceState(null, '', '/');
});

describe('probe detail view', { timeout: 30_000 }, () => {
  it('loads the next page only after a full page, near the end', async () => {
    const t = backend({
      get_question_detail: ({ offset }) => (offset === 0 ? Array.from({ length: 300 }, (_, i) => answer(i)) : [answer(300)]),
    });
    render(<DetailView projectId="p1" version={0} mode="page" onClose={() => undefined} />);
    await screen.findByText('最新 300 条');
    const box = screen.getByRole('list', { name: '探测明细' }).parentElement as HTMLElement;
    Object.defineProperty(box, 'scrollHeight', { value: 18_000, configurable: true });
    Object.defineProperty(box, 'clientHeight', { value: 400, configurable: true });
    box.scrollTop = 17_000;
    fireEvent.scroll(box);
    expect(callsOf(t, 'get_question_detail')).toHaveLength(1);
    box.scrollTop = 17_480;
    fireEvent.scroll(box);
    await screen.findByText('最新 301 条');
    expect(callsOf(t, 'get_question_detail')).toEqual([
      { projectId: 'p1', limit: 300, offset: 0 },
      { projectId: 'p1', limit: 300, offset: 300 },
    ]);
    fireEvent.scroll(box);
    expect(callsOf(t, 'get_question_detail')).toHaveLength(2);
  });

  it('shows a failed first page in place instead of an empty list', async () => {
    backend({
      get_question_detail: () => {
        throw '数据库暂时不可用';
      },
    });
    render(<DetailView projectId="p1" version={0} mode="page" onClose={() => undefined} />);
    expect((await screen.findByTestId('detail-load-error')).textContent).toBe('✗ 数据库暂时不可用');
  });

  it('shows an answer holding markup as text and highlights brand and competitor', async () => {
    backend({
      get_question_detail: () => [answer(1, { content: 'Acme 比 Bolt 好 <img src=x onerror=alert(1)> 艾克米', mentioned: true, rank: 1 })],
    });
    render(<DetailView projectId="p1" version={0} mode="page" onClose={() => undefined} />);
    fireEvent.click(await screen.findByText('问题 1'));
    const text = await screen.findByTestId('answer-text');
    await waitFor(() => expect(text.querySelectorAll('mark')).toHaveLength(3));
    expect(text.querySelector('img')).toBeNull();
    expect(text.textContent).toContain('<img src=x onerror=alert(1)>');
    expect([...text.querySelectorAll('mark')].map((m) => `${m.dataset.kind}:${m.textContent}`)).toEqual([
      'brand:Acme',
      'competitor:Bolt',
      'brand:艾克米',
    ]);
    expect(screen.getByTestId('mention-counts').textContent).toBe('品牌提及：Acme ×2Bolt ×1');
  });

  it('keeps a row unmarked when the correction fails, and sends an empty rank as null', async () => {
    let refuse = true;
    const t = backend({
      get_question_detail: () => [answer(1, { mentioned: true, rank: 2 })],
      set_manual_override: () => {
        if (refuse) throw '该回答尚未完成解析，无法保存人工修正';
        return null;
      },
    });
    render(<DetailView projectId="p1" version={0} mode="page" onClose={() => undefined} />);
    fireEvent.click(await screen.findByText('问题 1'));
    const form = await screen.findByTestId('manual-correction');
    fireEvent.change(within(form).getByLabelText('名次'), { target: { value: '' } });
    fireEvent.click(within(form).getByRole('button', { name: '保存修正' }));
    expect(await within(form).findByText('✗ 该回答尚未完成解析，无法保存人工修正')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '← 返回列表' }));
    expect(screen.queryByTestId('row-corrected')).toBeNull();

    refuse = false;
    fireEvent.click(screen.getByText('问题 1'));
    const again = await screen.findByTestId('manual-correction');
    fireEvent.change(within(again).getByLabelText('名次'), { target: { value: '' } });
    fireEvent.click(within(again).getByRole('button', { name: '保存修正' }));
    expect(await within(again).findByText('✓ 已记录')).toBeTruthy();
    expect(callsOf(t, 'set_manual_override')[1]).toEqual({ snapshotId: 's1', mentioned: true, rank: null, sentiment: 'neutral', note: '' });
    fireEvent.click(screen.getByRole('button', { name: '← 返回列表' }));
    expect(screen.getByTestId('row-corrected').textContent).toBe('已修正');
  });

  it('opens as a side panel on the negative answers and closes with Esc', async () => {
    backend({ get_question_detail: () => [answer(1, { sentiment: 'negative' }), answer(2), answer(3, { sentiment: 'negative' })] });
    let closed = 0;
    render(<DetailView projectId="p1" version={0} mode="panel" initialFilters={{ sentiment: 'negative' }} onClose={() => (closed += 1)} />);
    expect(await screen.findByText('最新 3 条，筛选出 2 条')).toBeTruthy();
    expect(screen.getAllByTestId('detail-row').map((r) => r.textContent?.slice(0, 4))).toEqual(['问题 1', '问题 3']);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(closed).toBe(1);
  });

  it('closes only the answer reader with Esc and with Back, and the list with the next Esc', async () => {
    backend({
      get_question_detail: () => [answer(1), answer(2)],
      get_metrics: () => {
        throw '指标暂不可用';
      },
      list_questions: () => [],
      count_pending_analysis: () => 0,
    });
    useProjects.setState({ projects: [{ id: 'p1', name: 'Acme', brandName: 'Acme' }], activeId: 'p1', loaded: true });
    window.history.replaceState(null, '', '/#/dashboard');
    render(<DashboardPage />);
    fireEvent.click(screen.getByRole('button', { name: '探测明细' }));
    await screen.findByText('最新 2 条');
    const openFirst = async () => {
      fireEvent.click((await screen.findAllByTestId('detail-row'))[0]);
      return screen.findByTestId('answer-reader');
    };

    await openFirst();
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('answer-reader')).toBeNull());
    expect(screen.getByText('最新 2 条')).toBeTruthy();
    expect(window.location.hash).toBe('#/dashboard?detail=page');

    await openFirst();
    window.history.back();
    await waitFor(() => expect(screen.queryByTestId('answer-reader')).toBeNull());
    expect(await screen.findByText('最新 2 条')).toBeTruthy();
    await waitFor(() => expect(window.location.hash).toBe('#/dashboard?detail=page'));

    // Its own back button goes to the list too; then Esc leaves the list.
    fireEvent.click(within(await openFirst()).getByRole('button', { name: '← 返回列表' }));
    await waitFor(() => expect(screen.queryByTestId('answer-reader')).toBeNull());
    expect(screen.getByText('最新 2 条')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('probe-detail')).toBeNull());
    await waitFor(() => expect(window.location.hash).toBe('#/dashboard'));
  });
});
