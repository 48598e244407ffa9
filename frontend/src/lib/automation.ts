// Rules of the automation page: task kinds, schedule presets, the budget field, resume results and the
// trigger calendar.
import type { ProbeRunLine, ResumableRound } from '../api/types';
import { platformName } from './platforms';

export type TaskKind = 'probe' | 'audit' | 'report';

export const TASK_KINDS: { kind: TaskKind; label: string; tip: string }[] = [
  {
    kind: 'probe',
    label: '探测链',
    tip: '自动执行：按问题池逐平台探测 → 解析提及/名次/情绪 → 刷新 AI 诊断。出现负面表述时推送提醒。有探测费用。',
  },
  { kind: 'audit', label: '官网体检', tip: '自动体检官网（或任务里指定的 URL），分数较上次下降 ≥5 分时推送预警。' },
  { kind: 'report', label: '诊断周报', tip: '自动导出 HTML 诊断报告（含指标、信源地图、体检摘要）到 reports 目录。' },
];

export const kindLabel = (kind: string): string => TASK_KINDS.find((k) => k.kind === kind)?.label ?? kind;

export const CUSTOM_PRESET = '自定义…';

export const SCHEDULE_PRESETS: { label: string; cron: string }[] = [
  { label: '每周一 08:00', cron: '0 0 8 * * 1' },
  { label: '每天 08:00', cron: '0 0 8 * * *' },
  { label: '每月 1 日 08:00', cron: '0 0 8 1 * *' },
];

export const DEFAULT_TASK_CRON = '0 0 8 * * 1';

/** The preset label of a cron, or "自定义…" when none matches. */
export function presetOf(cron: string): string {
  return SCHEDULE_PRESETS.find((p) => p.cron === cron.trim())?.label ?? CUSTOM_PRESET;
}

const WEEKDAY_WORDS = ['日', '一', '二', '三', '四', '五', '六', '日'];

/**
 * A daily, weekly or monthly cron at one time of day in words ("每天 21:00", "每周一 08:00",
 * "每月 1 日 08:00"); null for any other schedule, which is shown as its cron alone.
 */
