// Pure rules of the probe detail view: the answer rows, their filters and paging, the history of one
// question, the highlighted mentions of the answer reader and the manual correction.

import type { DetailRow, ManualOverride } from '../api/types';

export type { DetailRow };

export const DETAIL_PAGE = 300;
/** The next page loads once the list is scrolled to within this many pixels of its end. */
export const LOAD_MORE_PX = 120;

/** Whether scrolling should fetch the next page: only after a full page, near the end, not while loading. */
export function shouldLoadMore(
  lastPageSize: number,
  box: { scrollTop: number; clientHeight: number; scrollHeight: number },
  loading: boolean,
): boolean {
  if (loading || lastPageSize < DETAIL_PAGE) return false;
  return box.scrollHeight - box.scrollTop - box.clientHeight <= LOAD_MORE_PX;
}

export type TimeFilter = 'all' | 'today' | '7d' | '30d';

export const TIME_FILTERS: { id: TimeFilter; label: string }[] = [
  { id: 'all', label: '全部时间' },
  { id: 'today', label: '今天' },
  { id: '7d', label: '近 7 天' },
  { id: '30d', label: '近 30 天' },
];
export type MentionFilter = 'all' | 'yes' | 'no';

export interface DetailFilters {
  provider: string; // '' = every platform
  group: string; // '' = every group
  sentiment: string; // '' = every sentiment
  mentioned: MentionFilter;
  time: TimeFilter;
  query: string;
}

export const NO_FILTERS: DetailFilters = { provider: '', group: '', sentiment: '', mentioned: 'all', time: 'all', query: '' };

export const SENTIMENTS: { id: string; label: string }[] = [
  { id: 'positive', label: '正面' },
  { id: 'neutral', label: '中性' },
  { id: 'negative', label: '负面' },
];

export function sentimentLabel(s: string): string {
  return SENTIMENTS.find((x) => x.id === s)?.label ?? (s || '—');
}

/** A row's mention: "提及 · 第{rank}", "提及" without a rank, else "未提及". */
export const mentionLabel = (r: Pick<DetailRow, 'mentioned' | 'rank'>): string =>
  r.mentioned ? `提及${r.rank ? ` · 第${r.rank}` : ''}` : '未提及';

/** The sample number shown to the user: from 1, as the detail CSV writes it (stored from 0). */
export const sampleNumber = (r: Pick<DetailRow, 'sample'>): number => r.sample + 1;

export const groupLabel = (g: string): string => (g === 'general' ? '未分组' : g);

