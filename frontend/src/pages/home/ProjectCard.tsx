import type { HomeProject } from '../../api/types';
import { ScoreRing } from '../../components/ScoreRing';
import { card } from '../../components/ui';
import { formatShortTimeOrDash, nowSeconds } from '../../lib/format';
import { nextAutoFire, projectBadge } from '../../lib/home';
import { platformName } from '../../lib/platforms';
import type { HomeData } from './homeData';
import { BadgeChip, ChangeText, rateText } from './ProjectStatus';
import { useNavigate } from './useNavigate';
import { useProbingCheck } from './useProbingCheck';

/** A project's card: score, change, samples, the last and next probe; the full card adds the platforms. */
export function ProjectCard({ p, data, full }: { p: HomeProject; data: HomeData; full: boolean }) {
  const go = useNavigate();
  const { isProbing } = useProbingCheck();
  const badge = projectBadge(p, nowSeconds(), isProbing(p));
  // Without the tasks or the calendar nothing is known about automation, so the card says nothing.
  const automationKnown = full && data.tasks !== null && data.calendar !== null;
  const next = automationKnown ? nextAutoFire(p.id, data.tasks ?? [], data.calendar, nowSeconds()) : null;
  const providers = p.providers ?? [];
  return (
    <button
      type="button"
      data-project={p.id}
      className={`${card} w-full p-4 text-left transition-shadow hover:border-primary/40 hover:shadow-md`}
      onClick={() => go('dashboard', p.id)}
    >
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <p className="truncate font-semibold">{p.brandName}</p>
          {p.name !== p.brandName && <p className="truncate text-xs text-muted-foreground">{p.name}</p>}
        </div>
        <BadgeChip badge={badge} />
      </div>
      <div className="mt-3 flex items-center gap-3">
        <ScoreRing score={p.score} size={56} />
        <div className="min-w-0 space-y-0.5 text-xs">
          <p>
            <ChangeText p={p} />
          </p>
          <p className="text-muted-foreground">样本 {p.samples ?? 0}</p>
          <p className="text-muted-foreground">
            提及率 {rateText(p.mentionRate)} · 问题 {p.enabledQuestions ?? 0} 条
          </p>
        </div>
      </div>
      <p className="mt-2 text-xs text-faint">
        最近 {formatShortTimeOrDash(p.lastProbeAt)}
        {automationKnown && (next === null ? ' · 自动化未开启' : ` · 下次自动 ${formatShortTimeOrDash(next)}`)}
      </p>
      {full && providers.length > 0 && (
        <div className="mt-3 space-y-1.5">
          {providers.slice(0, 4).map((pr) => (
            <div key={pr.provider} className="flex items-center gap-2 text-xs">
              <span className="w-16 shrink-0 truncate text-muted-foreground">{platformName(pr.provider)}</span>
              <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-muted">
                <div className="h-full bg-primary" style={{ width: `${Math.max(0, Math.min(100, pr.score ?? 0))}%` }} />
              </div>
              <span className="w-7 text-right tabular-nums">{typeof pr.score === 'number' ? Math.round(pr.score) : '—'}</span>
            </div>
          ))}
          {providers.length > 4 && <p className="text-xs text-faint">另有 {providers.length - 4} 个平台，详见看板</p>}
        </div>
      )}
    </button>
  );
}

export function ProjectGrid({ data, full }: { data: HomeData; full: boolean }) {
  const projects = data.overview.projects;
  if (projects.length === 0) return <p className="text-sm text-muted-foreground">还没有项目——去项目页创建第一个品牌。</p>;
  return (
    <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-3">
      {projects.map((p) => (
        <ProjectCard key={p.id} p={p} data={data} full={full} />
      ))}
    </div>
  );
}
