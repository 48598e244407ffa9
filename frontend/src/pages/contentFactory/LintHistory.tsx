import { useState } from 'react';
import { cfApi, type LintHistoryEntry, type LintHistoryItem, type LintReport } from '../../api/contentFactory';
import { Modal } from '../../components/Modal';
import { ReadFailure } from '../../components/ReadFailure';
import { btnGhost, btnSecondary } from '../../components/ui';
import { useRead } from '../../hooks/useRead';
import { historyStamp, readLintReport } from '../../lib/contentCheck';
import { failureText, successText, warningText } from '../../lib/message';
import { showMessage } from '../../stores/message';
import { ReportView } from './ReportView';

/** The project's last 50 checks: view one, load its text back into the box, delete it. */
export function LintHistory({
  projectId,
  onLoad,
  onClose,
}: {
  projectId: string;
  onLoad: (body: string) => void;
  onClose: () => void;
}) {
  const history = useRead(
    projectId
      ? async () => {
          const list = await cfApi.listLintHistory(projectId, null);
          return Array.isArray(list) ? list : [];
        }
      : null,
    projectId,
  );
  const items: LintHistoryItem[] = history.data ?? [];
  // The entry and its report, read once when opened: a damaged stored report fails the opening, not the drawing.
  const [viewing, setViewing] = useState<(LintHistoryEntry & { report: LintReport }) | null>(null);

  async function view(id: string) {
    try {
      const entry = await cfApi.getLintHistory(projectId, id);
      setViewing(entry && { ...entry, report: readLintReport(entry.lint) });
    } catch (e) {
      showMessage(failureText(e, '详情加载失败: '));
    }
  }

  async function remove(id: string) {
    try {
      await cfApi.deleteLintHistory(projectId, id);
      showMessage(successText('已删除'));
      if (viewing?.id === id) setViewing(null);
      history.setData(items.filter((it) => it.id !== id));
    } catch (e) {
      showMessage(failureText(e, '删除失败: '));
    }
  }

  function load(entry: LintHistoryEntry) {
    if (!entry.body) {
      showMessage(warningText('这条是文件检查记录，没有可载入的正文'));
      return;
    }
    onLoad(entry.body);
    showMessage(successText('正文已载入输入框'));
  }

  return (
    <Modal title="机检历史" width={760} onClose={onClose}>
      <p className="mb-3 text-xs text-muted-foreground">当前项目 · 最近 50 次</p>
      {history.error && <ReadFailure className="mb-2 text-sm" lead="历史加载失败: " error={history.error} onRetry={() => void history.reload()} />}
      {items.length === 0 ? (
        !history.error && (
          <p className="py-6 text-center text-sm text-muted-foreground">{history.loading ? '加载中…' : '还没有机检记录。跑一次机检后会自动存档。'}</p>
        )
      ) : (
        <ul className="divide-y divide-border text-sm">
          {items.map((it) => (
            <li key={it.id} className="py-2" data-testid="cf-history-item">
              <div className="flex flex-wrap items-center gap-3">
                <span className="min-w-0 flex-1 truncate font-medium">{it.title}</span>
                <span className={it.hardCount > 0 ? 'text-destructive' : 'text-success'}>
                  {it.hardCount > 0 ? `${it.hardCount} 强风险` : '通过'}
                </span>
                {it.warnCount > 0 && <span className="text-muted-foreground">{it.warnCount} 建议</span>}
                <span className="text-xs text-muted-foreground">
                  {it.wordCount} 字 · {historyStamp(it.createdAt)}
                </span>
                <button type="button" className={btnSecondary} onClick={() => void view(it.id)}>
                  查看
                </button>
                <button type="button" className={btnGhost} title="删除这条记录" onClick={() => void remove(it.id)}>
                  删除
                </button>
              </div>
              {viewing?.id === it.id && (
                <div className="mt-3 space-y-3 border-t border-border pt-3" data-testid="cf-history-entry">
                  <div className="flex items-center justify-between gap-2">
                    <h3 className="truncate font-semibold">{viewing.title}</h3>
                    <button type="button" className={btnSecondary} onClick={() => load(viewing)}>
                      载入正文到输入框
                    </button>
                  </div>
                  {viewing.body && (
                    <pre className="max-h-48 overflow-auto whitespace-pre-wrap break-words rounded-md bg-muted p-3 text-sm">{viewing.body}</pre>
                  )}
                  <ReportView report={viewing.report} />
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
