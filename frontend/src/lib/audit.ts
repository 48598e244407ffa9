// Rules of the optimisation page: the re-check summary, the comparison classes, the crawl scope fields,
// the fix list and the content-review threshold.
import type { AuditCheck, AuditListItem } from '../api/types';
import { splitList } from './project';

/** A score as shown: rounded, 0 when missing. */
export const rounded = (score: number | null | undefined): number =>
  typeof score === 'number' && Number.isFinite(score) ? Math.round(score) : 0;

/** "▲ +{d}", "▼ {d}" or the level text, for a difference of rounded scores. */
export function deltaMark(d: number, level = '持平'): string {
  if (d > 0) return `▲ +${d}`;
  if (d < 0) return `▼ ${d}`;
  return level;
}

export interface Recheck {
  newer: AuditListItem;
  older: AuditListItem;
  newScore: number;
  oldScore: number;
  diff: number;
}

/**
 * The re-check of a fix: only when the two newest audits (newest first) are both own audits of the same
 * address. Scores are compared rounded, as they are shown.
 */
export function recheckSummary(audits: AuditListItem[]): Recheck | null {
  if (audits.length < 2) return null;
  const [newer, older] = audits;
  if (newer.isCompetitor || older.isCompetitor || newer.url !== older.url) return null;
  const newScore = rounded(newer.score);
  const oldScore = rounded(older.score);
  return { newer, older, newScore, oldScore, diff: newScore - oldScore };
}

export function recheckText(r: Recheck): string {
  return `整改复查：本次 ${r.newScore} 分，上次${r.oldScore} 分`;
}

/** The recommended baseline ("上次") for a target: the newest older audit of the same address (list newest first). */
export function recommendedBaseline(audits: AuditListItem[], target: AuditListItem): string | null {
  const at = audits.findIndex((a) => a.id === target.id);
  return audits.slice(at + 1).find((a) => a.url === target.url)?.id ?? null;
}

export type CompareClass = 'fixed' | 'new' | 'still' | 'kept';

export const COMPARE_CLASSES: { id: CompareClass; label: string }[] = [
  { id: 'fixed', label: '✓ 已修复' },
  { id: 'new', label: '🆕 新增问题' },
  { id: 'still', label: '⚠ 仍待整改' },
  { id: 'kept', label: '➖ 维持通过' },
];

/** A check's class from its baseline and current status: anything but "pass" counts as not passed. */
export function compareClass(baseline: string | null | undefined, current: string | null | undefined): CompareClass {
  const was = baseline === 'pass';
  const is = current === 'pass';
  if (!was && is) return 'fixed';
  if (was && !is) return 'new';
  return was ? 'kept' : 'still';
}

/** Crawl scope paths as typed: split at "，" or ",", trimmed, blanks dropped. */
export const splitScopePaths = splitList;

export const joinScopePaths = (paths: string[] | undefined): string => (paths ?? []).join('，');

export const DEFAULT_SCOPE_PAGES = 6;

/** The page count of the scope form: a whole number from 1 to the cap; anything unreadable is the default. */
export function scopePages(input: string | number, cap: number): number {
  const n = typeof input === 'number' ? input : Number.parseInt(String(input).trim(), 10);
  const top = Math.max(1, Math.floor(cap));
  if (!Number.isFinite(n)) return Math.min(DEFAULT_SCOPE_PAGES, top);
  return Math.min(top, Math.max(1, Math.floor(n)));
}

/** The fix list: failed checks first, then warned ones, each in check order. */
export function fixList(checks: AuditCheck[] | null | undefined): AuditCheck[] {
  const list = checks ?? [];
  return [...list.filter((c) => c.status === 'fail'), ...list.filter((c) => c.status === 'warn')];
}

export const STATUS_LABELS: Record<string, string> = { pass: '通过', warn: '待优化', fail: '未通过' };

export const PRIORITY_LABELS: Record<string, string> = { high: '高', medium: '中', low: '低' };

export const REVIEW_MIN_CHARS = 100;

/** Characters (code points) of the text after trimming, as the review counts them. */
export function reviewLength(text: string): number {
  return [...text.trim()].length;
}

export const canReview = (text: string): boolean => reviewLength(text) >= REVIEW_MIN_CHARS;

/**
 * A score the review model wrote, or null when it wrote none that can be read as a number: the reply
 * is the model's object unchecked, so a key may be missing, null, a word or a number written as text.
 */
export function reviewScore(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(value)) return Number(value);
  return null;
}

/** The line under a review whose model left scores out, naming them; "" when every score is there. */
export function missingScoresText(labels: string[]): string {
  if (labels.length === 0) return '';
  return `⚠ 解析模型这次没有给出可用的分数（${labels.join('、')}），以「—」显示；可再点「分析可引用性」重试`;
}

/** Bar colour classes: green from 80, amber from 50, else red. */
export function scoreTone(score: number): string {
  if (score >= 80) return 'bg-success';
  if (score >= 50) return 'bg-warning';
  return 'bg-destructive';
}

export const scoreTextTone = (score: number | null | undefined): string => {
  const s = rounded(score);
  if (s >= 80) return 'text-success';
  if (s >= 50) return 'text-warning';
  return 'text-destructive';
};

/** A bar's width in percent: at least 2 so an empty bar still shows. */
export const barWidth = (score: number | null | undefined): number => Math.max(2, Math.min(100, rounded(score)));

export function hostOf(url: string): string {
  try {
    return new URL(/^[a-z]+:\/\//i.test(url) ? url : `https://${url}`).host;
  } catch {
    return url;
  }
}

export interface TrendLine {
  key: string;
  label: string;
  points: { t: number; score: number }[];
}

/** One line per audited address, oldest point first. */
export function scoreTrend(audits: AuditListItem[]): TrendLine[] {
  const lines = new Map<string, TrendLine>();
  for (const a of [...audits].sort((x, y) => x.createdAt - y.createdAt)) {
    if (typeof a.score !== 'number' || !Number.isFinite(a.score)) continue;
    const key = `${a.isCompetitor ? 'c' : 'o'}:${a.url}`;
    let line = lines.get(key);
    if (!line) {
      line = { key, label: a.isCompetitor ? `竞品 · ${hostOf(a.url)}` : '本项目官网', points: [] };
      lines.set(key, line);
    }
    line.points.push({ t: a.createdAt, score: Math.round(a.score * 10) / 10 });
  }
  const list = [...lines.values()];
  // Two own addresses would share a label: the host tells them apart.
  const own = list.filter((l) => l.key.startsWith('o:'));
  if (own.length > 1) for (const l of own) l.label = `本项目官网 · ${hostOf(l.key.slice(2))}`;
  return list;
}

