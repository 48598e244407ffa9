import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { usePageRequest } from '../../stores/pageRequest';
import { useProjects } from '../../stores/project';
import { SourcesPage } from './SourcesPage';

function backend(handlers: Record<string, Handler>) {
  const t = createTestTransport({
    get_citation_registry: () => ({ empty: true, items: [] }),
    get_source_authority: () => null,
    list_calibration: () => [],
    list_traffic_imports: () => [],
    get_bt_panel_config: () => ({ url: 'http://10.0.0.5:8888', hasKey: true, insecure: false }),
    ...handlers,
  });
  setTransport(t);
  return t;
}

const callsOf = (t: ReturnType<typeof backend>, name: string) => t.calls.filter((c) => c.name === name).map((c) => c.args);

beforeEach(() => {
  localStorage.clear();
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
  usePageRequest.setState({ pendingPage: null, pendingSourceTab: null, startCalibration: false });
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('sources page', () => {
  it('asks for a project on every tab but calibration', async () => {
    backend({});
    useProjects.setState({ projects: [], activeId: '' });
    render(<SourcesPage />);
    screen.getByText('请先选择项目');
    fireEvent.click(screen.getByRole('tab', { name: '口径校准' }));
    await screen.findByText('还没有抽检记录——5 分钟的抽检，让口径一致性变成你自己的数据。');
    expect(screen.queryByText('请先选择项目')).toBeNull();
  });

  it('opens the requested tab and the calibration dialog at once', async () => {
    backend({ get_calibration_questions: () => ({ questions: [{ id: 'q1', question: '咖啡机哪家好？' }] }) });
    usePageRequest.getState().requestPage('source', { sourceTab: 'topcited', startCalibration: true });
    render(<SourcesPage />);
    await screen.findByText('第 1 步 / 3 · 选择平台并复制问题');
    expect(screen.getByRole('tab', { name: '口径校准' }).getAttribute('aria-selected')).toBe('true');
    await screen.findByText('咖啡机哪家好？');
  });

  it('shows a failed registry as a failure with a retry, never as no citations, and keeps rows it had', async () => {
    const item = (url: string) => ({ url, domain: 'a.cn', category: '其他', owner: 'third', count: 1, providers: [], brandHits: {} });
    let registry: Handler = () => {
      throw 'db locked';
    };
    const t = backend({
      get_citation_registry: (a) => registry(a),
      get_source_authority: () => {
        throw 'authority unreadable';
      },
    });
    render(<SourcesPage />);
    await screen.findByText('✗ db locked');
    expect(await screen.findByText('✗ 权威度读取失败：authority unreadable')).toBeTruthy();
    expect(screen.queryByText('还没有引用数据——探测完成后这里会自动汇总 AI 引用过的全部链接')).toBeNull();
    registry = () => ({ items: [item('https://a.cn/one')], totalUrls: 1 });
    fireEvent.click(within(screen.getByText('✗ db locked').parentElement!).getByRole('button', { name: '重试' }));
    await screen.findByText('https://a.cn/one');
    expect(screen.queryByText('✗ db locked')).toBeNull();
    registry = () => {
      throw 'db locked again';
    };
    fireEvent.click(screen.getByRole('button', { name: '刷新' }));
    await screen.findByText('✗ db locked again');
    expect(screen.getByText('https://a.cn/one')).toBeTruthy();
    expect(callsOf(t, 'get_source_authority').length).toBeGreaterThanOrEqual(2);
  });

  it('sends whole seconds for a time window', async () => {
    const t = backend({});
    render(<SourcesPage />);
    await screen.findByText('还没有引用数据——探测完成后这里会自动汇总 AI 引用过的全部链接');
    expect(callsOf(t, 'get_citation_registry')[0]).toEqual({ projectId: 'p1', sinceTs: null });
    fireEvent.change(screen.getByLabelText('时间范围'), { target: { value: '7d' } });
    await waitFor(() => expect(callsOf(t, 'get_citation_registry')).toHaveLength(2));
    const since = callsOf(t, 'get_citation_registry')[1].sinceTs as number;
    expect(Number.isInteger(since)).toBe(true);
    expect(Math.abs(since - (Date.now() / 1000 - 604_800))).toBeLessThan(5);
  });

  it('keeps the latest window when an earlier answer arrives late', async () => {
    let releaseAllTime: (v: unknown) => void = () => {};
    const item = (url: string) => ({ url, domain: 'a.cn', category: '其他', owner: 'third', count: 1, providers: [], brandHits: {} });
    backend({
      get_citation_registry: ({ sinceTs }) =>
        sinceTs === null ? new Promise((resolve) => (releaseAllTime = resolve)) : { items: [item('https://a.cn/week')], totalUrls: 1 },
    });
    render(<SourcesPage />);
    fireEvent.change(screen.getByLabelText('时间范围'), { target: { value: '7d' } });
    await screen.findByText('https://a.cn/week');
    releaseAllTime({ items: [item('https://a.cn/all-time')], totalUrls: 1 });
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByText('https://a.cn/all-time')).toBeNull();
    expect(screen.getByText('https://a.cn/week')).toBeTruthy();
  });

  it('submits every question once one answer counts', async () => {
    const t = backend({
      get_calibration_questions: () => ({ questions: [{ id: 'q1', question: '一' }, { id: 'q2', question: '二' }] }),
      submit_calibration: () => ({
        questionCount: 1,
        agreeCount: 1,
        agreementPct: 100,
        details: [
          { question: '一', apiMentioned: null, manualMentioned: null, agree: null },
          { question: '二', apiMentioned: true, manualMentioned: true, agree: true },
        ],
      }),
    });
    render(<SourcesPage />);
    fireEvent.click(screen.getByRole('tab', { name: '口径校准' }));
    fireEvent.click(await screen.findByRole('button', { name: '开始校准' }));
    // The step is enabled only once the drawn questions have arrived.
    const next = await screen.findByRole('button', { name: '下一步：开始提问' });
    await waitFor(() => expect((next as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(next);
    const boxes = await screen.findAllByPlaceholderText('粘贴该题在手机/浏览器里得到的回答…');
    const submit = () => screen.getByRole('button', { name: /^提交抽检/ });
    fireEvent.change(boxes[0], { target: { value: ' 没提到 ' } });
    expect(submit().textContent).toBe('提交抽检（已答 0/2）');
    expect((submit() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(boxes[1], { target: { value: '提到了 Brew' } });
    expect(submit().textContent).toBe('提交抽检（已答 1/2）');
    fireEvent.click(submit());
    await screen.findByText('口径一致性（100%）');
    expect(callsOf(t, 'submit_calibration')[0]).toEqual({
      projectId: 'p1',
      provider: 'ark',
      entries: [
        { questionId: 'q1', question: '一', answer: ' 没提到 ' },
        { questionId: 'q2', question: '二', answer: '提到了 Brew' },
      ],
    });
    const rows = screen.getAllByRole('row');
    expect(within(rows[1]).getByText('无对照')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '完成' }));
    await screen.findByText('✓ 抽检完成，口径卡已更新');
  });

  it('keeps the panel key write-only: never shown, blank sends ""', async () => {
    const t = backend({ save_bt_panel_config: () => ({ saved: true, hasKey: true }) });
    render(<SourcesPage />);
    fireEvent.click(screen.getByRole('tab', { name: '流量分析' }));
    await screen.findByText('API 密钥已保存（输入新值可覆盖）');
    const address = screen.getByPlaceholderText('https://1.2.3.4:8888') as HTMLInputElement;
    await waitFor(() => expect(address.value).toBe('http://10.0.0.5:8888'));
    const key = document.querySelector('input[type="password"]') as HTMLInputElement;
    expect(key.value).toBe('');
    fireEvent.change(address, { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await screen.findByText('✗ 请填写面板地址（含端口，如 https://1.2.3.4:8888）');
    expect(callsOf(t, 'save_bt_panel_config')).toHaveLength(0);
    fireEvent.change(address, { target: { value: 'http://10.0.0.5:8888' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await screen.findByText('✓ 配置已保存（密钥加密存本机）');
    expect(callsOf(t, 'save_bt_panel_config')[0]).toEqual({ url: 'http://10.0.0.5:8888', key: '', insecure: false });
  });
});
