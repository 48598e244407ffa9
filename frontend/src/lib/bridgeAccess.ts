// The per-launch token and whether this tab may reach the bridge at all.

import type { Unlisten } from './bridgeTransport';

declare global {
  interface Window {
    __VELTORA_TOKEN__?: string;
  }
}

const TOKEN_KEY = 'veltora-token';

/** The per-launch token: URL fragment first (then hidden from the address bar), the desktop window's global, or this tab's copy. */
export function readToken(): string {
  let token = '';
  try {
    const hash = window.location.hash.replace(/^#/, '');
    const fromHash = hash.startsWith('token=') || hash.includes('&token=') ? new URLSearchParams(hash).get('token') : null;
    if (fromHash) {
      token = fromHash;
      // Only the token leaves the address; the page the address named stays.
      const rest = hash
        .split('&')
        .filter((part) => !part.startsWith('token='))
        .join('&');
      const url = window.location.pathname + window.location.search + (rest ? `#${rest}` : '');
      window.history.replaceState(window.history.state, '', url);
    } else if (window.__VELTORA_TOKEN__) {
      token = window.__VELTORA_TOKEN__;
    }
    if (token) sessionStorage.setItem(TOKEN_KEY, token);
    else token = sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    token = token || window.__VELTORA_TOKEN__ || '';
  }
  return token;
}

/** Whether this page runs in a plain browser tab rather than the desktop window (which has dialogs). */
export function isBrowserTab(): boolean {
  return !window.__VELTORA_TOKEN__;
}

/**
 * Whether the page may reach the bridge: "missing" when the tab has no token at all, "refused" once the
 * bridge turned the token away (a copied address, or a program that restarted with a new token).
 * Either way the page stops calling and shows how to open it properly.
 */
export type Access = 'ok' | 'missing' | 'refused';

let access: Access = 'ok';
const accessListeners = new Set<() => void>();

export function bridgeAccess(): Access {
  return access;
}

export function onAccessChange(cb: () => void): Unlisten {
  accessListeners.add(cb);
  return () => {
    accessListeners.delete(cb);
  };
}

export function loseAccess(to: Exclude<Access, 'ok'>): void {
  if (access !== 'ok') return;
  access = to;
  for (const cb of [...accessListeners]) cb();
}

/** A new transport starts with access restored (tests and a pasted token). */
export function restoreAccess(): void {
  access = 'ok';
}

/**
 * A tab that had no usable token takes one pasted into its address (a hash change, no reload): the
 * token is kept for the tab and the page starts afresh with it, live events included.
 */
export function watchPastedToken(restart: () => void = () => window.location.reload()): Unlisten {
  const onHash = () => {
    if (access === 'ok' || !/(^|[#&])token=/.test(window.location.hash)) return;
    if (readToken()) restart();
  };
  window.addEventListener('hashchange', onHash);
  return () => window.removeEventListener('hashchange', onHash);
}
