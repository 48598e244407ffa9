import { Loader2 } from 'lucide-react';
import { card } from '../../components/ui';
import { activityPhaseLabel } from '../../lib/activityLabels';
import { budgetBar, healthChips, type HealthStatus } from '../../lib/home';
import { platformName } from '../../lib/platforms';
import { KEY_UNREADABLE } from '../../lib/settings';
import type { HomeData } from './homeData';
import { useNavigate } from './useNavigate';
import { useProbingCheck } from './useProbingCheck';

const CHIP_TONES: Record<HealthStatus, string> = {
  未配置: 'border-border text-faint',
  [KEY_UNREADABLE]: 'border-destructive/40 text-destructive',
  已暂停: 'border-warning/40 text-warning',
  异常: 'border-destructive/40 text-destructive',
  正常: 'border-success/40 text-success',
};

/** The platforms' state, the projects being probed, the answers waiting and the month's spending. */
export function HealthStrip({ data }: { data: HomeData }) {
  const go = useNavigate();
  const { isProbing, unfinished } = useProbingCheck();
  const probingCount = data.overview.projects.filter(isProbing).length;
  const phase = unfinished[0] ? activityPhaseLabel(unfinished[0].phase) : '探测中';
  const pending = data.overview.totals.pendingAnalysis ?? 0;
  const budget = data.budget;
  const hasBudget = budget && typeof budget.budget === 'number' && typeof budget.spent === 'number';
  const bar = hasBudget ? budgetBar(budget.budget as number, budget.spent as number) : null;
  return (
    <div className={`${card} flex flex-wrap items-center gap-x-4 gap-y-2 px-4 py-3 text-xs`}>
      <div className="flex flex-wrap items-center gap-1.5">
        <span className="text-muted-foreground">平台</span>
        {healthChips(data.catalog, data.configs).map((c) => (
          <button
            key={c.id}
            type="button"
            title={`${c.name} · ${c.status}`}
            className={`rounded-full border px-2 py-0.5 ${CHIP_TONES[c.status]}`}
            onClick={() => go('settings')}
          >
            {platformName(c.id)}
          </button>
        ))}
      </div>
      {probingCount > 0 && (
        <span className="inline-flex items-center gap-1 text-primary">
          <Loader2 className="h-3 w-3 animate-spin" />
          {phase}（{probingCount} 个项目）
        </span>
      )}
      {pending > 0 && <span className="text-warning">待补析 {pending}</span>}
      {bar && (
        <span className="ml-auto flex items-center gap-2">
          <span className="text-muted-foreground">本月探测</span>
          <span className="h-1.5 w-24 overflow-hidden rounded-full bg-muted">
            <span
              className={`block h-full ${bar.tone === 'red' ? 'bg-destructive' : bar.tone === 'amber' ? 'bg-warning' : 'bg-primary'}`}
              style={{ width: `${bar.pct}%` }}
            />
          </span>
          <span className="tabular-nums">
            ¥{(budget!.spent as number).toFixed(3)} / ¥{(budget!.budget as number).toFixed(2)}
          </span>
        </span>
      )}
    </div>
  );
}
