import { api } from '../api/general';

/**
 * Opens a generated report in the preview. The desktop window opens its own preview window; a browser
 * tab gets back the preview's address and opens it in a new tab.
 */
export async function previewReport(path: string): Promise<void> {
  const answer = await api.openReportPreview(path);
  if (typeof answer === 'string' && answer) window.open(answer, '_blank', 'noopener');
}
