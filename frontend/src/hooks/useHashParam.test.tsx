import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useHashParam } from './useHashParam';

afterEach(() => window.history.replaceState(null, '', '/'));

describe('a page setting in the address', () => {
  it('pushes an entry Back undoes, and closing through the hook goes back instead of adding one', async () => {
    window.history.replaceState(null, '', '/#/dashboard');
    const { result } = renderHook(() => useHashParam('detail'));
    expect(result.current[0]).toBe('');
    act(() => result.current[1]('page', 'push'));
    expect(window.location.hash).toBe('#/dashboard?detail=page');
    expect(result.current[0]).toBe('page');
    const length = window.history.length;
    await act(async () => {
      result.current[1]('', 'back');
      await new Promise((done) => window.addEventListener('popstate', done, { once: true }));
    });
    expect(window.location.hash).toBe('#/dashboard');
    expect(result.current[0]).toBe('');
    expect(window.history.length).toBe(length);
  });

  it('rewrites the address in place for a replace, and for a close with nothing to go back to', () => {
    window.history.replaceState(null, '', '/#/dashboard?detail=page');
    const { result } = renderHook(() => useHashParam('detail'));
    expect(result.current[0]).toBe('page');
    act(() => result.current[1]('', 'back'));
    expect(window.location.hash).toBe('#/dashboard');
    act(() => result.current[1]('panel', 'replace'));
    expect(window.location.hash).toBe('#/dashboard?detail=panel');
  });
});
