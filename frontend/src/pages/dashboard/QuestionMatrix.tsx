import { api } from '../../api/general';
import type { MatrixCell, QuestionMatrix as MatrixDoc } from '../../api/types';
import { AiExplainButton } from '../../components/AiExplainButton';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { BANDS, matrixBand, pct0 } from '../../lib/analysisPanels';
import { platformName } from '../../lib/platforms';
import { EmptyNote } from './EmptyNote';
import { usePanelData } from './usePanelData';

const MATRIX_TIP = '每行一个问题、每列一个平台，单元格是提及率。红色 = 该问题在该平台完全拿不到提及（失守），是内容优化的第一优先级。';

export function QuestionMatrix({ projectId, version }: { projectId: string; version: number }) {
  const { data, error, reload } = usePanelData(() => api.getQuestionMatrix(projectId), projectId, version);
  const providers = data?.providers ?? [];
  const rows = data?.rows ?? [];
  const bandClass = (rate: number) => BANDS.find((b) => b.id === matrixBand(rate))!.className;
  const figures = {
    platforms: providers.map(platformName),
    rows: rows.map((r) => ({
      question: r.question || '(问题已删除)',
      overall: pct0(r.total.rate),
      cells: providers.map((p) => (r.cells[p] ? pct0(r.cells[p].rate) : '-')),
    })),
  };
  const columns = `minmax(12rem, 2fr) repeat(${providers.length + 1}, minmax(4.5rem, 1fr))`;
  return (
    <SectionCard
      title="问题 × 平台矩阵"
      tip={MATRIX_TIP}
      actions={rows.length > 0 && <AiExplainButton projectId={projectId} metricKey="question-matrix" title="问题 × 平台矩阵" figures={figures} />}
    >
      <div data-testid="question-matrix" className="text-sm">
        {error && <ReadFailure error={error} onRetry={() => void reload()} />}
        {!data ? null : rows.length === 0 ? (
          <EmptyNote>还没有数据——探测完成后按问题展示各平台表现</EmptyNote>
        ) : (
          <>
            <div className="overflow-x-auto">
              <div className="grid gap-1" style={{ gridTemplateColumns: columns }} role="table">
                <div className="text-xs text-muted-foreground" role="columnheader">
                  问题
                </div>
                {providers.map((p) => (
                  <div key={p} className="text-center text-xs text-muted-foreground" role="columnheader">
                    {platformName(p)}
                  </div>
                ))}
                <div className="text-center text-xs text-muted-foreground" role="columnheader">
                  整体
                </div>
                {rows.map((r) => (
                  <MatrixRow key={r.questionId} row={r} providers={providers} bandClass={bandClass} />
                ))}
              </div>
            </div>
            <div className="mt-3 flex flex-wrap items-center gap-3 text-xs">
              {BANDS.map((b) => (
                <span key={b.id} className="flex items-center gap-1">
                  <span className={`inline-block h-3 w-3 rounded ${b.className}`} />
                  {b.label}
                </span>
              ))}
            </div>
            <p className="mt-2 text-xs text-faint">数据取各平台最新一轮探测；悬停单元格查看提及次数与平均名次。</p>
          </>
        )}
      </div>
    </SectionCard>
  );
}

function MatrixRow({
  row,
  providers,
  bandClass,
}: {
  row: MatrixDoc['rows'][number];
  providers: string[];
  bandClass: (rate: number) => string;
}) {
  const cell = (c: MatrixCell | undefined, key: string) =>
    c ? (
      <div
        key={key}
        role="cell"
        className={`rounded px-1 py-1 text-center text-xs tabular-nums ${bandClass(c.rate ?? 0)}`}
        title={`${c.mentioned}/${c.samples} 次提及${typeof c.avgRank === 'number' ? ` · 平均名次 ${c.avgRank.toFixed(1)}` : ''}`}
      >
        {Math.round((c.rate ?? 0) * 100)}%
      </div>
    ) : (
      <div key={key} role="cell" className="rounded bg-muted px-1 py-1 text-center text-xs text-faint">
        -
      </div>
    );
  return (
    <>
      <div role="rowheader" className="truncate py-1 text-xs" title={row.question || '(问题已删除)'}>
        {row.question || '(问题已删除)'}
      </div>
      {providers.map((p) => cell(row.cells[p], p))}
      {cell(row.total, '__total')}
    </>
  );
}
