// The transport this page uses, made on first use from the token.

import { bridgeAccess, loseAccess, readToken, restoreAccess, type Access } from './bridgeAccess';
import { BridgeError, NO_ACCESS_TEXT } from './bridgeErrors';
import { httpTransport, type Transport } from './bridgeTransport';

let transport: Transport | null = null;
let token = '';

export function setTransport(t: Transport | null): void {
  transport = t;
  restoreAccess();
}

/** A tab without a token: nothing is sent, every call fails with the same text. */
const closedTransport: Transport = {
  invoke: () => Promise.reject(new BridgeError(NO_ACCESS_TEXT)),
  listen: () => () => undefined,
};

export function currentTransport(): Transport {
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

/** The token the current transport uses ("" before the first call or in a tab without one). */
export function sessionToken(): string {
  return token;
}

/** Checks the token before anything renders, so a tab without one goes straight to its screen. */
export function connectBridge(): Access {
  currentTransport();
  return bridgeAccess();
}
