// Pure rules of the content check page: report grading and grouping, the Markdown report, titles,
// file types, list fields and the before/after change text.
import type { LintFinding, LintReport } from '../api/contentFactory';
import { formatDateTime, formatShortTime } from './format';

/** Body length as the user sees it: code points, so an emoji or a rare CJK character counts once. */
export const charLength = (text: string): number => [...text].length;

/** The check button needs more than 50 characters after trimming. */
export const MIN_CHECK_CHARS = 50;
export const canCheck = (text: string): boolean => charLength(text.trim()) > MIN_CHECK_CHARS;

/** The history title of a pasted text: white space runs collapsed, trimmed, the first 24 characters. */
export function historyTitle(text: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat ? [...flat].slice(0, 24).join('') : '未命名文章';
}

/** The last part of a path, after either kind of separator. */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

/** The lower-cased extension after the last dot of the file name; "" without one. */
export function fileExtension(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const CHECKABLE = ['txt', 'md', 'docx'];
export const CHECKABLE_EXTENSIONS: readonly string[] = CHECKABLE;

/** Why a file cannot be checked, or null when its type is one the lint reads. */
export function fileRefusal(path: string): string | null {
  const ext = fileExtension(path);
  return CHECKABLE.includes(ext) ? null : `暂不支持 .${ext} 文件，请用 txt / md / docx`;
}

/** A list typed as one field: split at "、", "," or "，", trimmed, blanks dropped. */
export function splitEnumeration(text: string): string[] {
  return text
    .split(/[、,，]/)
    .map((s) => s.trim())
    .filter(Boolean);
}

const isStrong = (f: LintFinding) => f.severity === 'HARD' || f.severity === 'BUSINESS';

/** The report's grade, or the one its findings and score imply when the report carries none. */
export function reportGrade(report: Pick<LintReport, 'grade' | 'score' | 'findings'>): string {
  if (report.grade) return report.grade;
  if ((report.findings ?? []).some(isStrong)) return '高风险';
  return (report.score ?? 100) >= 95 ? '通过' : '需修改';
}

export type GradeTone = 'pass' | 'revise' | 'risk';
export const gradeTone = (grade: string): GradeTone => (grade === '通过' ? 'pass' : grade === '需修改' ? 'revise' : 'risk');

export interface FindingCounts {
  hard: number;
  business: number;
  notice: number;
  style: number;
}

export function findingCounts(findings: LintFinding[]): FindingCounts {
  const n = (...kinds: string[]) => findings.filter((f) => kinds.includes(f.severity)).length;
  return { hard: n('HARD'), business: n('BUSINESS'), notice: n('MEDIUM', 'SOFT'), style: n('WARN') };
}

export interface FindingGroup {
  title: string;
  findings: LintFinding[];
}

/** The findings in their three groups (strong risks with HARD before BUSINESS); empty groups left out. */
export function findingGroups(findings: LintFinding[]): FindingGroup[] {
  const of = (...kinds: string[]) => kinds.flatMap((k) => findings.filter((f) => f.severity === k));
  return [
    { title: '强风险（必须修改）', findings: of('HARD', 'BUSINESS') },
    { title: '广告法提示', findings: of('MEDIUM', 'SOFT') },
    { title: '结构与文风建议', findings: of('WARN') },
  ].filter((g) => g.findings.length > 0);
}

/** The summary line under a report. */
export function reportSummary(report: LintReport): string {
  const findings = report.findings ?? [];
  const strong = findings.filter(isStrong).length;
  return [
    `正文 ${report.stats?.body_chars ?? 0} 字`,
    strong > 0 ? `${strong} 项强风险` : '无强风险',
    `${findings.length - strong} 项建议`,
  ].join(' · ');
}

/** Which style figures are over their reference values. */
export function styleMarks(stats: LintReport['stats']) {
  return {
    avgSentence: stats.avg_sentence_len > 40,
    colons: stats.prose_colons > 0,
    dashes: stats.dashes > 5,
    bold: stats.bold_total > 8,
  };
}


/** A stored UTC time "YYYY-MM-DD HH:MM:SS" as local "MM-DD HH:mm"; an unreadable text is shown as it is. */
export function historyStamp(utc: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})/.exec(utc);
  if (!m) return utc;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]));
  return formatShortTime(d.getTime() / 1000);
}

export const REPORT_TITLE = '内容体检报告';
export const NO_FINDINGS_TEXT = '全部通过，未发现广告法风险或结构性 AI 味问题。';

