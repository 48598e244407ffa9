// Pure rules of the sources page: time windows, registry filters and labels, log-file rules,
// the calibration answer count and the traffic report's number formats.

import type { RegistryItem, TrafficAnalysis } from '../api/types';
import { successText, warningText } from './message';
import { sinceTs, TIME_FILTERS, type TimeFilter } from './probeDetail';

export type TimeWindow = TimeFilter;

export const TIME_WINDOWS = TIME_FILTERS;

/** The registry's lower time bound in whole Unix seconds; null for all time. "今天" starts at local midnight. */
export function windowSince(window: TimeWindow, nowMs: number): number | null {
  const since = sinceTs(window, nowMs / 1000);
  return since === null ? null : Math.round(since);
}

// ---- citation registry ----

export interface RegistryFilter {
  owner: 'all' | 'own' | 'competitor' | 'third';
  category: string;
  /** 'all', 'own' or a competitor's name. */
  brand: string;
  search: string;
}

export const ALL_FILTER: RegistryFilter = { owner: 'all', category: 'all', brand: 'all', search: '' };

export const OWNER_OPTIONS: { id: RegistryFilter['owner']; label: string }[] = [
  { id: 'all', label: '全部归属' },
  { id: 'own', label: '我的官网' },
  { id: 'competitor', label: '竞品' },
  { id: 'third', label: '第三方' },
];

