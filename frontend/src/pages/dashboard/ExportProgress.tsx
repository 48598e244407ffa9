import { Loader2 } from 'lucide-react';
import { EXPORT_LABELS, type ExportKind } from './useReportExport';

/** The note shown while a report or the CSV is being written. */
export function ExportProgress({ exporting }: { exporting: ExportKind | '' }) {
  if (!exporting) return null;
  return (
    <div className="mb-4 flex items-start gap-2 rounded-lg border border-primary/30 bg-primary/5 p-3 text-sm">
      <Loader2 className="mt-0.5 h-4 w-4 shrink-0 animate-spin text-primary" />
      <div>
        <p className="font-medium">正在生成{EXPORT_LABELS[exporting]}…</p>
        <p className="text-xs text-muted-foreground">
          {exporting === 'csv'
            ? '探测数据较多时需要一些时间，完成后自动打开所在文件夹'
            : '报告含图表与 AI 解读，首次生成约 10~30 秒（同样数据再次导出秒出）；完成后将自动打开预览窗'}
        </p>
      </div>
    </div>
  );
}
