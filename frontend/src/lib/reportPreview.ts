import { api } from '../api/general';

export type PreviewOutcome = { kind: 'window' } | { kind: 'tab' } | { kind: 'blocked'; url: string };

/**
 * Opens a generated report in the preview. The desktop window opens its own preview window; a browser
 * tab gets back the preview's address and opens it in a new tab (or, when the browser blocks that,
 * hands the address back to be shown).
 */
export async function previewReport(path: string): Promise<PreviewOutcome> {
  const answer = await api.openReportPreview(path);
  if (typeof answer !== 'string' || !answer) return { kind: 'window' };
  const url = new URL(answer, window.location.href).href;
  const tab = window.open(url, '_blank');
  if (!tab) return { kind: 'blocked', url };
  tab.opener = null;
  return { kind: 'tab' };
}