/** The registry answer's items, whatever came back (a failure or an odd answer reads as none). */
export function registryItems(answer: unknown): RegistryItem[] {
  const items = (answer as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return [];
  return items
    .filter((i): i is Record<string, unknown> => !!i && typeof i === 'object' && typeof (i as { url?: unknown }).url === 'string')
    .map((i) => ({
      url: String(i.url),
      domain: typeof i.domain === 'string' ? i.domain : '',
      category: typeof i.category === 'string' ? i.category : '',
      owner: typeof i.owner === 'string' ? i.owner : 'third',
      competitorName: typeof i.competitorName === 'string' ? i.competitorName : null,
      count: Number(i.count) || 0,
      providers: Array.isArray(i.providers) ? i.providers.filter((p): p is string => typeof p === 'string') : [],
      firstSeen: Number(i.firstSeen) || 0,
      lastSeen: Number(i.lastSeen) || 0,
      brandHits:
        i.brandHits && typeof i.brandHits === 'object'
          ? Object.fromEntries(
              Object.entries(i.brandHits as Record<string, unknown>).filter(([, n]) => typeof n === 'number' && n > 0),
            ) as Record<string, number>
          : {},
    }));
}

export function filterRegistry(items: RegistryItem[], f: RegistryFilter): RegistryItem[] {
  const needle = f.search.trim().toLowerCase();
  return items.filter(
    (i) =>
      (f.owner === 'all' || i.owner === f.owner) &&
      (f.category === 'all' || i.category === f.category) &&
      (f.brand === 'all' || (i.brandHits[f.brand] ?? 0) > 0) &&
      (!needle || i.url.toLowerCase().includes(needle) || i.domain.toLowerCase().includes(needle)),
  );
}

/** Categories present, in order of first appearance. */
export function registryCategories(items: RegistryItem[]): string[] {
  return [...new Set(items.map((i) => i.category).filter(Boolean))];
}

/** Competitor names seen in any item's brand hits, in order of first appearance. */
export function registryBrands(items: RegistryItem[]): string[] {
  return [...new Set(items.flatMap((i) => Object.keys(i.brandHits)).filter((b) => b !== 'own'))];
}

export function registryCounter(total: number, shown: number, filtered: boolean): string {
  return `共 ${total} 个 URL${filtered ? `，筛选出 ${shown}` : ''}`;
}

export const isFiltered = (f: RegistryFilter): boolean =>
  f.owner !== 'all' || f.category !== 'all' || f.brand !== 'all' || f.search.trim() !== '';

export function ownerLabel(item: Pick<RegistryItem, 'owner' | 'competitorName'>): string {
  if (item.owner === 'own') return '我的官网';
  if (item.owner === 'competitor') return `竞品·${item.competitorName ?? ''}`;
  return '第三方';
}

/** Brand hits for the "关联品牌" column: the own brand first, then by count (equal counts keep their order). */
export function brandHitList(hits: Record<string, number>): { key: string; count: number }[] {
  const rest = Object.entries(hits)
    .filter(([k]) => k !== 'own')
    .map(([key, count]) => ({ key, count }))
    .sort((a, b) => b.count - a.count);
  return hits.own ? [{ key: 'own', count: hits.own }, ...rest] : rest;
}

export const AUTHORITY_LABELS: Record<string, string> = { high: '权威', medium: '中等', low: '低质' };

const bareHost = (d: string) => d.trim().toLowerCase().replace(/^www\./, '');

/** The scored authority of each domain (label and reason), from the model's stored answer. */
export function authorityByDomain(answer: unknown): Map<string, { label: string; reason: string }> {
  const out = new Map<string, { label: string; reason: string }>();
  const scores = (answer as { scores?: unknown } | null)?.scores;
  if (!Array.isArray(scores)) return out;
  for (const s of scores) {
    if (!s || typeof s !== 'object') continue;
    const { domain, authority, reason } = s as Record<string, unknown>;
    if (typeof domain !== 'string' || typeof authority !== 'string') continue;
    const label = AUTHORITY_LABELS[authority.toLowerCase()];
    if (label) out.set(bareHost(domain), { label, reason: typeof reason === 'string' ? reason : '' });
  }
  return out;
}

export const authorityOf = (map: Map<string, { label: string; reason: string }>, domain: string) =>
  map.get(bareHost(domain));

export const MAX_PLATFORMS_SHOWN = 3;

// ---- calibration ----

export const CALIBRATION_PLATFORMS = ['ark', 'qwen', 'kimi', 'zhipu', 'wenxin'] as const;

/** An answer counts from 4 characters (code points) after trimming. */
export const answerCounts = (answer: string): boolean => [...answer.trim()].length >= 4;

export const countedAnswers = (answers: string[]): number => answers.filter(answerCounts).length;

// ---- traffic ----

/** A dropped file must be an access log: .log, .txt or .gz (so "access.log.1" is refused). */
export function isLogFileName(path: string): boolean {
  const name = path.split(/[\\/]/).pop()?.toLowerCase() ?? '';
  return name.endsWith('.log') || name.endsWith('.txt') || name.endsWith('.gz');
}

/** A log's span: days with one decimal from 48 hours on, else hours with one decimal and at least 0.1. */
export function formatSpan(seconds: number): string {
  const hours = Math.max(0, seconds) / 3600;
  if (hours >= 48) return `${(hours / 24).toFixed(1)} 天`;
  return `${Math.max(0.1, hours).toFixed(1)} 小时`;
}

/** Chart values: "{n}k" from 1,000 on (one decimal, none when whole). */
export function formatK(n: number): string {
  if (Math.abs(n) < 1000) return String(n);
  return `${Number((n / 1000).toFixed(1))}k`;
}

export interface PanelLogFile {
  name: string;
  size: number;
  mtime: number;
  relPath: string;
  kind: string;
  label: string;
  analyzable: boolean;
  note: string;
}

/** A modification time as seconds: a number, a numeric text or a date text. */
function timeValue(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') {
    const n = Number(v);
    if (Number.isFinite(n)) return n;
    const parsed = Date.parse(v.replace(' ', 'T'));
    return Number.isFinite(parsed) ? parsed / 1000 : 0;
  }
  return 0;
}

export function panelLogFiles(answer: unknown): PanelLogFile[] {
  const files = (answer as { files?: unknown } | null)?.files;
  if (!Array.isArray(files)) return [];
  return files
    .filter((f): f is Record<string, unknown> => !!f && typeof f === 'object' && typeof (f as { name?: unknown }).name === 'string')
    .map((f) => ({
      name: String(f.name),
      size: Number(f.size) || 0,
      mtime: timeValue(f.mtime),
      relPath: typeof f.relPath === 'string' ? f.relPath : '',
      kind: typeof f.kind === 'string' ? f.kind : 'other',
      label: typeof f.label === 'string' ? f.label : '',
      analyzable: f.analyzable === true,
      note: typeof f.note === 'string' ? f.note : '',
    }));
}

