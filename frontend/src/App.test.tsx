import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { ExternalLink } from './components/ExternalLink';
import { MessageDialog } from './components/MessageDialog';
import { setTransport } from './lib/bridge';
import { createTestTransport, type Handler } from './lib/testTransport';
import { useProjects } from './stores/project';

function backend(extra: Record<string, Handler> = {}) {
  const t = createTestTransport({
    list_projects: () => [
      { id: 'p1', name: '咖啡机', brandName: 'Brew' },
      { id: 'p2', name: '<b>粗体</b>', brandName: 'X' },
    ],
    'plugin:app|version': () => '0.1.52',
    get_eula_accepted: () => 1767225600,
    accept_eula: () => null,
    get_update_config: () => ({ auto_check_on_startup: false, last_check_time: null, skip_version: null }),
    get_automation_activity: () => [],
    ...extra,
  });
  setTransport(t);
  return t;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('shell', () => {
  it('shows the product, the projects as text, the eight pages in order and the version', async () => {
    backend();
    render(<App />);
    expect(screen.getByText('Veltora')).toBeTruthy();
    const nav = screen.getByRole('navigation', { name: '页面' });
    const labels = within(nav)
      .getAllByRole('button')
      .filter((b) => b.dataset.page)
      .map((b) => b.textContent);
    expect(labels).toEqual(['首页', '看板', '项目', '优化', '信源', '自动化', '内容体检', '设置']);
    await screen.findByRole('option', { name: '<b>粗体</b>' });
    expect(document.querySelector('b')).toBeNull();
    await screen.findByText(/^v0\.1\.52 · \d{12}$/);
  });

  it('falls back to the diagnostics version when the shell does not answer the version query', async () => {
    backend({ 'plugin:app|version': () => { throw 'no'; }, get_diag_info: () => ({ version: '0.1.52', dataDir: '', logPath: '' }) });
    render(<App />);
    await screen.findByText(/^v0\.1\.52 · /);
  });

  it('says why the project list could not be read, and loads it on a retry', async () => {
    useProjects.setState({ projects: [], activeId: '', loaded: false, error: '' });
    let fail = true;
    const t = backend({
      list_projects: () => {
        if (fail) throw 'db down';
        return [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }];
      },
    });
    render(<App />);
    const failure = await screen.findByText('✗ 项目列表加载失败：db down');
    expect(screen.getByRole('option', { name: '项目列表未载入' })).toBeTruthy();
    fail = false;
    fireEvent.click(within(failure.parentElement!).getByRole('button', { name: '重试' }));
    await screen.findByRole('option', { name: '咖啡机' });
    expect(screen.queryByText(/项目列表加载失败/)).toBeNull();
    expect(t.calls.filter((c) => c.name === 'list_projects')).toHaveLength(2);
  });

  it('opens a page from the menu', async () => {
    backend();
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: /设置/ }));
    expect(await screen.findByRole('heading', { name: /设置/, level: 1 })).toBeTruthy();
  });
});

describe('first-run agreement', () => {
  it('blocks until accepted; the button waits for the tick and a failing accept still closes it', async () => {
    const t = backend({ get_eula_accepted: () => null, accept_eula: () => { throw '写入失败'; } });
    render(<App />);
    await screen.findByText('首次使用前，请阅读并同意以下协议');
    expect(screen.queryByRole('button', { name: '关闭' })).toBeNull();
    const accept = screen.getByRole('button', { name: '同意并进入' }) as HTMLButtonElement;
    expect(accept.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('我已阅读并同意《用户协议》与《隐私声明》'));
    expect(accept.disabled).toBe(false);
    fireEvent.click(accept);
    await waitFor(() => expect(screen.queryByText('首次使用前，请阅读并同意以下协议')).toBeNull());
    expect(t.calls.filter((c) => c.name === 'accept_eula')).toHaveLength(1);
  });

  it.each([
    ['accepted earlier', () => 1767225600],
    ['the question fails', () => { throw 'Command get_eula_accepted not found'; }],
  ])('is not shown when %s', async (_n, handler) => {
    const t = backend({ get_eula_accepted: handler });
    render(<App />);
    await waitFor(() => expect(t.calls.some((c) => c.name === 'get_eula_accepted')).toBe(true));
    await act(async () => undefined);
    expect(screen.queryByText('首次使用前，请阅读并同意以下协议')).toBeNull();
  });
});

describe('untrusted text', () => {
  it.each([
    ['https://example.com/a', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
  ])('%s becomes a link: %s', (url, isLink) => {
    backend();
    render(<ExternalLink url={url} />);
    expect(screen.queryByRole('link') !== null).toBe(isLink);
    expect(screen.getByText(url)).toBeTruthy();
  });
});

describe('message dialog', () => {
  it('closes a success message after 4 seconds and keeps the others', () => {
    vi.useFakeTimers();
    try {
      const onClose = vi.fn();
      const { rerender } = render(<MessageDialog message="✓ 已保存" onClose={onClose} />);
      expect(screen.getByText('操作成功')).toBeTruthy();
      expect(screen.getByText('已保存')).toBeTruthy();
      act(() => vi.advanceTimersByTime(4000));
      expect(onClose).toHaveBeenCalledTimes(1);
      rerender(<MessageDialog message="✗ 保存失败" onClose={onClose} />);
      act(() => vi.advanceTimersByTime(60_000));
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(screen.getByText('操作未成功')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
