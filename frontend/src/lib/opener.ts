import { api } from '../api/general';
import { safeHttpUrl } from './links';

/** Opens an http(s) address in the default browser; in a plain browser tab the tab's own window.open serves. */
export function openExternal(url: string): void {
  const href = safeHttpUrl(url);
  if (!href) return;
  api.openUrl(href).catch(() => {
    window.open(href, '_blank', 'noopener,noreferrer');
  });
}
