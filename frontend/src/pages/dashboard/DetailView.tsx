import { Download, History, Loader2, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { DetailRow, ProjectDetail } from '../../api/types';
import { VirtualList } from '../../components/VirtualList';
import { useHashParam } from '../../hooks/useHashParam';
import { btnGhost, btnSecondary, field } from '../../components/ui';
import { failureText, messageTone, successText } from '../../lib/message';
import { platformName } from '../../lib/platforms';
import {
  DETAIL_PAGE,
  exportArgs,
  filterRows,
  groupLabel,
  hasFilters,
  mentionLabel,
  NO_FILTERS,
  SENTIMENTS,
  sentimentLabel,
  shouldLoadMore,
  TIME_FILTERS,
  type DetailFilters,
  type MentionFilter,
  type TimeFilter,
  sampleNumber,
} from '../../lib/probeDetail';
import { formatShortTime, nowSeconds } from '../../lib/format';
import { offerFile } from '../../lib/savedFiles';
import { AnswerReader } from './AnswerReader';
import { QuestionHistory } from './QuestionHistory';

const ROW_HEIGHT = 60;

type View = { kind: 'list' } | { kind: 'answer'; id: string } | { kind: 'history'; question: string };

function viewOf(answerId: string, historyOf: string | null): View {
  if (answerId) return { kind: 'answer', id: answerId };
  if (historyOf !== null) return { kind: 'history', question: historyOf };
  return { kind: 'list' };
}

interface DetailViewProps {
  projectId: string;
  version: number;
  /** The side panel (from the negative banner) or the full page (from the header). */
  mode: 'page' | 'panel';
  initialFilters?: Partial<DetailFilters>;
  onClose: () => void;
}

/** "探测明细": the project's answers page by page, filtered in place, with reader, history and correction. */
export function DetailView({ projectId, version, mode, initialFilters, onClose }: DetailViewProps) {
  const [rows, setRows] = useState<DetailRow[]>([]);
  const [lastPage, setLastPage] = useState(0);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [filters, setFilters] = useState<DetailFilters>({ ...NO_FILTERS, ...initialFilters });
  // An open answer is a history entry of its own, so Back (like Esc) closes the reader and keeps the list.
  const [answerId, setAnswerId] = useHashParam('answer');
  const [historyOf, setHistoryOf] = useState<string | null>(null);
  const view = viewOf(answerId, historyOf);
  const [exporting, setExporting] = useState(false);
  const [exportMsg, setExportMsg] = useState('');
  const [project, setProject] = useState<ProjectDetail | null>(null);
  const seq = useRef(0);

  useEffect(() => {
    api.getProject(projectId).then(setProject, () => setProject(null));
  }, [projectId, version]);

  // The first page on open and after new data; a failed first page leaves the list empty.
  useEffect(() => {
    const mine = ++seq.current;
    setLoading(true);
    api
      .getQuestionDetail(projectId, DETAIL_PAGE, 0)
      .then((page) => {
        if (mine !== seq.current) return;
        setRows(page);
        setLastPage(page.length);
        setLoadError('');
      })
      .catch((e) => {
        if (mine !== seq.current) return;
        setRows([]);
        setLastPage(0);
        setLoadError(failureText(e));
      })
      .finally(() => mine === seq.current && setLoading(false));
  }, [projectId, version]);

  const loadMore = useCallback(() => {
    const mine = ++seq.current;
    setLoading(true);
    api
      .getQuestionDetail(projectId, DETAIL_PAGE, rows.length)
      .then((page) => {
        if (mine !== seq.current) return;
        setRows((r) => [...r, ...page]);
        setLastPage(page.length);
      })
      .catch((e) => {
        if (mine !== seq.current) return;
        setLastPage(0);
        setLoadError(failureText(e));
      })
      .finally(() => mine === seq.current && setLoading(false));
  }, [projectId, rows.length]);

  const openAnswer = (id: string) => {
    setHistoryOf(null);
    setAnswerId(id, 'push');
  };
  const closeAnswer = useCallback(() => setAnswerId('', 'back'), [setAnswerId]);
  // Closing the whole view takes an open answer out of the address first, so it does not come back with the list.
  const close = useCallback(() => {
    if (answerId) setAnswerId('', 'replace');
    onClose();
  }, [answerId, setAnswerId, onClose]);

  // Esc steps back one level: from the reader or a question's history to the list, from the list out.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || document.querySelector('[role="dialog"]')) return;
      if (answerId) closeAnswer();
      else if (historyOf !== null) setHistoryOf(null);
      else close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [answerId, historyOf, closeAnswer, close]);

  const shown = useMemo(() => filterRows(rows, filters, nowSeconds()), [rows, filters]);
  const providers = useMemo(() => [...new Set(rows.map((r) => r.provider))], [rows]);
  const groups = useMemo(() => [...new Set(rows.map((r) => r.group))], [rows]);
  const set = <K extends keyof DetailFilters>(k: K, v: DetailFilters[K]) => setFilters((f) => ({ ...f, [k]: v }));

  async function exportCsv() {
    setExporting(true);
    setExportMsg('');
    try {
      const path = await api.exportDetailCsv(exportArgs(projectId, filters, nowSeconds()));
      await offerFile(path, true);
      setExportMsg(successText(`已导出：${path}`));
    } catch (e) {
      setExportMsg(failureText(e, '导出失败：'));
    } finally {
      setExporting(false);
    }
  }

  function markCorrected(id: string, override: DetailRow['manualOverride']) {
    setRows((rs) => rs.map((r) => (r.snapshotId === id ? { ...r, manualOverride: override } : r)));
  }

  const answer = view.kind === 'answer' ? rows.find((r) => r.snapshotId === view.id) : undefined;
  const maxHeight = mode === 'page' ? Math.max(360, window.innerHeight - 330) : Math.max(320, window.innerHeight - 260);

  const body = (
    <div className="space-y-3 text-sm" data-testid="probe-detail">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex items-center gap-2">
          {mode === 'page' ? (
            <button type="button" className={btnGhost} onClick={close}>
              ← 返回看板
            </button>
          ) : null}
          <h3 className="font-semibold">探测明细</h3>
          <span className="text-muted-foreground" data-testid="detail-count">
            最新 {rows.length} 条{hasFilters(filters) ? `，筛选出 ${shown.length} 条` : ''}
          </span>
        </div>
        <div className="flex items-center gap-2">
          <button type="button" className={btnSecondary} disabled={exporting} onClick={() => void exportCsv()}>
            {exporting ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Download className="h-3.5 w-3.5" />}
            {exporting ? '导出中…' : '导出 CSV'}
          </button>
          <button type="button" className={btnGhost} onClick={close}>
            <X className="h-3.5 w-3.5" />
            关闭（Esc）
          </button>
        </div>
      </div>
      {exportMsg && (
        <p className={`break-all text-xs ${messageTone(exportMsg) === 'success' ? 'text-success' : 'text-destructive'}`} data-testid="detail-export-msg">
          {exportMsg}
        </p>
      )}
      {view.kind === 'list' && (
        <>
          <div className="flex flex-wrap gap-2" role="group" aria-label="明细筛选">
            <select aria-label="平台" className={selectCls} value={filters.provider} onChange={(e) => set('provider', e.target.value)}>
              <option value="">全部平台</option>
              {providers.map((p) => (
                <option key={p} value={p}>
                  {platformName(p)}
                </option>
              ))}
            </select>
            <select aria-label="分组" className={selectCls} value={filters.group} onChange={(e) => set('group', e.target.value)}>
              <option value="">全部分组</option>
              {groups.map((g) => (
                <option key={g} value={g}>
                  {groupLabel(g)}
                </option>
              ))}
            </select>
            <select aria-label="情绪" className={selectCls} value={filters.sentiment} onChange={(e) => set('sentiment', e.target.value)}>
              <option value="">全部情绪</option>
              {SENTIMENTS.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.label}
                </option>
              ))}
            </select>
            <select
              aria-label="提及"
              className={selectCls}
              value={filters.mentioned}
              onChange={(e) => set('mentioned', e.target.value as MentionFilter)}
            >
              <option value="all">提及 + 未提及</option>
              <option value="yes">仅提及</option>
              <option value="no">仅未提及</option>
            </select>
            <select aria-label="时间" className={selectCls} value={filters.time} onChange={(e) => set('time', e.target.value as TimeFilter)}>
              {TIME_FILTERS.map((w) => (
                <option key={w.id} value={w.id}>
                  {w.label}
                </option>
              ))}
            </select>
            <input
              className={`${selectCls} min-w-[12rem] flex-1`}
              placeholder="按问题文本搜索…"
              aria-label="按问题文本搜索"
              value={filters.query}
              onChange={(e) => set('query', e.target.value)}
            />
          </div>
          {loadError && (
            <p className="break-all text-xs text-destructive" data-testid="detail-load-error">
              {loadError}
            </p>
          )}
          {shown.length === 0 ? (
            <p className="py-10 text-center text-muted-foreground">{loading ? <Loader2 className="mx-auto h-5 w-5 animate-spin" /> : '没有符合条件的明细'}</p>
          ) : (
            <div className="rounded-lg border border-border">
              <VirtualList
                items={shown}
                rowHeight={ROW_HEIGHT}
                maxHeight={maxHeight}
                label="探测明细"
                rowKey={(r) => `${r.snapshotId}:${r.sentiment}:${r.rank ?? ''}`}
                onScroll={(box) => shouldLoadMore(lastPage, box, loading) && loadMore()}
                renderRow={(r) => (
                  <DetailListRow
                    row={r}
                    onOpen={() => openAnswer(r.snapshotId)}
                    onHistory={() => setHistoryOf(r.question)}
                  />
                )}
              />
            </div>
          )}
          {lastPage >= DETAIL_PAGE && <p className="text-center text-xs text-faint">滚动到底自动加载更多…</p>}
        </>
      )}
      {view.kind === 'answer' && answer && (
        <AnswerReader
          row={answer}
          project={project}
          onBack={closeAnswer}
          onCorrected={(o) => markCorrected(answer.snapshotId, o)}
        />
      )}
      {view.kind === 'history' && (
        <QuestionHistory rows={rows} question={view.question} onBack={() => setHistoryOf(null)} />
      )}
    </div>
  );

  if (mode === 'page') return body;
  return (
    <div className="fixed inset-0 z-40 flex justify-end bg-black/30" onClick={close}>
      <aside
        className="h-full w-full max-w-3xl overflow-y-auto border-l border-border bg-background p-4 shadow-xl"
        aria-label="探测明细"
        onClick={(e) => e.stopPropagation()}
      >
        {body}
      </aside>
    </div>
  );
}