/** Local midnight of the day holding `nowSeconds`, as Unix seconds. */
export function localMidnight(nowSeconds: number): number {
  const d = new Date(nowSeconds * 1000);
  d.setHours(0, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

/** The earliest time a row may have under the time filter; null without one. */
export function sinceTs(time: TimeFilter, nowSeconds: number): number | null {
  if (time === 'today') return localMidnight(nowSeconds);
  if (time === '7d') return nowSeconds - 604_800;
  if (time === '30d') return nowSeconds - 2_592_000;
  return null;
}

export const hasFilters = (f: DetailFilters): boolean =>
  f.provider !== '' || f.group !== '' || f.sentiment !== '' || f.mentioned !== 'all' || f.time !== 'all' || f.query.trim() !== '';

export function filterRows(rows: DetailRow[], f: DetailFilters, nowSeconds: number): DetailRow[] {
  const since = sinceTs(f.time, nowSeconds);
  const query = f.query.trim();
  return rows.filter(
    (r) =>
      (f.provider === '' || r.provider === f.provider) &&
      (f.group === '' || r.group === f.group) &&
      (f.sentiment === '' || r.sentiment === f.sentiment) &&
      (f.mentioned === 'all' || r.mentioned === (f.mentioned === 'yes')) &&
      (since === null || r.createdAt >= since) &&
      (query === '' || r.question.includes(query)),
  );
}

/** The arguments of export_detail_csv: every absent filter is null. */
export function exportArgs(projectId: string, f: DetailFilters, nowSeconds: number) {
  const query = f.query.trim();
  return {
    projectId,
    provider: f.provider || null,
    sentiment: f.sentiment || null,
    mentioned: f.mentioned === 'all' ? null : f.mentioned,
    group: f.group || null,
    query: query || null,
    sinceTs: sinceTs(f.time, nowSeconds),
  };
}

export interface HistoryFigures {
  probes: number;
  mentioned: number;
  percent: number;
  bestRank: number | null;
}

/** The rows of one question, newest first, and its figures. */
export function questionHistory(rows: DetailRow[], question: string): { rows: DetailRow[]; figures: HistoryFigures } {
  const own = rows.filter((r) => r.question === question).sort((a, b) => b.createdAt - a.createdAt);
  const hits = own.filter((r) => r.mentioned);
  const ranks = hits.map((r) => r.rank).filter((r): r is number => typeof r === 'number' && r > 0);
  return {
    rows: own,
    figures: {
      probes: own.length,
      mentioned: hits.length,
      percent: own.length ? Math.round((hits.length / own.length) * 100) : 0,
      bestRank: ranks.length ? Math.min(...ranks) : null,
    },
  };
}

/** A text cut to `n` characters (code points), with an ellipsis when cut. */
export function cut(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length > n ? `${chars.slice(0, n).join('')}…` : text;
}

// ---- Highlighting -------------------------------------------------------------------------------

export type TermKind = 'brand' | 'competitor' | 'site';

export interface Term {
  text: string;
  kind: TermKind;
  /** What the counts are listed under: the brand name, the competitor or the host. */
  label: string;
}

/** The host of a web-site address without scheme, path or a leading "www." label. */
export function siteHost(website: string): string {
  let s = website.trim();
  const scheme = s.indexOf('://');
  if (scheme >= 0) s = s.slice(scheme + 3);
  s = s.split(/[/?#]/)[0].replace(/:\d+$/, '');
  if (s.toLowerCase().startsWith('www.')) s = s.slice(4);
  return s;
}

/** The terms the reader highlights: brand, aliases and short form, competitors, own host; trimmed, no empties or repeats. */
export function highlightTerms(p: { brandName: string; aliases: string[]; competitors: string[]; website: string }): Term[] {
  const out: Term[] = [];
  const seen = new Set<string>();
  const brand = p.brandName.trim();
  const add = (raw: string, kind: TermKind, label: string) => {
    const text = raw.trim();
    if (!text || seen.has(text)) return;
    seen.add(text);
    out.push({ text, kind, label });
  };
  const brandLabel = brand || (p.aliases.find((a) => a.trim()) ?? '').trim();
  add(brand, 'brand', brandLabel);
  for (const a of p.aliases) add(a, 'brand', brandLabel);
  const chars = Array.from(brand);
  if (chars.length >= 4) add(chars.slice(0, 3).join(''), 'brand', brandLabel);
  for (const c of p.competitors) add(c, 'competitor', c.trim());
  const host = siteHost(p.website);
  add(host, 'site', host);
  return out;
}

export interface Segment {
  text: string;
  term?: Term;
  /** The order of this hit among all hits of the answer. */
  hit?: number;
}

/** The answer cut into plain and highlighted string segments; at each place the longest term wins. */
export function splitHighlights(text: string, terms: Term[]): Segment[] {
  const sorted = [...terms].sort((a, b) => b.text.length - a.text.length);
  const segments: Segment[] = [];
  let plain = '';
  let hit = 0;
  let i = 0;
  while (i < text.length) {
    const term = sorted.find((t) => text.startsWith(t.text, i));
    if (term) {
      if (plain) segments.push({ text: plain });
      plain = '';
      segments.push({ text: term.text, term, hit: hit++ });
      i += term.text.length;
    } else {
      plain += text[i];
      i += 1;
    }
  }
  if (plain) segments.push({ text: plain });
  return segments;
}

/** Hits per label in first-seen order, brand labels first. */
export function mentionCounts(segments: Segment[]): { label: string; kind: TermKind; count: number }[] {
  const counts = new Map<string, { label: string; kind: TermKind; count: number }>();
  for (const p of segments) {
    if (!p.term) continue;
    const key = `${p.term.kind}:${p.term.label}`;
    const entry = counts.get(key) ?? { label: p.term.label, kind: p.term.kind, count: 0 };
    entry.count += 1;
    counts.set(key, entry);
  }
  const order: TermKind[] = ['brand', 'competitor', 'site'];
  return [...counts.values()].sort((a, b) => order.indexOf(a.kind) - order.indexOf(b.kind));
}

/** Where in the answer (0-100 %) each hit of one label lies, by code-point offset. */
export function mentionMarks(segments: Segment[], label: string): { hit: number; pct: number }[] {
  const total = segments.reduce((n, p) => n + Array.from(p.text).length, 0);
  const marks: { hit: number; pct: number }[] = [];
  let offset = 0;
  for (const p of segments) {
    if (p.term && p.term.label === label && p.hit !== undefined) {
      marks.push({ hit: p.hit, pct: total ? (offset / total) * 100 : 0 });
    }
    offset += Array.from(p.text).length;
  }
  return marks;
}

// ---- Correction ----------------------------------------------------------------------------------

export interface CorrectionForm {
  mentioned: boolean;
  rank: string;
  sentiment: string;
  note: string;
}

/** The form starts from an earlier correction, else from the parsed values. */
export function correctionPrefill(row: DetailRow): CorrectionForm {
  const o = row.manualOverride;
  if (o) {
    return {
      mentioned: !!o.brand_mentioned,
      rank: typeof o.mention_rank === 'number' ? String(o.mention_rank) : '',
      sentiment: o.sentiment || 'neutral',
      note: o.note ?? '',
    };
  }
  return {
    mentioned: row.mentioned,
    rank: typeof row.rank === 'number' ? String(row.rank) : '',
    sentiment: row.sentiment || 'neutral',
    note: '',
  };
}

/** The set_manual_override arguments; an empty or unreadable rank is null. */
export function correctionPayload(snapshotId: string, f: CorrectionForm) {
  const text = f.rank.trim();
  const n = Number(text);
  const rank = text !== '' && Number.isInteger(n) && n > 0 ? n : null;
  return { snapshotId, mentioned: f.mentioned, rank, sentiment: f.sentiment, note: f.note.trim() };
}

export function overrideFromPayload(p: ReturnType<typeof correctionPayload>): ManualOverride {
  return { brand_mentioned: p.mentioned, mention_rank: p.rank, note: p.note, sentiment: p.sentiment };
}
