import type { ProjectMetrics } from '../../api/types';
import { SectionCard } from '../../components/SectionCard';
import { pct0 } from '../../lib/analysisPanels';
import { platformName } from '../../lib/platforms';
import { EmptyNote } from './EmptyNote';

export function LatestTable({ metrics }: { metrics: ProjectMetrics }) {
  const rows = metrics.latest ?? [];
  const rank = (v: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(1) : '-');
  const senti = (v: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(2) : '-');
  return (
    <SectionCard title="最新一轮对比">
      {rows.length === 0 ? (
        <EmptyNote>还没有数据——探测完成后按平台对比</EmptyNote>
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full text-sm" data-testid="latest-table">
            <thead>
              <tr className="text-left text-xs text-muted-foreground">
                <th className="py-1.5 font-normal">平台</th>
                <th className="py-1.5 font-normal">提及率</th>
                <th className="py-1.5 font-normal">首提率</th>
                <th className="py-1.5 font-normal">Top3</th>
                <th className="py-1.5 font-normal">名次</th>
                <th className="py-1.5 font-normal">情绪分</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.provider} className="border-t border-border tabular-nums">
                  <td className="py-1.5">{platformName(r.provider)}</td>
                  <td>{pct0(r.mentionRate)}</td>
                  <td>{pct0(r.firstRate)}</td>
                  <td>{pct0(r.top3Rate)}</td>
                  <td>{rank(r.avgRank)}</td>
                  <td>{senti(r.sentiment)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </SectionCard>
  );
}