export function scheduleInWords(cron: string): string | null {
  const fields = cron.trim().split(/\s+/);
  if (fields.length !== 6) return null;
  const [sec, min, hour, day, month, weekday] = fields;
  const number = (t: string, max: number): number | null => (/^\d{1,2}$/.test(t) && Number(t) <= max ? Number(t) : null);
  const m = number(min, 59);
  const h = number(hour, 23);
  if (sec !== '0' || m === null || h === null || month !== '*') return null;
  const time = `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
  if (day === '*' && weekday === '*') return `每天 ${time}`;
  const w = number(weekday, 7);
  if (day === '*' && w !== null) return `每周${WEEKDAY_WORDS[w]} ${time}`;
  const d = number(day, 31);
  if (d !== null && d >= 1 && weekday === '*') return `每月 ${d} 日 ${time}`;
  return null;
}

/** What a custom cron field saves when it loses focus: the trimmed text, or null when empty or unchanged. */
export function cronToSave(saved: string, typed: string): string | null {
  const next = typed.trim();
  return next && next !== saved.trim() ? next : null;
}

export const BULK_TEMPLATES: { label: string; kind: TaskKind; cron: string }[] = [
  { label: '每周一探测链', kind: 'probe', cron: '0 0 8 * * 1' },
  { label: '每周官网体检', kind: 'audit', cron: '0 0 9 * * 1' },
  { label: '每月诊断报告', kind: 'report', cron: '0 0 9 1 * *' },
];

export const RUN_STATUS_LABELS: Record<string, string> = {
  success: '成功',
  failed: '失败',
  skipped_budget: '预算跳过',
  skipped_running: '执行中跳过',
  skipped_empty: '无数据',
  running: '执行中',
  interrupted: '已中断',
};

export const runStatusLabel = (status: string): string => RUN_STATUS_LABELS[status] ?? status;

export const BUDGET_REFUSED = '✗ 预算需为非负数字';

/**
 * The budget as typed: a decimal number of 0 or more, with an exponent if the user writes one ("1e9"),
 * finite as a number. Empty text, negative numbers, hexadecimal, words and digit groups are refused
 * (Number('') would read as 0); the bridge answers for the range it accepts.
 */
export function parseBudget(text: string): number | null {
  const t = text.trim();
  if (!/^\+?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) && n >= 0 ? n : null;
}

/** The spent share of the budget in percent, capped at 100; a budget under 0.01 counts as 0.01. */
export function budgetPercent(spent: number | null | undefined, budget: number | null | undefined): number {
  const s = typeof spent === 'number' && Number.isFinite(spent) ? spent : 0;
  const b = typeof budget === 'number' && Number.isFinite(budget) ? budget : 0;
  return Math.min((s / Math.max(b, 0.01)) * 100, 100);
}

export const money = (v: number | null | undefined, digits: number): string =>
  (typeof v === 'number' && Number.isFinite(v) ? v : 0).toFixed(digits);

/** A task's estimate per run; without a number (its inputs could not be read) it says so, never ¥0. */
export const perRunText = (v: number | null | undefined): string =>
  typeof v === 'number' && Number.isFinite(v) ? `预估 ¥${money(v, 3)}/次` : '预估费用无法计算（读取失败，详见日志）';

/** "{platform} 缺 {missing}" parts joined by "、". */
export function resumeParts(round: ResumableRound, nameOf: (id: string) => string = platformName): string {
  return (round.runs ?? []).map((r) => `${nameOf(r.provider)} 缺 ${r.missing}`).join('、');
}

const PAUSE_REASONS: Record<string, string> = { paused_429: '限流暂停', paused_fail: '连续失败暂停' };

/** The message after a resume: the platforms left with gaps, or the success text. */
export function resumeResultMessage(lines: ProbeRunLine[], nameOf: (id: string) => string = platformName): string {
  const partial = lines.filter((l) => l.status !== 'completed' || (l.failed_calls ?? 0) > 0);
  if (partial.length === 0) return '✓ 缺口补跑完成，正在解析新回答（完成后看板自动刷新）';
  const parts = partial.map(
    (l) => `${nameOf(l.platform_id)}（${PAUSE_REASONS[l.status] ?? '有失败'}，失败 ${l.failed_calls ?? 0} 次）`,
  );
  return `⚠ 缺口补跑部分完成：${parts.join('、')}——剩余缺口可稍后再次点「继续跑」补齐`;
}

/** The text after "运行": none for a cancelled probe. */
export function runNowMessage(result: { status?: string; summary?: string }): string {
  const summary = result.summary ?? '';
  const status = result.status ?? '';
  if (summary.includes('已取消')) return '';
  if (status === 'success') return `✓ ${summary}`;
  return `任务结束（${runStatusLabel(status)}）：${summary}`;
}

export interface MonthCalendar {
  year: number;
  month: number; // 0-based
  /** Day numbers in grid order starting on Sunday; null for the blanks before day 1. */
  cells: (number | null)[];
  counts: Record<number, number>;
  total: number;
}

/** The month of `now` (local time) with the fire times counted by their local day. */
export function monthCalendar(now: Date, fires: number[]): MonthCalendar {
  const year = now.getFullYear();
  const month = now.getMonth();
  const first = new Date(year, month, 1).getDay();
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (number | null)[] = [...Array<null>(first).fill(null), ...Array.from({ length: days }, (_, i) => i + 1)];
  const counts: Record<number, number> = {};
  let total = 0;
  for (const t of fires) {
    if (typeof t !== 'number' || !Number.isFinite(t)) continue;
    const d = new Date(t * 1000);
    if (d.getFullYear() !== year || d.getMonth() !== month) continue;
    counts[d.getDate()] = (counts[d.getDate()] ?? 0) + 1;
    total += 1;
  }
  return { year, month, cells, counts, total };
}

export const WEEKDAY_HEADERS = ['日', '一', '二', '三', '四', '五', '六'];
