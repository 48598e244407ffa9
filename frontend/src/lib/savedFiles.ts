import { api } from '../api/general';
import { downloadFile, isBrowserTab } from './bridge';

/**
 * Where a generated file goes when nobody picks a place (a browser tab has no save dialog): the file
 * name in `reports/` of the data folder, the folder the bridge serves downloads from.
 */
export async function reportsPath(fileName: string): Promise<string> {
  const dir = await api.reportsFolder();
  return `${dir.replace(/\/+$/, '')}/${fileName}`;
}

/**
 * `name` with the UTC time "-YYYYMMDD-HHMMSS" put before its extension, as the program names the files
 * it generates into `reports/`, so one export never replaces the last.
 */
export function stampedFileName(name: string, at: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  const stamp =
    `${at.getUTCFullYear()}${two(at.getUTCMonth() + 1)}${two(at.getUTCDate())}-` +
    `${two(at.getUTCHours())}${two(at.getUTCMinutes())}${two(at.getUTCSeconds())}`;
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)}-${stamp}${name.slice(dot)}` : `${name}-${stamp}`;
}

/**
 * Hands a file the program wrote to the user: a browser tab downloads it; the desktop window shows it in
 * its folder when `reveal` is set (the user chose the place, or the page says where it is).
 */
export async function offerFile(path: string, reveal: boolean): Promise<void> {
  if (isBrowserTab()) await downloadFile(path);
  else if (reveal) api.revealItemInDir(path).catch(() => undefined);
}