export const remoteName = (f: Pick<PanelLogFile, 'relPath' | 'name'>): string => f.relPath + f.name;

/** "推荐": the three most recently modified site access logs larger than 1,024 bytes. */
export function recommendedLogs(files: PanelLogFile[]): Set<string> {
  return new Set(
    files
      .filter((f) => f.kind === 'site_access' && f.size > 1024)
      .sort((a, b) => b.mtime - a.mtime)
      .slice(0, 3)
      .map(remoteName),
  );
}

/**
 * The history archives of a log-folder file: files of sub-directories whose lower-cased path holds the
 * site's name (the file name without ".log", which must contain a dot), newest first. Null when the file
 * names no site.
 */
export function siteArchives(file: PanelLogFile, files: PanelLogFile[]): PanelLogFile[] | null {
  if (file.relPath || !file.name.toLowerCase().endsWith('.log')) return null;
  const site = file.name.slice(0, -4).toLowerCase();
  if (!site.includes('.')) return null;
  return files
    .filter((f) => f.relPath && remoteName(f).toLowerCase().includes(site))
    .sort((a, b) => b.mtime - a.mtime);
}

// ---- traffic report ----

/** The answer of a log import; `incomplete` is set when only the start of the file could be read. */
export interface ImportSummary {
  importId?: string;
  parsedLines: number;
  crawlerHits: number;
  referrerHits: number;
  incomplete?: { message: string } | null;
}

/** "✓ <done>", or a warning that adds why the file was read only in part. */
export function importMessage(done: string, s: ImportSummary): string {
  return s.incomplete ? warningText(`${done}；${s.incomplete.message}`) : successText(done);
}

/** Per day: all requests and AI-crawler requests, over the days of either series, in day order. */
export function crawlerVsAll(a: Pick<TrafficAnalysis, 'botDaily' | 'extras'>): { day: string; all: number; ai: number }[] {
  const days = new Map<string, { day: string; all: number; ai: number }>();
  const at = (day: string) => {
    let row = days.get(day);
    if (!row) days.set(day, (row = { day, all: 0, ai: 0 }));
    return row;
  };
  for (const d of a.extras?.allDays ?? []) at(d.day).all += d.hits;
  for (const d of a.botDaily) at(d.day).ai += d.hits;
  return [...days.values()].sort((x, y) => (x.day < y.day ? -1 : x.day > y.day ? 1 : 0));
}

/** Per day one row with each crawler's hits as a column, for a stacked chart; and the crawlers in order. */
export function stackedDaily(rows: { day: string; key: string; hits: number }[]): { data: Record<string, number | string>[]; keys: string[] } {
  const keys: string[] = [];
  const byDay = new Map<string, Record<string, number | string>>();
  for (const r of rows) {
    if (!keys.includes(r.key)) keys.push(r.key);
    let row = byDay.get(r.day);
    if (!row) byDay.set(r.day, (row = { day: r.day }));
    row[r.key] = ((row[r.key] as number | undefined) ?? 0) + r.hits;
  }
  const data = [...byDay.values()].sort((x, y) => String(x.day).localeCompare(String(y.day)));
  return { data, keys };
}

/** Crawler hits summed per vendor, most first. */
export function vendorTotals(bots: TrafficAnalysis['bots']): { vendor: string; hits: number }[] {
  const sums = new Map<string, number>();
  for (const b of bots) sums.set(b.vendor || '其他', (sums.get(b.vendor || '其他') ?? 0) + b.hits);
  return [...sums.entries()].map(([vendor, hits]) => ({ vendor, hits })).sort((x, y) => y.hits - x.hits);
}

/** A referral source's bar: its share of all referrals in percent, at least 2 so a small one stays visible. */
export function referrerBarPct(hits: number, total: number): number {
  if (total <= 0) return 2;
  return Math.max(2, (hits / total) * 100);
}

/** Crawler hits as a share of the parsed lines, with one decimal. */
export function crawlerSharePct(crawlerHits: number, parsedLines: number): string {
  return parsedLines > 0 ? ((crawlerHits / parsedLines) * 100).toFixed(1) : '0.0';
}
