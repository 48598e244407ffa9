import { api } from '../../api/general';
import { useBusyTask } from '../../hooks/useBusyTask';
import { downloadFile, isBrowserTab } from '../../lib/bridge';
import { successText } from '../../lib/message';
import { previewOpenedText, previewReport } from '../../lib/reportPreview';
import { showMessage } from '../../stores/message';

export type ExportKind = 'full' | 'brief' | 'csv';

export const EXPORT_LABELS: Record<ExportKind, string> = { full: '详版报告', brief: '简版报告', csv: 'CSV' };

export interface ReportExport {
  exporting: ExportKind | '';
  exportReport: (kind: 'full' | 'brief') => void;
  exportCsv: () => void;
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
        return previewOpenedText(EXPORT_LABELS[kind], await previewReport(path));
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
