// The wire: named commands over POST /ipc/<name> and events over one EventSource.

import { BridgeError, NO_ACCESS_TEXT, errorBody, unreachable } from './bridgeErrors';

export type Unlisten = () => void;
export type Args = Record<string, unknown>;

export interface Transport {
  invoke(name: string, args: Args): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
}

/** Optional values the caller left empty travel as null, never as a missing key. */
export function normaliseArgs(args: Args | undefined): Args {
  const out: Args = {};
  if (!args) return out;
  for (const [key, value] of Object.entries(args)) out[key] = value === undefined ? null : value;
  return out;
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
