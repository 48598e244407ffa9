// The one way to the backend: named commands and events (bridgeTransport), the token and the tab's
// access (bridgeAccess), failures (bridgeErrors) and files (bridgeFiles). Pages import from here.

import { bridgeError } from './bridgeErrors';
import { normaliseArgs, type Args, type Unlisten } from './bridgeTransport';
import { currentTransport } from './bridgeSession';

export { bridgeAccess, isBrowserTab, onAccessChange, readToken, watchPastedToken, type Access } from './bridgeAccess';
export {
  BridgeError,
  NO_ACCESS_TEXT,
  UNREACHABLE_TEXT,
  bridgeError,
  errorText,
  isCancelled,
  unreachable,
} from './bridgeErrors';
export { downloadFile, downloadText, uploadFile } from './bridgeFiles';
export { connectBridge, setTransport } from './bridgeSession';
export { httpTransport, normaliseArgs, type Args, type Transport, type Unlisten } from './bridgeTransport';

/** Runs a named command; rejects with a BridgeError. */
export async function invoke<T = unknown>(name: string, args?: Args): Promise<T> {
  try {
    return (await currentTransport().invoke(name, normaliseArgs(args))) as T;
  } catch (e) {
    throw bridgeError(e);
  }
}

export function listen<T = unknown>(event: string, cb: (payload: T) => void): Unlisten {
  return currentTransport().listen(event, cb as (payload: unknown) => void);
}
