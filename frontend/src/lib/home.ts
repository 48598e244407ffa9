// Rules of the home page: its stage, the onboarding checklist, project badges, changes and the health strip.
import type {
  AutomationActivity,
  AutomationCalendar,
  AutomationTaskEntry,
  HomeProject,
  PlatformCatalogEntry,
  ProviderConfig,
} from '../api/types';
import { KEY_UNREADABLE, keyUnreadable } from './settings';

export type HomeStage = 'onboarding' | 'no-provider' | 'single' | 'multi';

const WEEK_SECONDS = 7 * 86_400;
export const DROP_THRESHOLD = 3;

/** The project made at first start that the user has not touched yet. */
export function isUntouchedSeed(p: HomeProject): boolean {
  return (
    p.id === 'default' &&
    p.name === '默认项目' &&
    p.brandName === '我的品牌' &&
    (p.enabledQuestions ?? 0) === 0 &&
    (p.samples ?? 0) === 0
  );
}

/** A platform can probe when it has a key whose last connection test did not fail (never tested counts). */
export function isUsablePlatform(c: ProviderConfig): boolean {
  return c.hasKey && c.lastTestOk !== 0;
}

export function homeStage(projects: HomeProject[], configs: ProviderConfig[]): HomeStage {
  if (projects.length === 0 || (projects.length === 1 && isUntouchedSeed(projects[0]))) return 'onboarding';
  if (!configs.some(isUsablePlatform)) return 'no-provider';
  if (projects.length === 1) return 'single';
  return 'multi';
}

/** Which of the four onboarding steps are done. */
export function onboardingDone(
  projects: HomeProject[],
  configs: ProviderConfig[],
  enabledQuestionsTotal: number,
): [boolean, boolean, boolean, boolean] {
  return [
    projects.some((p) => !isUntouchedSeed(p)),
    configs.some(isUsablePlatform),
    enabledQuestionsTotal > 0,
    projects.some((p) => (p.samples ?? 0) > 0),
  ];
}

const oneDecimal = (n: number) => Math.round(n * 10) / 10;

/** The drop of the score against the previous round, to one decimal; null without both scores. */
export function scoreDrop(p: Pick<HomeProject, 'score' | 'previousScore'>): number | null {
  if (typeof p.score !== 'number' || typeof p.previousScore !== 'number') return null;
  return oneDecimal(p.previousScore - p.score);
}

export type BadgeKind = 'none' | 'drop' | 'stale' | 'ok' | 'probing';

export interface Badge {
  kind: BadgeKind;
  label: string;
}

/** The status badge of a project card (a project being probed shows "探测中" instead). */
export function projectBadge(p: HomeProject, nowSeconds: number, probing = false): Badge {
  if (probing) return { kind: 'probing', label: '探测中' };
  if ((p.samples ?? 0) <= 0) return { kind: 'none', label: '无数据' };
  const drop = scoreDrop(p);
  if (drop !== null && drop >= DROP_THRESHOLD) return { kind: 'drop', label: `环比下跌 ${drop.toFixed(1)} 分` };
  if (typeof p.lastProbeAt === 'number' && nowSeconds - p.lastProbeAt > WEEK_SECONDS) {
    return { kind: 'stale', label: '超 7 天未探测' };
  }
  return { kind: 'ok', label: '正常' };
}

export type ChangeDir = 'none' | 'flat' | 'up' | 'down';

/** "环比 —", "环比持平", or ▲/▼ with the absolute difference to one decimal. */
export function formatChange(score: number | null | undefined, previous: number | null | undefined): {
  dir: ChangeDir;
  text: string;
} {
  if (typeof score !== 'number' || typeof previous !== 'number') return { dir: 'none', text: '环比 —' };
  const diff = oneDecimal(score - previous);
  if (diff === 0) return { dir: 'flat', text: '环比持平' };
  return diff > 0 ? { dir: 'up', text: `▲ ${diff.toFixed(1)}` } : { dir: 'down', text: `▼ ${Math.abs(diff).toFixed(1)}` };
}

