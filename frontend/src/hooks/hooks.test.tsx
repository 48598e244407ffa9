import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBusyTask } from './useBusyTask';
import { useFlash } from './useFlash';
import { useRead } from './useRead';

afterEach(() => vi.useRealTimers());

describe('useFlash', () => {
  it('clears a success after its time, keeps failures and notes, and restarts the wait for a newer success', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useFlash(1000));
    act(() => result.current[1]('✓ 已保存'));
    act(() => vi.advanceTimersByTime(600));
    act(() => result.current[1]('✓ 已再次保存'));
    act(() => vi.advanceTimersByTime(600));
    expect(result.current[0]).toBe('✓ 已再次保存');
    act(() => vi.advanceTimersByTime(400));
    expect(result.current[0]).toBe('');
    for (const msg of ['✗ 网络错误', '分组已存在', '⚠ 部分平台失败']) {
      act(() => result.current[1](msg));
      act(() => vi.advanceTimersByTime(5000));
      expect(result.current[0]).toBe(msg);
    }
  });

  it('drops a failure when a later action succeeds, and keeps what is not a failure', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useFlash(1000));
    const succeeded = (text?: string) => act(() => result.current[2](text));
    act(() => result.current[1]('✗ 问题过长（最多 500 个字符）'));
    succeeded();
    expect(result.current[0]).toBe('');
    for (const msg of ['⚠ 部分平台失败', '分组已存在']) {
      act(() => result.current[1](msg));
      succeeded();
      expect(result.current[0]).toBe(msg);
    }
    act(() => result.current[1]('✗ 网络错误'));
    succeeded('✓ 已保存');
    expect(result.current[0]).toBe('✓ 已保存');
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current[0]).toBe('');
  });
});

describe('useBusyTask', () => {
  it('is busy under the task name while it runs and reports the outcome, a failure after its lead', async () => {
    const reports: string[] = [];
    const { result } = renderHook(() => useBusyTask<'save' | 'copy'>((m) => reports.push(m)));
    let finish: (text: string) => void = () => undefined;
    let running: Promise<boolean> = Promise.resolve(false);
    act(() => {
      running = result.current.run('save', () => new Promise<string>((r) => (finish = r)));
    });
    expect(result.current.busy).toBe('save');
    await act(async () => {
      finish('✓ 已保存');
      expect(await running).toBe(true);
    });
    expect(result.current.busy).toBe('');
    await act(async () => {
      const ok = await result.current.run(
        'copy',
        async () => {
          throw new Error('clipboard unavailable');
        },
        '复制失败：',
      );
      expect(ok).toBe(false);
    });
    expect(result.current.busy).toBe('');
    expect(reports).toEqual(['✓ 已保存', '✗ 复制失败：clipboard unavailable']);
  });
});

describe('useRead', () => {
  it('keeps the last answer beside a failure, and drops it for another subject', async () => {
    let answer: () => Promise<string[]> = async () => ['甲'];
    const { result, rerender } = renderHook(({ subject, version }) => useRead(() => answer(), subject, version), {
      initialProps: { subject: 'p1', version: 0 },
    });
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.data).toEqual(['甲']));
    answer = async () => {
      throw '数据库暂时不可用';
    };
    rerender({ subject: 'p1', version: 1 });
    await waitFor(() => expect(result.current.error).toBe('数据库暂时不可用'));
    expect(result.current.data).toEqual(['甲']);
    expect(result.current.loading).toBe(false);
    answer = async () => ['乙'];
    await act(() => result.current.reload());
    expect(result.current).toMatchObject({ data: ['乙'], error: '' });
    answer = () => new Promise(() => undefined);
    rerender({ subject: 'p2', version: 1 });
    expect(result.current).toMatchObject({ data: null, error: '', loading: true });
  });

  it('drops the late answer of an earlier read', async () => {
    const pending: ((v: string) => void)[] = [];
    const { result } = renderHook(() => useRead(() => new Promise<string>((r) => pending.push(r)), 'p1'));
    await waitFor(() => expect(pending).toHaveLength(1));
    act(() => void result.current.reload());
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1]('新'));
    await act(async () => pending[0]('旧'));
    expect(result.current.data).toBe('新');
  });

  it('reads nothing without a loader', () => {
    const { result } = renderHook(() => useRead<string>(null, ''));
    expect(result.current).toMatchObject({ data: null, error: '', loading: false });
  });
});
