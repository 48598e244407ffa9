// How a failed call reaches the page: one BridgeError with the status, the user's text and whether
// it was a cancellation.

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

export async function errorBody(res: Response): Promise<BridgeError> {
  const text = await res.text();
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === 'string') return new BridgeError(parsed, res.status);
  } catch {
    /* not JSON: use the raw text */
  }
  return new BridgeError(text || `HTTP ${res.status}`, res.status);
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