/** A mention rate (0..1) as a percentage with one decimal, "—" when unknown. */
export function formatRate(rate: number | null | undefined): string {
  return typeof rate === 'number' && Number.isFinite(rate) ? (rate * 100).toFixed(1) : '—';
}


/** The earliest future fire among the enabled tasks of the project, or null when automation is off. */
export function nextAutoFire(
  projectId: string,
  tasks: AutomationTaskEntry[],
  calendar: AutomationCalendar | null,
  nowSeconds: number,
): number | null {
  const enabled = new Set(tasks.filter((t) => t.projectId === projectId && t.enabled).map((t) => t.id));
  let next: number | null = null;
  for (const item of calendar?.items ?? []) {
    if (item.projectId !== projectId || !enabled.has(item.id)) continue;
    for (const f of item.fires ?? []) if (f > nowSeconds && (next === null || f < next)) next = f;
  }
  return next;
}

export type HealthStatus = '未配置' | typeof KEY_UNREADABLE | '已暂停' | '异常' | '正常';

export function platformHealth(config: ProviderConfig | undefined): HealthStatus {
  if (keyUnreadable(config)) return KEY_UNREADABLE;
  if (!config || !config.hasKey) return '未配置';
  if (config.paused) return '已暂停';
  if (config.lastTestOk === 0) return '异常';
  return '正常';
}

export type BudgetTone = 'normal' | 'amber' | 'red';

/** The month's budget bar: spent / budget, full (and normal) when the budget is 0. */
export function budgetBar(budget: number, spent: number): { pct: number; tone: BudgetTone } {
  if (budget <= 0) return { pct: 100, tone: 'normal' };
  const ratio = spent / budget;
  const tone: BudgetTone = ratio >= 1 ? 'red' : ratio >= 0.8 ? 'amber' : 'normal';
  return { pct: Math.max(0, Math.min(100, ratio * 100)), tone };
}

/** Whether a project is being probed: the window's own probe by name, or an unfinished automation probe. */
export function isProjectProbing(
  p: Pick<HomeProject, 'id' | 'name'>,
  followed: { running: boolean; projectName: string },
  activities: AutomationActivity[],
): boolean {
  if (followed.running && followed.projectName === p.name) return true;
  return activities.some((a) => !a.finished && a.kind === 'probe' && a.projectId === p.id);
}

export interface Suggestion {
  text: string;
  action: string;
  page: 'dashboard' | 'project' | 'automation';
}

/** The next-step suggestions of the single-project summary. */
export function suggestions(p: HomeProject): Suggestion[] {
  if ((p.samples ?? 0) <= 0) {
    return [
      {
        text: '还没有探测数据——先跑一次探测，看看品牌在各 AI 平台的提及、名次与情绪。',
        action: '去探测',
        page: 'dashboard',
      },
    ];
  }
  const out: Suggestion[] = [];
  if (typeof p.previousScore !== 'number') {
    out.push({ text: '已有首轮数据。再跑一轮探测，看板就会生成环比趋势与平台对比。', action: '再探测一轮', page: 'dashboard' });
  }
  const drop = scoreDrop(p);
  if (drop !== null && drop >= DROP_THRESHOLD) {
    out.push({ text: `总分环比下跌 ${drop.toFixed(1)} 分，建议到看板定位是哪个平台掉了。`, action: '查看看板', page: 'dashboard' });
  }
  if ((p.enabledQuestions ?? 0) < 5) {
    out.push({
      text: `监测问题只有 ${p.enabledQuestions ?? 0} 条，样本偏少会影响结论稳定性，建议补充品类词与竞品语境。`,
      action: '去补题',
      page: 'project',
    });
  }
  if (out.length === 0) {
    out.push({ text: '数据正常。可在自动化页配置定时探测，持续盯盘无需手动。', action: '去自动化', page: 'automation' });
  }
  return out;
}

/** The catalogue platforms in order with the configuration of each. */
export function healthChips(
  catalog: PlatformCatalogEntry[],
  configs: ProviderConfig[],
): { id: string; name: string; status: HealthStatus }[] {
  return catalog.map((c) => ({
    id: c.id,
    name: c.name,
    status: platformHealth(configs.find((x) => x.provider === c.id)),
  }));
}
