// Pure rules of the dashboard's analysis panels: the line rules of diagnoses and model analyses,
// the matrix colour bands, the calibre cards, the competitor bars and the portrait notes.

import type { CalibrationRun } from '../api/types';

export interface TextLine {
  kind: 'heading' | 'bullet' | 'text';
  text: string;
}

/** Diagnosis text: a leading "- " goes, empty lines go, "【" lines are headings, the rest bullets. */
export function diagnosisLines(text: string): TextLine[] {
  const out: TextLine[] = [];
  for (const raw of text.split('\n')) {
    let line = raw.trim();
    if (line.startsWith('- ')) line = line.slice(2).trim();
    if (!line) continue;
    out.push({ kind: line.startsWith('【') ? 'heading' : 'bullet', text: line });
  }
  return out;
}

/** Model analysis text: "##" lines are headings, "- " lines bullets, "**" marks removed. */
export function analysisLines(text: string): TextLine[] {
  const out: TextLine[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.replaceAll('**', '').trim();
    if (!line) continue;
    if (line.startsWith('##')) out.push({ kind: 'heading', text: line.replace(/^#+/, '').trim() });
    else if (line.startsWith('- ')) out.push({ kind: 'bullet', text: line.slice(2).trim() });
    else out.push({ kind: 'text', text: line });
  }
  return out;
}

/** A portrait error that only says data or a parser is missing is a plain note, not a failure. */
export const isPortraitNote = (message: string): boolean =>
  message.includes('还没有探测数据') || message.includes('需要配置解析模型');

export type Band = 'lost' | 'weak' | 'medium' | 'strong';

export const BANDS: { id: Band; label: string; className: string }[] = [
  { id: 'lost', label: '失守 0%', className: 'bg-red-500/80 text-white' },
  { id: 'weak', label: '偏弱 1-33%', className: 'bg-amber-400/70' },
  { id: 'medium', label: '中等 34-66%', className: 'bg-sky-400/60' },
  { id: 'strong', label: '强势 67%+', className: 'bg-emerald-500/70 text-white' },
];

/** The colour band of a mention rate, by its rounded percentage. */
export function matrixBand(rate: number): Band {
  const pct = Math.round(rate * 100);
  if (pct <= 0) return 'lost';
  if (pct <= 33) return 'weak';
  if (pct <= 66) return 'medium';
  return 'strong';
}

export const pct0 = (rate: number | null | undefined): string =>
  typeof rate === 'number' && Number.isFinite(rate) ? `${Math.round(rate * 100)}%` : '-';

/** Bar widths in percent of the largest value, never under 2 %. */
export function barWidths(values: number[]): number[] {
  const max = Math.max(0, ...values);
  return values.map((v) => (max > 0 ? Math.max(2, (v / max) * 100) : 2));
}

export function stabilityTone(pct: number): 'good' | 'fair' | 'poor' {
  const p = Math.round(pct * 100);
  if (p >= 90) return 'good';
  if (p >= 70) return 'fair';
  return 'poor';
}

export const TIERS: Record<string, { label: string; tip: string }> = {
  T1: { label: 'T1 主力监测', tip: '主力监测平台：口径经过实测校准，指标可直接用于决策。' },
  T2: { label: 'T2 监测', tip: '监测平台：可正常探测，口径一致性以抽检为准。' },
  Parser: { label: '解析模型 · 不监测', tip: '只用作解析模型，不计入可见性监测。' },
  Experimental: { label: 'V1 待实测', tip: '实验平台：口径尚未实测，结论仅供参考。' },
};

export interface CalibreCard {
  id: string;
  name: string;
  tier: string;
  calibrated: boolean;
  mentionAgreementPct: number | null;
  calibreNote: string;
}

/** "口径一致性：" text: the user's latest check first, then the official figure. */
export function calibreAgreement(card: CalibreCard, calibrations: Pick<CalibrationRun, 'provider' | 'agreementPct' | 'createdAt'>[]): string {
  if (card.tier === 'Parser') return '不适用';
  const own = calibrations
    .filter((c) => c.provider === card.id && typeof c.agreementPct === 'number')
    .sort((a, b) => b.createdAt - a.createdAt)[0];
  if (own) return `${Math.round(own.agreementPct!)}%（你的抽检）`;
  if (card.calibrated && typeof card.mentionAgreementPct === 'number') return `${Math.round(card.mentionAgreementPct)}%（官方实测）`;
  return '未校准';
}

export interface VariantPlatformResult {
  platform: string;
  agreed: boolean;
  details: { question: string; mentioned: boolean }[];
}

/** The result per question: each platform's verdict, and whether all platforms gave the same one. */
export function variantQuestionRows(results: VariantPlatformResult[]): {
  question: string;
  agreed: boolean;
  platforms: { platform: string; mentioned: boolean }[];
}[] {
  const rows: { question: string; platforms: { platform: string; mentioned: boolean }[] }[] = [];
  for (const r of results) {
    r.details.forEach((d, i) => {
      const row = rows[i] ?? (rows[i] = { question: d.question, platforms: [] });
      row.platforms.push({ platform: r.platform, mentioned: d.mentioned });
    });
  }
  return rows.map((row) => ({ ...row, agreed: row.platforms.every((p) => p.mentioned === row.platforms[0]?.mentioned) }));
}

/** The variants that may still go into the pool: not already there (trimmed comparison). */
export function variantsInPool(variants: string[], pool: string[]): boolean[] {
  const have = new Set(pool.map((q) => q.trim()));
  return variants.map((v) => have.has(v.trim()));
}

export const yuan = (v: unknown): string => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(3) : '-');

/** "{from} → {to}" lines of the portrait comparison. */
export function portraitChangeLines(trend: {
  changes?: { dimension: string; from: string; to: string; direction: string }[];
  misconceptionsDelta?: number;
} | null): string[] {
  if (!trend) return [];
  const lines = (trend.changes ?? []).map((c) => `${c.direction === 'up' ? '↑' : '↓'} ${c.dimension} ${c.from} → ${c.to}`);
  const d = trend.misconceptionsDelta ?? 0;
  if (d !== 0) lines.push(`错误认知 ${d > 0 ? '+' : ''}${d} 条`);
  return lines;
}

export interface FactDiscrepancy {
  platform: string;
  question: string;
  /** What the answer said: the quotation when there is one, else the model's summary of the claim. */
  said: string;
  correction: string;
}

export interface FactCheckView {
  discrepancies: FactDiscrepancy[];
  correctCount: number;
  totalAnswers: number;
  cost: unknown;
}

const textOf = (v: unknown): string => (typeof v === 'string' ? v : '');
const countOf = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A fact-check answer as the panel shows it; whatever the model wrote, a list of text rows comes out. */
export function factCheckView(raw: unknown): FactCheckView {
  const doc = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const items = Array.isArray(doc.discrepancies) ? doc.discrepancies : [];
  const discrepancies: FactDiscrepancy[] = [];
  for (const item of items) {
    if (!item || typeof item !== 'object') continue;
    const d = item as Record<string, unknown>;
    const said = textOf(d.evidence) || textOf(d.claim);
    if (!said) continue;
    discrepancies.push({ platform: textOf(d.platform), question: textOf(d.question), said, correction: textOf(d.correction) });
  }
  return { discrepancies, correctCount: countOf(doc.correctCount), totalAnswers: countOf(doc.totalAnswers), cost: doc.cost };
}
