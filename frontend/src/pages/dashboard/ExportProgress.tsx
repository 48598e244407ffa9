import { Loader2 } from 'lucide-react';
import { btnGhost, btnPrimary } from '../../components/ui';
import { failureText, successText } from '../../lib/message';
import { EXPORT_LABELS, type ExportKind, type ReportExport } from './useReportExport';

/** The note shown while a report or the CSV is being written, or while a report waits for its turn. */
export function ExportProgress({ exporting, waiting = false }: { exporting: ExportKind | ''; waiting?: boolean }) {
  if (!exporting) return null;
  if (waiting) {
    return (
      <div className="mb-4 flex items-start gap-2 rounded-lg border border-primary/30 bg-primary/5 p-3 text-sm">
        <Loader2 className="mt-0.5 h-4 w-4 shrink-0 animate-spin text-primary" />
        <div>
          <p className="font-medium">{EXPORT_LABELS[exporting]}排队中…</p>
          <p className="text-xs text-muted-foreground">同时生成的报告较多，前面的报告完成后自动开始生成</p>
        </div>
      </div>
    );
  }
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

/** Reports started before a reload that have ended: the file with a link to its preview, or why it failed. */
export function ReportOutcomes({ exports }: { exports: ReportExport }) {
  const ended = exports.outcomes.filter((o) => o.status === 'done' || o.status === 'failed');
  if (ended.length === 0) return null;
  return (
    <div className="mb-4 space-y-2">
      {ended.map((o) => (
        <div
          key={o.taskId}
          role="status"
          aria-label={`${EXPORT_LABELS[o.kind]}结果`}
          className={`flex flex-wrap items-center gap-2 rounded-lg border p-3 text-sm ${
            o.status === 'done' ? 'border-success/30 bg-success/5' : 'border-destructive/30 bg-destructive/5'
          }`}
        >
          <p className="min-w-0 flex-1 break-all">
            {o.status === 'done'
              ? successText(`${EXPORT_LABELS[o.kind]}已生成：${o.path}`)
              : failureText(o.error, `${EXPORT_LABELS[o.kind]}生成失败：`)}
          </p>
          {o.status === 'done' && (
            <button type="button" className={btnPrimary} onClick={() => exports.openOutcome(o.taskId)}>
              打开预览
            </button>
          )}
          <button type="button" className={btnGhost} onClick={() => exports.dismissOutcome(o.taskId)}>
            关闭
          </button>
        </div>
      ))}
    </div>
  );
}
