import type { HomeProject } from '../../api/types';
import { ScoreRing } from '../../components/ScoreRing';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary, card } from '../../components/ui';
import { formatShortTimeOrDash } from '../../lib/format';
import { suggestions } from '../../lib/home';
import { ChangeText, rateText } from './ProjectStatus';
import { useNavigate } from './useNavigate';

/** The one project's score and the suggested next steps. */
export function SingleOverview({ project: p }: { project: HomeProject }) {
  const go = useNavigate();
  return (
    <div className="space-y-4">
      <div className={`${card} flex flex-wrap items-center gap-5 p-5`}>
        <ScoreRing score={p.samples > 0 ? p.score : null} size={84} />
        <div className="min-w-0 flex-1 space-y-1 text-sm">
          <p className="font-semibold">品牌可见性总分 · {p.brandName}</p>
          <p>
            <ChangeText p={p} />
          </p>
          <p className="text-muted-foreground">样本 {p.samples ?? 0}</p>
          <p className="text-muted-foreground">
            提及率 {rateText(p.mentionRate)} · 最近探测 {formatShortTimeOrDash(p.lastProbeAt)}
          </p>
        </div>
        <button type="button" className={btnPrimary} onClick={() => go('dashboard', p.id)}>
          打开看板
        </button>
      </div>
      <SectionCard title="下一步建议" subtitle="按当前数据状态生成">
        <ul className="space-y-2">
          {suggestions(p).map((s) => (
            <li key={s.text} className="flex items-center justify-between gap-3 rounded-lg border border-border p-3 text-sm">
              <span>{s.text}</span>
              <button type="button" className={`${btnSecondary} shrink-0`} onClick={() => go(s.page, p.id)}>
                {s.action}
              </button>
            </li>
          ))}
        </ul>
      </SectionCard>
    </div>
  );
}
