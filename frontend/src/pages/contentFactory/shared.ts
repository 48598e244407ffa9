import { api } from '../../api/general';

export const field = 'w-full rounded-md border border-input bg-background px-2.5 py-1.5 text-sm';

/** The chosen path of an open dialog (the desktop dialog may answer with a list). */
export async function pickOpenPath(title: string, filters?: { name: string; extensions: string[] }[]): Promise<string | null> {
  const chosen = await api.openFileDialog({ title, filters });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return path || null;
}

export async function pickSavePath(defaultPath: string): Promise<string | null> {
  return (await api.saveFileDialog({ defaultPath })) || null;
}
