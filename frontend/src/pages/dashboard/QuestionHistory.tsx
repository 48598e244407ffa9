import type { DetailRow } from '../../api/types';
import { btnGhost } from '../../components/ui';
import { formatMonthDay } from '../../lib/format';
import { platformName } from '../../lib/platforms';
import { DETAIL_PAGE, mentionLabel, questionHistory } from '../../lib/probeDetail';

/** Every loaded answer to one question: figures and, per platform, mentioned or not over time. */
export function QuestionHistory({ rows, question, onBack }: { rows: DetailRow[]; question: string; onBack: () => void }) {
  const { rows: own, figures } = questionHistory(rows, question);
  const providers = [...new Set(own.map((r) => r.provider))];
  const times = own.map((r) => r.createdAt);
  const lo = Math.min(...times);
  const hi = Math.max(...times);
  const x = (t: number) => (hi > lo ? ((t - lo) / (hi - lo)) * 100 : 50);
  return (
    <div className="space-y-3" data-testid="question-history">
      <button type="button" className={btnGhost} onClick={onBack}>
        ← 返回列表
      </button>
      <h4 className="font-medium">{question}</h4>
      <p className="flex flex-wrap gap-x-4">
        <span>探测 {figures.probes} 次</span>
        <span>
          提及 {figures.mentioned} 次（{figures.percent}%）
        </span>
        {figures.bestRank !== null && <span>最好名次 第 {figures.bestRank}</span>}
      </p>
      {own.length > 0 && (
        <div className="space-y-1.5 rounded-md border border-border p-3">
          {providers.map((p) => (
            <div key={p} className="flex items-center gap-2 text-xs">
              <span className="w-16 shrink-0">{platformName(p)}</span>
              <div className="relative h-4 flex-1 border-b border-dashed border-border">
                {own
                  .filter((r) => r.provider === p)
                  .map((r, i) => (
                    <span
                      key={`${r.snapshotId}-${i}`}
                      className={`absolute top-0.5 h-3 w-3 -translate-x-1/2 rounded-full ${r.mentioned ? 'bg-success' : 'bg-muted-foreground/40'}`}
                      style={{ left: `${x(r.createdAt)}%` }}
                      title={`${formatMonthDay(r.createdAt)} ${mentionLabel(r)}`}
                    />
                  ))}
              </div>
            </div>
          ))}
          <div className="flex justify-between pl-[4.5rem] text-[11px] text-faint">
            <span>{formatMonthDay(lo)}</span>
            <span>
              <span className="mr-1 inline-block h-2 w-2 rounded-full bg-success" />
              提及
              <span className="mx-1 ml-3 inline-block h-2 w-2 rounded-full bg-muted-foreground/40" />
              未提及
            </span>
            <span>{formatMonthDay(hi)}</span>
          </div>
        </div>
      )}
      {rows.length >= DETAIL_PAGE && <p className="text-xs text-faint">仅显示最近 300 条范围内的记录</p>}
    </div>
  );
}
