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
 * Hands a file the program wrote to the user: a browser tab downloads it; the desktop window shows it in
 * its folder when `reveal` is set (the user chose the place, or the page says where it is).
 */
export async function offerFile(path: string, reveal: boolean): Promise<void> {
  if (isBrowserTab()) await downloadFile(path);
  else if (reveal) api.revealItemInDir(path).catch(() => undefined);
}
