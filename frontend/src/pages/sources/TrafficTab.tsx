import { FileUp, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/general';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { MessageLine } from '../../components/MessageLine';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnSecondary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { useRead } from '../../hooks/useRead';
import { onDesktopFileDrop } from '../../lib/fileDrop';
import { formatDateTime } from '../../lib/format';
import { failureText } from '../../lib/message';
import { importMessage, isLogFileName, type ImportSummary } from '../../lib/sources';
import { PanelSection } from './PanelSection';
import { TrafficReport } from './TrafficReport';


const LOG_FILTERS = [
  { name: '访问日志', extensions: ['log', 'txt', 'gz'] },
  { name: '全部文件', extensions: ['*'] },
];

export const importText = (s: ImportSummary) =>
  importMessage(`解析完成：${s.parsedLines} 行有效（爬虫访问 ${s.crawlerHits} 次、AI 引荐 ${s.referrerHits} 次）`, s);

export function TrafficTab({ projectId }: { projectId: string }) {
  const [report, setReport] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [msg, setMsg] = useFlash();
  const [listMsg, setListMsg, listSucceeded] = useFlash();
  const [deleting, setDeleting] = useState<string | null>(null);

  const history = useRead(async () => {
    const list = await api.listTrafficImports(projectId);
    return Array.isArray(list) ? list : [];
  }, projectId);
  const imports = history.data ?? [];
  const loadImports = history.reload;

  const importFile = useCallback(
    async (filePath: string) => {
      setBusy(true);
      setMsg('解析中…（大文件需数十秒）');
      try {
        const summary = (await api.importTrafficLog(projectId, filePath)) as ImportSummary;
        setMsg(importText(summary));
        await loadImports();
        if (summary.importId) setReport(summary.importId);
      } catch (e) {
        setMsg(failureText(e));
      } finally {
        setBusy(false);
      }
    },
    [projectId, loadImports, setMsg],
  );

  // Files dropped on the desktop window; a browser tab has no paths to drop.
  useEffect(
    () =>
      onDesktopFileDrop((paths) => {
        const path = paths[0];
        if (!path || busy) return;
        if (!isLogFileName(path)) {
          setMsg('✗ 请拖入 .log / .txt / .log.gz 访问日志文件（gzip 自动解压）');
          return;
        }
        void importFile(path);
      }),
    [busy, importFile, setMsg],
  );

  async function choose() {
    if (busy) return;
    try {
      const picked = await api.openFileDialog({ filters: LOG_FILTERS });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) await importFile(path);
    } catch (e) {
      setMsg(failureText(e));
    }
  }

  async function remove(importId: string) {
    try {
      await api.deleteTrafficImport(importId);
      listSucceeded();
      await loadImports();
    } catch (e) {
      setListMsg(failureText(e, '删除失败：'));
    }
  }

  const imported = new Set(imports.map((i) => i.fileName));
  const reportOf = (fileName: string) => imports.find((i) => i.fileName === fileName)?.id ?? null;

  return (
    <div className="space-y-4">
      <SectionCard
        title="导入访问日志"
        subtitle="把网站服务器的访问日志交给软件本地解析：宝塔面板 → 网站 → 日志 → 下载；nginx 服务器直接拷 access.log。解析在本机完成，原始日志不落库、不上传。"
      >
        <button
          type="button"
          disabled={busy}
          onClick={() => void choose()}
          className="flex w-full flex-col items-center gap-2 rounded-xl border-2 border-dashed border-border-strong px-6 py-8 text-sm text-muted-foreground hover:bg-accent disabled:opacity-60"
        >
          <FileUp className="h-6 w-6" />
          点击选择 .log / .txt / .log.gz 日志文件，或拖到此处（nginx combined 格式，宝塔默认导出即此；gzip 自动解压）
        </button>
        <MessageLine msg={msg} className="mt-2 text-sm" />
      </SectionCard>

      <PanelSection
        projectId={projectId}
        imported={imported}
        onPulled={async (importId) => {
          await loadImports();
          if (importId) setReport(importId);
        }}
        onReport={(fileName) => {
          const id = reportOf(fileName);
          if (id) setReport(id);
        }}
      />

      <SectionCard title="导入记录" subtitle={imports.length > 0 ? `${imports.length} 次 · 点记录看报告` : undefined}>
        <MessageLine msg={listMsg} className="mb-2 text-xs" />
        {history.error && (
          <ReadFailure className="mb-2 text-xs" lead="载入导入历史失败：" error={history.error} onRetry={() => void history.reload()} />
        )}
        <ul className="divide-y divide-border/60 text-sm">
          {imports.map((i) => (
            <li key={i.id} className="flex items-center gap-3 py-2" data-testid="traffic-import">
              <button type="button" className="min-w-0 flex-1 text-left" onClick={() => setReport(i.id)}>
                <span className="block truncate font-medium">{i.fileName}</span>
                <span className="text-xs text-muted-foreground">
                  {formatDateTime(i.createdAt)} · {i.parsedLines} 行 · 爬虫 {i.crawlerHits} 次 · AI 引荐 {i.referrerHits} 次
                </span>
              </button>
              <button type="button" className={btnSecondary} onClick={() => setReport(i.id)}>
                查看报告
              </button>
              <button type="button" className={btnGhost} aria-label="删除" title="删除" onClick={() => setDeleting(i.id)}>
                <Trash2 className="h-4 w-4" />
              </button>
            </li>
          ))}
        </ul>
      </SectionCard>

      {deleting && (
        <ConfirmDialog
          title="删除这条导入记录？"
          message="将从本机删除该次导入的全部分析数据（日志原文件不受影响）。"
          confirmLabel="删除"
          danger
          onConfirm={() => void remove(deleting)}
          onClose={() => setDeleting(null)}
        />
      )}
      {report && <TrafficReport importId={report} imports={imports} onClose={() => setReport(null)} />}
    </div>
  );
}
