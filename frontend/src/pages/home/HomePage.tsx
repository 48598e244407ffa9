import { AlertTriangle, CheckCircle2, Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import type {
  AutomationBudget,
  AutomationCalendar,
  AutomationTaskEntry,
  HomeOverview,
  HomeProject,
  PlatformCatalogEntry,
  ProviderConfig,
} from '../../api/types';
import { ScoreRing } from '../../components/ScoreRing';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary, card } from '../../components/ui';
import {
  budgetBar,
  formatChange,
  formatRate,
  formatShortTime,
  healthChips,
  homeStage,
  isProjectProbing,
  nextAutoFire,
  onboardingDone,
  projectBadge,
  suggestions,
  type Badge,
  type HomeStage,
} from '../../lib/home';
import type { PageId } from '../../lib/pages';
import { platformName } from '../../lib/platforms';
import { activityPhaseLabel } from '../../lib/activityLabels';
import { sortedActivities, useActivities } from '../../stores/activity';
import { showMessage } from '../../stores/message';
import { usePageRequest } from '../../stores/pageRequest';
import { selectRunning, useProbe } from '../../stores/probe';
import { useProjects } from '../../stores/project';
import { PageFrame } from '../PageFrame';
import { failureText, successText } from '../../lib/message';

export const GUIDE_DISMISSED_KEY = 'cv-home-guide-dismissed';

interface HomeData {
  overview: HomeOverview;
  configs: ProviderConfig[];
  budget: AutomationBudget | null;
  tasks: AutomationTaskEntry[];
  calendar: AutomationCalendar | null;
  catalog: PlatformCatalogEntry[];
}

const EMPTY_OVERVIEW: HomeOverview = { projects: [], totals: { projectCount: 0, enabledQuestions: 0, pendingAnalysis: 0 } };

const orNull = <T,>(p: Promise<T>): Promise<T | null> => p.then((v) => v ?? null, () => null);

async function loadHome(): Promise<HomeData> {
  const [overview, configs, budget, tasks, calendar, catalog] = await Promise.all([
    orNull(api.getHomeOverview()),
    orNull(api.getProviderConfigs()),
    orNull(api.getAutomationBudget()),
    orNull(api.listAutomation(null)),
    orNull(api.getAutomationCalendar(31)),
    orNull(api.getPlatformCatalog()),
  ]);
  // Without the overview or the configurations the page stays on the onboarding checklist.
  const core = overview && Array.isArray(overview.projects) && Array.isArray(configs);
  return {
    overview: core ? { ...EMPTY_OVERVIEW, ...overview, totals: { ...EMPTY_OVERVIEW.totals, ...overview.totals } } : EMPTY_OVERVIEW,
    configs: core ? configs : [],
    budget,
    tasks: Array.isArray(tasks?.tasks) ? tasks.tasks : [],
    calendar,
    catalog: Array.isArray(catalog) ? catalog : [],
  };
}

