import { useState } from 'react';
import { api } from '../../api/general';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary, card } from '../../components/ui';
import { useBusyTask } from '../../hooks/useBusyTask';
import { nowSeconds } from '../../lib/format';
import { projectBadge } from '../../lib/home';
import { successText } from '../../lib/message';
import { showMessage } from '../../stores/message';
import { HealthStrip } from './HealthStrip';
import type { HomeData } from './homeData';
import { ProjectGrid } from './ProjectCard';
import { BadgeChip } from './ProjectStatus';
import { useNavigate } from './useNavigate';

function Tile({
  label,
  value,
  sub,
  onClick,
  active,
}: {
  label: string;
  value: number | string;
  sub: string;
  onClick: () => void;
  active?: boolean;
}) {
  return (
    <button
      type="button"
      className={`${card} p-4 text-left hover:border-primary/40 ${active ? 'border-primary/50 ring-1 ring-primary/30' : ''}`}
      onClick={onClick}
    >
      <p className="text-xs text-muted-foreground">{label}</p>
      <p className="mt-1 text-2xl font-bold tabular-nums">{value}</p>
      <p className="mt-1 truncate text-xs text-faint">{sub}</p>
    </button>
  );
}

/** Several projects: the health strip, four tiles that open their panels, and every project's card. */
export function MultiOverview({ data, reload }: { data: HomeData; reload: () => Promise<void> }) {
  const go = useNavigate();
  const [panel, setPanel] = useState<'' | 'questions' | 'attention' | 'pending'>('');
  const { busy, run } = useBusyTask<'parse'>(showMessage);
  const projects = data.overview.projects;
  const totals = data.overview.totals;
  const now = nowSeconds();
  const attention = projects
    .map((p) => ({ p, badge: projectBadge(p, now) }))
    .filter((x) => x.badge.kind !== 'ok');
  const pending = totals.pendingAnalysis ?? 0;
  const toggle = (name: typeof panel) => setPanel((cur) => (cur === name ? '' : name));

  async function parseNow() {
    await run('parse', async () => {
      const n = await api.analyzePending(null);
      return n > 0 ? successText(`已解析 ${n} 条`) : '当前没有待解析的回答';
    });
    await reload();
  }

  return (
    <div className="space-y-4">
      <HealthStrip data={data} />
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <Tile label="项目" value={totals.projectCount ?? projects.length} sub="点击管理项目" onClick={() => go('project')} />
        <Tile
          label="监测问题"
          value={totals.enabledQuestions ?? 0}
          sub="按项目查看 →"
          active={panel === 'questions'}
          onClick={() => toggle('questions')}
        />
        <Tile
          label="需注意"
          value={attention.length}
          sub={
            attention.length === 0
              ? '各项目数据正常'
              : `${attention[0].p.brandName} ${attention[0].badge.label}${attention.length > 1 ? ` 等 ${attention.length} 项` : ''}`
          }
          active={panel === 'attention'}
          onClick={() => toggle('attention')}
        />
        <Tile
          label="待补析"
          value={pending}
          sub={pending > 0 ? '回答解析排队中 →' : '探测数据已全部解析'}
          active={panel === 'pending'}
          onClick={() => toggle('pending')}
        />
      </div>

      {panel === 'questions' && (
        <div className={`${card} divide-y divide-border`}>
          {projects.map((p) => (
            <div key={p.id} className="flex items-center justify-between gap-3 px-4 py-2 text-sm">
              <span className="truncate">{p.brandName}</span>
              <span className="flex items-center gap-3">
                <span className="text-muted-foreground">{p.enabledQuestions ?? 0} 条</span>
                <button type="button" className={btnSecondary} onClick={() => go('project', p.id)}>
                  去管理问题
                </button>
              </span>
            </div>
          ))}
        </div>
      )}

      {panel === 'attention' && (
        <div className={`${card} p-4 text-sm`}>
          <p className="mb-2 text-xs text-muted-foreground">
            需注意的项目（环比下跌 = 总分比上一轮降 3 分以上；超 7 天未探测 = 建议手动跑一轮或检查自动化任务）
          </p>
          {attention.length === 0 ? (
            <p className="text-muted-foreground">各项目数据正常</p>
          ) : (
            <ul className="divide-y divide-border">
              {attention.map(({ p, badge }) => (
                <li key={p.id} className="flex items-center justify-between gap-3 py-2">
                  <span className="flex min-w-0 items-center gap-2">
                    <span className="truncate">{p.brandName}</span>
                    <BadgeChip badge={badge} />
                  </span>
                  <button type="button" className={btnSecondary} onClick={() => go('dashboard', p.id)}>
                    {badge.kind === 'drop' ? '查看明细' : '去探测'}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      {panel === 'pending' && (
        <div className={`${card} flex flex-wrap items-center justify-between gap-3 p-4 text-sm`}>
          <span>
            有 {pending} 条探测回答等待解析入库——通常在探测结束后自动处理，完成后首页和看板指标会自动刷新，无需其他操作。
          </span>
          <button type="button" className={btnPrimary} disabled={!!busy} onClick={() => void parseNow()}>
            {busy ? '解析中…' : '立即解析'}
          </button>
        </div>
      )}

      <SectionCard title="项目总览" subtitle={`${projects.length} 个项目 · 点击卡片进入看板`}>
        <ProjectGrid data={data} full />
      </SectionCard>
    </div>
  );
}
