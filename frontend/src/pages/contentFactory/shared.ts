import { api, type FileDialogOptions } from '../../api/general';
import { isBrowserTab } from '../../lib/bridge';
import { reportsPath, stampedFileName } from '../../lib/savedFiles';

export const field = 'w-full rounded-md border border-input bg-background px-2.5 py-1.5 text-sm';

/** The chosen path of an open dialog (the desktop dialog may answer with a list). */
export async function pickOpenPath(title: string, filters?: { name: string; extensions: string[] }[]): Promise<string | null> {
  const chosen = await api.openFileDialog({ title, filters });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return path || null;
}

/**
 * Where an export goes: the desktop asks with its save dialog (offering only the file's type); a
 * browser tab writes into reports/ and downloads the file afterwards (`offerFile`), under a name with
 * the UTC time `stampAt` when one is given.
 */
export async function pickSavePath(
  defaultPath: string,
  filters: FileDialogOptions['filters'],
  stampAt?: Date,
): Promise<string | null> {
  if (isBrowserTab()) return reportsPath(stampAt ? stampedFileName(defaultPath, stampAt) : defaultPath);
  return (await api.saveFileDialog({ defaultPath, filters })) || null;
}
