import { beforeEach, describe, expect, it } from 'vitest';
import { bridgeAccess, connectBridge, invoke, NO_ACCESS_TEXT, readToken, setTransport, watchPastedToken } from './bridge';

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

  it('leaves a page hash alone and takes the token after it', () => {
    window.history.replaceState(null, '', '/#/dashboard');
    expect(readToken()).toBe('');
    expect(window.location.hash).toBe('#/dashboard');
    window.history.replaceState(null, '', '/#/settings&token=t1');
    expect(readToken()).toBe('t1');
    expect(window.location.hash).toBe('#/settings');
  });
});

describe('a tab without a usable token', () => {
  beforeEach(() => {
    sessionStorage.clear();
    delete window.__VELTORA_TOKEN__;
    window.history.replaceState(null, '', '/');
    setTransport(null);
  });

  it('sends nothing when it has no token', async () => {
    const sent: string[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = ((url: string) => {
      sent.push(url);
      return Promise.reject(new Error('no network here'));
    }) as typeof fetch;
    try {
      expect(connectBridge()).toBe('missing');
      await expect(invoke('ping')).rejects.toMatchObject({ text: NO_ACCESS_TEXT, status: 0 });
      expect(sent).toEqual([]);
    } finally {
      globalThis.fetch = realFetch;
    }
  });

  it('stops calling after the bridge refuses the token once', async () => {
    sessionStorage.setItem('veltora-token', 'stale');
    const sent: string[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = ((url: string) => {
      sent.push(url);
      return Promise.resolve(new Response(JSON.stringify('forbidden'), { status: 403 }));
    }) as typeof fetch;
    try {
      expect(connectBridge()).toBe('ok');
      await expect(invoke('ping')).rejects.toMatchObject({ text: NO_ACCESS_TEXT, status: 403 });
      expect(bridgeAccess()).toBe('refused');
      await expect(invoke('list_projects')).rejects.toMatchObject({ text: NO_ACCESS_TEXT, status: 0 });
      expect(sent).toEqual(['/ipc/ping']);
    } finally {
      globalThis.fetch = realFetch;
    }
  });

  it('starts afresh once a token is pasted into the address, and ignores other hash changes', () => {
    expect(connectBridge()).toBe('missing');
    let restarts = 0;
    const stop = watchPastedToken(() => restarts++);
    try {
      window.history.replaceState(null, '', '/#/settings');
      window.dispatchEvent(new HashChangeEvent('hashchange'));
      expect(restarts).toBe(0);
      window.history.replaceState(null, '', '/#/settings&token=fresh');
      window.dispatchEvent(new HashChangeEvent('hashchange'));
      expect(restarts).toBe(1);
      expect(sessionStorage.getItem('veltora-token')).toBe('fresh');
      expect(window.location.hash).toBe('#/settings');
    } finally {
      stop();
    }
  });
});