const selectCls = `${field} px-2 py-1 text-sm`;

function DetailListRow({ row, onOpen, onHistory }: { row: DetailRow; onOpen: () => void; onHistory: () => void }) {
  return (
    <li
      className="flex cursor-pointer items-center gap-3 px-3 hover:bg-accent/50"
      style={{ height: ROW_HEIGHT }}
      data-testid="detail-row"
      onClick={onOpen}
    >
      <div className="min-w-0 flex-1">
        <p className="truncate" title={row.question}>
          {row.question}
        </p>
        <p className="mt-0.5 flex flex-wrap gap-x-2 text-xs text-muted-foreground">
          <span className="tabular-nums">{formatShortTime(row.createdAt)}</span>
          <span data-testid="row-platform">{platformName(row.provider)}</span>
          <span>{groupLabel(row.group)}</span>
          <span>样本 {sampleNumber(row)}</span>
          <span className={row.mentioned ? 'text-success' : ''} data-testid="row-mention">
            {mentionLabel(row)}
          </span>
          <span>{sentimentLabel(row.sentiment)}</span>
          {row.manualOverride && (
            <span className="rounded bg-primary/10 px-1 text-primary" data-testid="row-corrected">
              已修正
            </span>
          )}
        </p>
      </div>
      <button
        type="button"
        className={`${btnGhost} h-7 px-2 text-xs`}
        title="查看该问题的全部历史记录"
        onClick={(e) => {
          e.stopPropagation();
          onHistory();
        }}
      >
        <History className="h-3.5 w-3.5" />
        历史
      </button>
    </li>
  );
}