function readDismissed(): boolean {
  try {
    return localStorage.getItem(GUIDE_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

function writeDismissed(on: boolean) {
  try {
    if (on) localStorage.setItem(GUIDE_DISMISSED_KEY, '1');
    else localStorage.removeItem(GUIDE_DISMISSED_KEY);
  } catch {
    /* storage unavailable: the choice lasts for this view only */
  }
}

/** A mention rate as "43.8%", or a dash without the sign when unknown. */
const rateText = (rate: number | null | undefined) => {
  const text = formatRate(rate);
  return text === '—' ? text : `${text}%`;
};

const nowSeconds = () => Math.floor(Date.now() / 1000);

function useNavigate() {
  const requestPage = usePageRequest((s) => s.requestPage);
  return useCallback(
    (page: PageId, projectId?: string) => {
      if (projectId) useProjects.getState().setActive(projectId);
      requestPage(page);
    },
    [requestPage],
  );
}

export function HomePage() {
  const dataVersion = useProbe((s) => s.dataVersion);
  const [data, setData] = useState<HomeData | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);

  const load = useCallback(async () => {
    const mine = ++seq.current;
    setLoading(true);
    const next = await loadHome();
    if (mine !== seq.current) return;
    setData(next);
    setLoading(false);
  }, []);

  useEffect(() => {
    void load();
  }, [load, dataVersion]);

  return (
    <PageFrame
      page="home"
      subtitle="所有品牌的 AI 可见性一览与探测系统健康状态。"
      actions={
        <button type="button" className={btnSecondary} disabled={loading} onClick={() => void load()}>
          <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} />
          刷新
        </button>
      }
    >
      {data ? <HomeBody data={data} reload={load} /> : <p className="py-16 text-center text-sm text-muted-foreground">正在加载总览…</p>}
    </PageFrame>
  );
}

function HomeBody({ data, reload }: { data: HomeData; reload: () => Promise<void> }) {
  const projects = data.overview.projects;
  const stage: HomeStage = homeStage(projects, data.configs);
  if (stage === 'onboarding') return <Onboarding data={data} />;
  if (stage === 'no-provider') return <NoProvider data={data} />;
  if (stage === 'single') return <Single project={projects[0]} />;
  return <Multi data={data} reload={reload} />;
}

const STEPS: { title: string; hint: string; action: string; page: PageId }[] = [
  { title: '创建项目', hint: '填写品牌名即可，别名/竞品/官网验证都可以之后再补。', action: '去创建', page: 'project' },
  {
    title: '配置 AI 平台',
    hint: '至少配置一家平台的 API key（推荐豆包或文心）。设置页内有逐步开通指引。',
    action: '去设置',
    page: 'settings',
  },
  { title: '添加监测问题', hint: '品牌词之外，建议覆盖品类词与竞品语境；支持批量粘贴导入。', action: '去添加', page: 'project' },
  {
    title: '跑第一次探测',
    hint: '逐平台提问并解析提及/名次/情绪，完成后看板会生成品牌可见性总分。',
    action: '开始探测',
    page: 'dashboard',
  },
];

function Onboarding({ data }: { data: HomeData }) {
  const [dismissed, setDismissed] = useState(readDismissed);
  const go = useNavigate();
  const done = onboardingDone(data.overview.projects, data.configs, data.overview.totals.enabledQuestions ?? 0);
  if (dismissed) {
    return (
      <div className={`${card} p-5`}>
        <h2 className="text-base font-semibold">欢迎使用Veltora</h2>
        <p className="mt-1 text-sm text-muted-foreground">先去创建一个项目、配置 AI 平台，即可开始监测品牌在 AI 问答中的曝光。</p>
        <div className="mt-3 flex flex-wrap gap-2">
          <button type="button" className={btnPrimary} onClick={() => go('project')}>
            去项目页
          </button>
          <button type="button" className={btnSecondary} onClick={() => go('settings')}>
            去设置平台
          </button>
          <button
            type="button"
            className={btnSecondary}
            onClick={() => {
              writeDismissed(false);
              setDismissed(false);
            }}
          >
            重新显示引导
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className={`${card} p-6`}>
      <h2 className="text-lg font-bold">欢迎使用Veltora</h2>
      <p className="mt-1 text-sm text-muted-foreground">
        监测你的品牌在各 AI 平台问答中的曝光。完成下面四步，即可看到第一份品牌可见性报告。
      </p>
      <ol className="mt-5 space-y-3" aria-label="上手步骤">
        {STEPS.map((s, i) => (
          <li key={s.title} className="flex items-start justify-between gap-4 rounded-lg border border-border p-4" data-done={done[i]}>
            <div className="flex min-w-0 items-start gap-3">
              {done[i] ? (
                <CheckCircle2 className="mt-0.5 h-5 w-5 shrink-0 text-success" />
              ) : (
                <span className="mt-0.5 flex h-5 w-5 shrink-0 items-center justify-center rounded-full border border-border-strong text-xs text-muted-foreground">
                  {i + 1}
                </span>
              )}
              <div className="min-w-0">
                <p className={`font-medium ${done[i] ? 'text-muted-foreground line-through' : ''}`}>
                  第 {i + 1} 步 · {s.title}
                </p>
                <p className="mt-0.5 text-xs text-muted-foreground">{s.hint}</p>
              </div>
            </div>
            {!done[i] && (
              <button type="button" className={`${btnPrimary} shrink-0`} onClick={() => go(s.page)}>
                {s.action}
              </button>
            )}
          </li>
        ))}
      </ol>
      <button
        type="button"
        className="mt-4 text-xs text-muted-foreground hover:text-primary"
        onClick={() => {
          writeDismissed(true);
          setDismissed(true);
        }}
      >
        先随便看看，跳过引导
      </button>
    </div>
  );
}

function useProbingCheck() {
  const running = useProbe(selectRunning);
  const projectName = useProbe((s) => s.projectName);
  const activities = useActivities((s) => s.activities);
  const list = sortedActivities(activities);
  return {
    isProbing: (p: HomeProject) => isProjectProbing(p, { running, projectName }, list),
    unfinished: list.filter((a) => !a.finished),
  };
}

const BADGE_TONES: Record<Badge['kind'], string> = {
  none: 'bg-muted text-muted-foreground',
  drop: 'bg-destructive/10 text-destructive',
  stale: 'bg-warning/15 text-warning',
  ok: 'bg-success/10 text-success',
  probing: 'bg-primary/10 text-primary',
};

function BadgeChip({ badge }: { badge: Badge }) {
  return (
    <span className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs ${BADGE_TONES[badge.kind]}`}>
      {badge.kind === 'probing' && <Loader2 className="h-3 w-3 animate-spin" />}
      {badge.label}
    </span>
  );
}

function ChangeText({ p }: { p: HomeProject }) {
  const change = formatChange(p.score, p.previousScore);
  const tone = change.dir === 'up' ? 'text-success' : change.dir === 'down' ? 'text-destructive' : 'text-muted-foreground';
  return <span className={tone}>{change.text}</span>;
}

function ProjectCard({ p, data, full }: { p: HomeProject; data: HomeData; full: boolean }) {
  const go = useNavigate();
  const { isProbing } = useProbingCheck();
  const badge = projectBadge(p, nowSeconds(), isProbing(p));
  const next = full ? nextAutoFire(p.id, data.tasks, data.calendar, nowSeconds()) : null;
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
        最近 {formatShortTime(p.lastProbeAt)}
        {full && (next === null ? ' · 自动化未开启' : ` · 下次自动 ${formatShortTime(next)}`)}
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

function ProjectGrid({ data, full }: { data: HomeData; full: boolean }) {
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

function NoProvider({ data }: { data: HomeData }) {
  const go = useNavigate();
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-warning/40 bg-warning/10 p-4 text-sm">
        <span className="flex items-start gap-2">
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0 text-warning" />
          还没有配置任何 AI 平台（或已有 key 全部失效），探测无法进行。至少配置一家平台的 API key 才能开始监测。
        </span>
        <button type="button" className={btnPrimary} onClick={() => go('settings')}>
          去设置
        </button>
      </div>
      <SectionCard title="项目" subtitle={`${data.overview.projects.length} 个`}>
        <ProjectGrid data={data} full={false} />
      </SectionCard>
    </div>
  );
}

function Single({ project: p }: { project: HomeProject }) {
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
            提及率 {rateText(p.mentionRate)} · 最近探测 {formatShortTime(p.lastProbeAt)}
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

const CHIP_TONES: Record<string, string> = {
  未配置: 'border-border text-faint',
  已暂停: 'border-warning/40 text-warning',
  异常: 'border-destructive/40 text-destructive',
  正常: 'border-success/40 text-success',
};

function HealthStrip({ data }: { data: HomeData }) {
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

function Multi({ data, reload }: { data: HomeData; reload: () => Promise<void> }) {
  const go = useNavigate();
  const [panel, setPanel] = useState<'' | 'questions' | 'attention' | 'pending'>('');
  const [parsing, setParsing] = useState(false);
  const projects = data.overview.projects;
  const totals = data.overview.totals;
  const now = nowSeconds();
  const attention = projects
    .map((p) => ({ p, badge: projectBadge(p, now) }))
    .filter((x) => x.badge.kind !== 'ok');
  const pending = totals.pendingAnalysis ?? 0;
  const toggle = (name: typeof panel) => setPanel((cur) => (cur === name ? '' : name));

  async function parseNow() {
    setParsing(true);
    try {
      const n = await api.analyzePending(null);
      showMessage(n > 0 ? successText(`已解析 ${n} 条`) : '当前没有待解析的回答');
    } catch (e) {
      showMessage(failureText(e));
    } finally {
      setParsing(false);
    }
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
          <button type="button" className={btnPrimary} disabled={parsing} onClick={() => void parseNow()}>
            {parsing ? '解析中…' : '立即解析'}
          </button>
        </div>
      )}

      <SectionCard title="项目总览" subtitle={`${projects.length} 个项目 · 点击卡片进入看板`}>
        <ProjectGrid data={data} full />
      </SectionCard>
    </div>
  );
}
