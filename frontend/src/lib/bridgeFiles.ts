// Files between a browser tab and the program: uploads into imports/, downloads from reports/ and
// imports/, and texts the page already holds.

import { bridgeAccess, loseAccess } from './bridgeAccess';
import { BridgeError, NO_ACCESS_TEXT, errorBody, unreachable } from './bridgeErrors';
import { currentTransport, sessionToken } from './bridgeSession';

async function checked(res: Response): Promise<Response> {
  if (res.status === 403) loseAccess('refused');
  if (!res.ok) throw await errorBody(res);
  return res;
}

/** Uploads a file chosen or dropped in a browser tab; answers the path where the program stored it. */
export async function uploadFile(file: File): Promise<string> {
  currentTransport();
  if (bridgeAccess() !== 'ok') throw new BridgeError(NO_ACCESS_TEXT);
  let res: Response;
  try {
    res = await fetch('/files', {
      method: 'POST',
      headers: {
        'Content-Type': 'application/octet-stream',
        'X-Veltora-Token': sessionToken(),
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
  currentTransport();
  if (bridgeAccess() !== 'ok') throw new BridgeError(NO_ACCESS_TEXT);
  let res: Response;
  try {
    res = await fetch(`/files?path=${encodeURIComponent(path)}`, { headers: { 'X-Veltora-Token': sessionToken() } });
  } catch (e) {
    throw unreachable(e);
  }
  saveBlob(await (await checked(res)).blob(), path.split(/[\\/]/).pop() || 'download');
}
