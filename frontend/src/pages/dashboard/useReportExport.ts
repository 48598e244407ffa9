import { api } from '../../api/general';
import { useBusyTask } from '../../hooks/useBusyTask';
import { downloadFile, isBrowserTab } from '../../lib/bridge';
import { successText } from '../../lib/message';
import { showMessage } from '../../stores/message';

export type ExportKind = 'full' | 'brief' | 'csv';

export const EXPORT_LABELS: Record<ExportKind, string> = { full: '详版报告', brief: '简版报告', csv: 'CSV' };

export interface ReportExport {
  exporting: ExportKind | '';
  exportReport: (kind: 'full' | 'brief') => void;
  exportCsv: () => void;
}

/**
 * A browser tab has no preview window: the backend answers the preview's address instead, opened in a
 * new tab; when the browser blocks that, the message carries the address to open by hand.
 */
function openPreviewTab(label: string, address: string): string {
  const url = new URL(address, window.location.href).href;
  const tab = window.open(url, '_blank');
  if (tab) {
    tab.opener = null;
    return successText(`${label}已在新标签页打开——可直接打印 / 保存为 PDF；文件在 reports 目录`);
  }
  return successText(`${label}已生成，请在新标签页打开：${url}`);
}

/** The report and CSV exports of a project; one at a time, the outcome in the message dialog. */
export function useReportExport(projectId: string): ReportExport {
  const { busy, run } = useBusyTask<ExportKind>(showMessage);
  return {
    exporting: busy,
    exportReport: (kind) => {
      if (!projectId) return;
      void run(kind, async () => {
        const path = await api.exportReport(projectId, kind === 'brief' ? true : null);
        const address = await api.openReportPreview(path);
        if (typeof address === 'string') return openPreviewTab(EXPORT_LABELS[kind], address);
        return successText(`${EXPORT_LABELS[kind]}已在预览窗打开——可直接打印 / 保存为 PDF；文件在 reports 目录`);
      });
    },
    exportCsv: () => {
      if (!projectId) return;
      void run('csv', async () => {
        const path = await api.exportCsv(projectId);
        if (isBrowserTab()) {
          await downloadFile(path);
          return successText(`CSV 已下载：${path.split(/[\\/]/).pop()}`);
        }
        api.revealItemInDir(path).catch(() => undefined);
        return successText(`CSV 已导出：${path}`);
      });
    },
  };
}
