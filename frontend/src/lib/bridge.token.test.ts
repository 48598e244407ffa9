import { beforeEach, describe, expect, it } from 'vitest';
import { readToken } from './bridge';

describe('readToken', () => {
  beforeEach(() => {
    sessionStorage.clear();
    delete window.__VELTORA_TOKEN__;
    window.history.replaceState(null, '', '/');
  });

  it('takes the fragment, hides it from the address bar and keeps it for a reload', () => {
    window.history.replaceState(null, '', '/?x=1#token=abc123');
    expect(readToken()).toBe('abc123');
    expect(window.location.hash).toBe('');
    expect(window.location.search).toBe('?x=1');
    expect(readToken()).toBe('abc123');
  });

  it('keeps other fragment parts', () => {
    window.history.replaceState(null, '', '/#token=abc&tab=2');
    expect(readToken()).toBe('abc');
    expect(window.location.hash).toBe('#tab=2');
  });

  it('uses the desktop window\'s global when the fragment has none, and the fragment wins over it', () => {
    window.__VELTORA_TOKEN__ = 'from-window';
    expect(readToken()).toBe('from-window');
    window.history.replaceState(null, '', '/#token=from-url');
    expect(readToken()).toBe('from-url');
  });

  it('is empty without any source', () => {
    expect(readToken()).toBe('');
  });
});
