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
    const hash = new URLSearchParams(window.location.hash.replace(/^#/, ''));
    const fromHash = hash.get('token');
    if (fromHash) {
      token = fromHash;
      hash.delete('token');
      const rest = hash.toString();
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

/** Optional values the caller left empty travel as null, never as a missing key. */
export function normaliseArgs(args: Args | undefined): Args {
  const out: Args = {};
  if (!args) return out;
  for (const [key, value] of Object.entries(args)) out[key] = value === undefined ? null : value;
  return out;
}

async function errorBody(res: Response): Promise<string> {
  const text = await res.text();
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === 'string') return parsed;
  } catch {
    /* not JSON: use the raw text */
  }
  return text || `HTTP ${res.status}`;
}

export function httpTransport(token: string, base = ''): Transport {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let source: EventSource | null = null;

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
      let res: Response;
      try {
        res = await fetch(`${base}/ipc/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Veltora-Token': token },
          body: JSON.stringify(args),
        });
      } catch (e) {
        throw e instanceof Error ? e.message : String(e);
      }
      if (!res.ok) throw await errorBody(res);
      const text = await res.text();
      return text ? JSON.parse(text) : null;
    },
    listen(event, cb) {
      if (!source) source = new EventSource(`${base}/events?token=${encodeURIComponent(token)}`);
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

export function setTransport(t: Transport | null): void {
  transport = t;
}

function current(): Transport {
  if (!transport) transport = httpTransport(readToken());
  return transport;
}

/** Runs a named command; rejects with the backend's error text (a string). */
export async function invoke<T = unknown>(name: string, args?: Args): Promise<T> {
  return (await current().invoke(name, normaliseArgs(args))) as T;
}

export function listen<T = unknown>(event: string, cb: (payload: T) => void): Unlisten {
  return current().listen(event, cb as (payload: unknown) => void);
}

/** The text of a rejected call, for "✗ " messages. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** A user cancellation (probe, resume, automation run, generation) is never shown as a failure. */
export function isCancelled(e: unknown): boolean {
  return errorText(e).includes('已取消');
}
