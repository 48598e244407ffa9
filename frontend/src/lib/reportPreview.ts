import { api } from '../api/general';
import { successText } from './message';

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

/** What the page says once a report has gone to the preview (or, with a blocked tab, where to open it). */
export function previewOpenedText(label: string, preview: PreviewOutcome): string {
  if (preview.kind === 'blocked') return successText(`${label}已生成，请在新标签页打开：${preview.url}`);
  const where = preview.kind === 'tab' ? '新标签页' : '预览窗';
  return successText(`${label}已在${where}打开——可直接打印 / 保存为 PDF；文件在 reports 目录`);
}
