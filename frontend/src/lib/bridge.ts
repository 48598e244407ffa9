// The one way to the backend: named commands over POST /ipc/<name> and events over one EventSource.

export type Unlisten = () => void;
export type Args = Record<string, unknown>;

export interface Transport {
  invoke(name: string, args: Args): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
}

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

function loseAccess(to: Exclude<Access, 'ok'>): void {
  if (access !== 'ok') return;
  access = to;
  for (const cb of [...accessListeners]) cb();
}

export const NO_ACCESS_TEXT = '此标签页无法连接 Veltora：请打开 veltora 启动时输出的地址';

/**
 * Every failed call rejects with this: the HTTP status (0 when no answer came), the backend's text as
 * the user sees it, and whether it was a user's cancellation (its text says "已取消").
 */
export class BridgeError extends Error {
  readonly status: number;
  readonly text: string;
  readonly cancelled: boolean;

  constructor(text: string, status = 0) {
    super(text);
    this.name = 'BridgeError';
    this.status = status;
    this.text = text;
    this.cancelled = text.includes('已取消');
  }
}

/** What a transport rejected with, as a BridgeError (test transports throw the backend's text). */
export function bridgeError(e: unknown): BridgeError {
  if (e instanceof BridgeError) return e;
  if (typeof e === 'string') return new BridgeError(e);
  return new BridgeError(e instanceof Error ? e.message : String(e));
}

export const UNREACHABLE_TEXT = '无法连接 Veltora：程序可能已停止运行，请重新打开 Veltora 后重试';

/**
 * A request that got no answer at all (the program stopped, or its port is gone): the browser's own
 * words ("Failed to fetch") mean nothing to the user, so they follow in brackets.
 */
export function unreachable(e: unknown): BridgeError {
  const raw = e instanceof Error ? e.message : String(e);
  return new BridgeError(raw ? `${UNREACHABLE_TEXT}（${raw}）` : UNREACHABLE_TEXT);
}

/** Optional values the caller left empty travel as null, never as a missing key. */
export function normaliseArgs(args: Args | undefined): Args {
  const out: Args = {};
  if (!args) return out;
  for (const [key, value] of Object.entries(args)) out[key] = value === undefined ? null : value;
  return out;
}

async function errorBody(res: Response): Promise<BridgeError> {
  const text = await res.text();
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === 'string') return new BridgeError(parsed, res.status);
  } catch {
    /* not JSON: use the raw text */
  }
  return new BridgeError(text || `HTTP ${res.status}`, res.status);
}

/** Commands and events over HTTP; `onRefused` hears of the first 403, after which nothing more is sent. */
export function httpTransport(token: string, base = '', onRefused?: () => void): Transport {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let source: EventSource | null = null;
  let refused = false;

  function refuse() {
    if (refused) return;
    refused = true;
    source?.close();
    onRefused?.();
  }

  function attach(event: string) {
    source?.addEventListener(event, (e) => {
      let payload: unknown;
      try {
        payload = JSON.parse((e as MessageEvent<string>).data);
      } catch {
        return;
      }
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    });
  }

  return {
    async invoke(name, args) {
      if (refused) throw new BridgeError(NO_ACCESS_TEXT);
      let res: Response;
      try {
        res = await fetch(`${base}/ipc/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Veltora-Token': token },
          body: JSON.stringify(args),
        });
      } catch (e) {
        throw unreachable(e);
      }
      if (res.status === 403 && onRefused) {
        refuse();
        throw new BridgeError(NO_ACCESS_TEXT, 403);
      }
      if (!res.ok) throw await errorBody(res);
      const text = await res.text();
      return text ? JSON.parse(text) : null;
    },
    listen(event, cb) {
      if (!source && !refused) {
        source = new EventSource(`${base}/events?token=${encodeURIComponent(token)}`);
        // A refused stream keeps retrying; ask once whether the token still works, and stop if not.
        source.onerror = () => {
          if (onRefused && !refused) {
            fetch(`${base}/ipc/ping`, { method: 'POST', headers: { 'X-Veltora-Token': token } }).then(
              (r) => r.status === 403 && refuse(),
              () => undefined,
            );
          }
        };
      }
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
        attach(event);
      }
      set.add(cb);
      return () => {
        listeners.get(event)?.delete(cb);
      };
    },
  };
}

let transport: Transport | null = null;
let token = '';

export function setTransport(t: Transport | null): void {
  transport = t;
  access = 'ok';
}

/** A tab without a token: nothing is sent, every call fails with the same text. */
const closedTransport: Transport = {
  invoke: () => Promise.reject(new BridgeError(NO_ACCESS_TEXT)),
  listen: () => () => undefined,
};

function current(): Transport {
  if (!transport) {
    token = readToken();
    if (token) {
      transport = httpTransport(token, '', () => loseAccess('refused'));
    } else {
      transport = closedTransport;
      loseAccess('missing');
    }
  }
  return transport;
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

/** Checks the token before anything renders, so a tab without one goes straight to its screen. */
export function connectBridge(): Access {
  current();
  return access;
}

async function checked(res: Response): Promise<Response> {
  if (res.status === 403) loseAccess('refused');
  if (!res.ok) throw await errorBody(res);
  return res;
}

/** Uploads a file chosen or dropped in a browser tab; answers the path where the program stored it. */
export async function uploadFile(file: File): Promise<string> {
  current();
  if (access !== 'ok') throw new BridgeError(NO_ACCESS_TEXT);
  let res: Response;
  try {
    res = await fetch('/files', {
      method: 'POST',
      headers: {
        'Content-Type': 'application/octet-stream',
        'X-Veltora-Token': token,
        'X-Veltora-File-Name': encodeURIComponent(file.name),
      },
      body: file,
    });
  } catch (e) {
    throw unreachable(e);
  }
  return (await (await checked(res)).json()) as string;
}

function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name || 'download';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** Hands a short text the page already holds to the browser as a download. */
export function downloadText(name: string, text: string, type = 'text/plain;charset=utf-8'): void {
  saveBlob(new Blob([text], { type }), name);
}

/** Fetches a generated file (reports/ or imports/) and hands it to the browser as a download. */
export async function downloadFile(path: string): Promise<void> {
  current();
  if (access !== 'ok') throw new BridgeError(NO_ACCESS_TEXT);
  let res: Response;
  try {
    res = await fetch(`/files?path=${encodeURIComponent(path)}`, { headers: { 'X-Veltora-Token': token } });
  } catch (e) {
    throw unreachable(e);
  }
  saveBlob(await (await checked(res)).blob(), path.split(/[\\/]/).pop() || 'download');
}

/** Runs a named command; rejects with a BridgeError. */
export async function invoke<T = unknown>(name: string, args?: Args): Promise<T> {
  try {
    return (await current().invoke(name, normaliseArgs(args))) as T;
  } catch (e) {
    throw bridgeError(e);
  }
}

export function listen<T = unknown>(event: string, cb: (payload: T) => void): Unlisten {
  return current().listen(event, cb as (payload: unknown) => void);
}

/** The text of a rejected call, for "✗ " messages. */
export function errorText(e: unknown): string {
  if (e instanceof BridgeError) return e.text;
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** A user cancellation (probe, resume, automation run, generation) is never shown as a failure. */
export function isCancelled(e: unknown): boolean {
  return e instanceof BridgeError && e.cancelled;
}
