import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useFlash } from './useFlash';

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
});