/** The exported report as Markdown text; `now` is the check time written into it. */
export function reportMarkdown(report: LintReport, now: Date): string {
  const findings = report.findings ?? [];
  const stats = report.stats;
  const c = findingCounts(findings);
  const lines = [
    '',
    `- 检查时间：${formatDateTime(now.getTime() / 1000)}`,
    `- 正文字数：${stats.body_chars}`,
    `- 体检得分：${report.score ?? 100} / 100（${reportGrade(report)}）`,
    '',
    '## 结果概览',
    '',
    `- 广告法硬风险：${c.hard} 项（必须修改）`,
    `- 承诺与断言：${c.business} 项（必须修改）`,
    `- 广告法提示：${c.notice} 项`,
    `- 结构与文风：${c.style} 项`,
  ];
  for (const group of findingGroups(findings)) {
    lines.push('', `## ${group.title}`);
    for (const f of group.findings) {
      lines.push('', `### 第 ${f.line_no} 行 · ${f.rule_id}`, `- 问题：${f.message}`);
      if (f.excerpt) lines.push(`- 原文：${f.excerpt}`);
      if (f.suggest) lines.push(`- 建议：${f.suggest}`);
    }
  }
  if (findings.length === 0) lines.push('', NO_FINDINGS_TEXT);
  lines.push(
    '',
    '## 文风画像',
    '',
    `- 平均句长：${stats.avg_sentence_len} 字（参考 ≤40）`,
    `- 正文冒号：${stats.prose_colons} 处（建议归零）`,
    `- 破折号：${stats.dashes} 处（建议 ≤5）`,
    `- 加粗：${stats.bold_total} 处（建议 ≤8）`,
    `- 小节标题：${stats.headings} 个 / 表格：${stats.tables} 张（短文建议无标题无表格）`,
    '',
    '---',
    '',
    '本报告由Veltora内容体检机检生成：规则库静态检测，不含 AI 生成内容。修改建议为规则库通用合规改法，供参考。',
  );
  return lines.join('\n');
}

/** A lint answer: the report object, or its JSON text. */
export function readLintReport(answer: unknown): LintReport {
  const value: unknown = typeof answer === 'string' ? JSON.parse(answer) : answer;
  const r = (value ?? {}) as Partial<LintReport>;
  const s = (r.stats ?? {}) as Partial<LintReport['stats']>;
  return {
    score: typeof r.score === 'number' ? r.score : undefined,
    grade: typeof r.grade === 'string' ? r.grade : '',
    stats: {
      body_chars: s.body_chars ?? 0,
      avg_sentence_len: s.avg_sentence_len ?? 0,
      prose_colons: s.prose_colons ?? 0,
      dashes: s.dashes ?? 0,
      bold_total: s.bold_total ?? 0,
      headings: s.headings ?? 0,
      tables: s.tables ?? 0,
    },
    findings: Array.isArray(r.findings) ? r.findings : [],
    ...(typeof r.rule_pack_note === 'string' && r.rule_pack_note ? { rule_pack_note: r.rule_pack_note } : {}),
  };
}

/** A topic's badge: "缺席" for reasons that start with it, otherwise "被截流". */
export const topicBadge = (reason: string): '缺席' | '被截流' => (reason.startsWith('缺席') ? '缺席' : '被截流');

/** A mention rate as a whole percentage. */
export const ratePercent = (rate: number): string => `${Math.round(rate * 100)}%`;

/** The change from the first to the last round, or null with fewer than two rounds. */
export function rateChangeText(rates: number[]): string | null {
  if (rates.length < 2) return null;
  const diff = rates[rates.length - 1] - rates[0];
  const points = String(Math.round(Math.abs(diff) * 100));
  if (diff > 0.005) return `↑ 较首轮提升 ${points} 个百分点`;
  if (diff < -0.005) return `↓ 较首轮下降 ${points} 个百分点`;
  return '与首轮持平';
}

/** The style policy's numeric limits with their labels, in the editor's order. */
export const STYLE_LIMITS: readonly (readonly [key: string, label: string])[] = [
  ['heading_free_chars', '标题豁免字数'],
  ['max_headings_within', '豁免内标题上限'],
  ['max_headings_over', '超限后标题上限'],
  ['table_free_chars', '表格豁免字数'],
  ['max_tables_within', '豁免内表格上限'],
  ['max_tables_over', '超限后表格上限'],
  ['max_bold_lead', '开头段加粗上限'],
  ['max_bold_lead_run', '连续加粗段上限'],
  ['max_bold_total', '全文加粗上限'],
  ['max_dash', '破折号上限'],
  ['long_sentence_len', '长句判定字数'],
  ['max_consecutive_long', '连续长句上限'],
  ['max_avg_sentence_len', '平均句长上限'],
];

/** The largest limit a pack can hold (its limits are unsigned 32-bit integers). */
export const MAX_LIMIT = 4294967295;

/** A limit typed into a number field, or null when it is no whole number from 0 to MAX_LIMIT. */
export function limitValue(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isInteger(n) && n >= 0 && n <= MAX_LIMIT ? n : null;
}

/** Why a typed limit cannot be kept. */
export const limitRefusal = (label: string): string => `「${label}」只能填 0 到 ${MAX_LIMIT} 之间的整数`;
