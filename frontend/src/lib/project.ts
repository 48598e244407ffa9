import type { QuestionItem } from '../api/types';

// Rules of the project page: list fields, generation counts and the knowledge batch format.

export const QUESTION_TYPES: { type: 'category' | 'brand' | 'competitor'; label: string; defaultCount: number; desc: string }[] = [
  {
    type: 'category',
    label: '品类词',
    defaultCount: 8,
    desc: '只有需求、不点任何品牌，如「门店会员预约排队系统哪家好？」；多数为求推荐型，少数为选购咨询型（怎么选/注意什么）。衡量 AI 是否真的推荐你——GEO 核心指标。',
  },
  {
    type: 'brand',
    label: '品牌词',
    defaultCount: 4,
    desc: '点名品牌求评价/对比/适合性。衡量已知用户的口碑与立场，提及率天然偏高。',
  },
  {
    type: 'competitor',
    label: '竞品语境',
    defaultCount: 3,
    desc: '带竞品名的对比或求替代。衡量在竞品语境中 AI 是否会把话题引向你（需先在项目里配置竞品）。',
  },
];

export const MAX_GEN_COUNT = 15;

/** A typed count clamped to 0..15; negative or non-numeric input gives 0. */
export function clampCount(input: string | number): number {
  const n = typeof input === 'number' ? input : Number(String(input).trim());
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(MAX_GEN_COUNT, Math.floor(n));
}

/** The generation request: types with a count above 0, the competitor type only when competitors exist. */
export function generationCounts(counts: Record<string, number>, hasCompetitors: boolean): { type: string; count: number }[] {
  return QUESTION_TYPES.filter((t) => t.type !== 'competitor' || hasCompetitors)
    .map((t) => ({ type: t.type, count: clampCount(counts[t.type] ?? 0) }))
    .filter((s) => s.count > 0);
}

/** A comma-separated field (ASCII or full-width commas) as a list without blanks. */
export function splitList(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((s) => s.trim())
    .filter(Boolean);
}

/** The stored project name: the trimmed name, or the brand name when that is empty. */
export function projectName(name: string, brandName: string): string {
  return name.trim() || brandName.trim();
}

export const KNOWLEDGE_CATEGORIES: { name: string; hint: string }[] = [
  { name: '品牌事实', hint: '成立时间、总部、核心团队、发展里程碑等基础事实' },
  { name: '产品参数', hint: '产品规格、价格区间、技术指标、适用场景' },
  { name: '资质认证', hint: '行业资质、专利、获奖、检测报告' },
  { name: 'FAQ', hint: '客户常见问题及标准回答（AI 最爱引用这种结构）' },
  { name: '客户案例', hint: '标杆客户、使用效果、量化数据' },
  { name: '竞品差异', hint: '与主要竞品的核心差异点、独特优势' },
];

const CATEGORY_NAMES = new Set(KNOWLEDGE_CATEGORIES.map((c) => c.name));

/**
 * Lines of "分类|标题|内容". Three or more parts need a known category (the rest joins back with "|");
 * two parts are 品牌事实 title and content; one part is 品牌事实 content without a title.
 */
export function parseKnowledgeBatch(text: string): { category: string; title: string; content: string }[] {
  const out: { category: string; title: string; content: string }[] = [];
  for (const raw of text.split(/\r?\n/)) {
    if (!raw.trim()) continue;
    const parts = raw.split('|').map((p) => p.trim());
    if (parts.length >= 3) {
      if (!CATEGORY_NAMES.has(parts[0])) continue;
      out.push({ category: parts[0], title: parts[1], content: parts.slice(2).join('|') });
    } else if (parts.length === 2) {
      out.push({ category: '品牌事实', title: parts[0], content: parts[1] });
    } else {
      out.push({ category: '品牌事实', title: '', content: parts[0] });
    }
  }
  return out;
}

/** The address of the verification file on the verified domain. */
export function verificationFileUrl(domain: string, fileName: string): string {
  return `https://${domain}/${fileName}`;
}

/**
 * The content of a verification file, which is the token its name carries
 * ("veltora-verification-{token}.txt"); null for any other name.
 */
export function verificationFileText(fileName: string): string | null {
  const m = /^veltora-verification-([0-9a-f]{32})\.txt$/.exec(fileName);
  return m ? m[1] : null;
}

/**
 * The freshly read question list with every unchanged question kept as the object the page already
 * holds, so after one add, edit or toggle only that row renders again.
 */
export function keepUnchanged(prev: QuestionItem[], next: QuestionItem[]): QuestionItem[] {
  const known = new Map(prev.map((q) => [q.id, q]));
  let same = prev.length === next.length;
  const out = next.map((q, i) => {
    const old = known.get(q.id);
    const kept =
      old && old.question === q.question && old.questionType === q.questionType && old.enabled === q.enabled && old.group === q.group ? old : q;
    if (kept !== prev[i]) same = false;
    return kept;
  });
  return same ? prev : out;
}

/** The same list of names when nothing changed. */
export function keepSameNames(prev: string[], next: string[]): string[] {
  return prev.length === next.length && prev.every((g, i) => g === next[i]) ? prev : next;
}

/**
 * `fn` never runs twice at once: a call made while it runs is answered by one more run after it, shared
 * by every call made meanwhile. A burst of changes then costs one re-read in flight and one after it.
 */
export function coalesce(fn: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let next: Promise<void> | null = null;
  const call = (): Promise<void> => {
    if (!running) {
      running = fn().finally(() => {
        running = null;
      });
      return running;
    }
    next ??= running
      .catch(() => undefined)
      .then(() => {
        next = null;
        return call();
      });
    return next;
  };
  return call;
}

/**
 * `fn` runs once `ms` have passed without another call, so a burst of changes is followed by one
 * run after it rather than one per change. `cancel` drops a run still waiting.
 */
export function afterQuiet(fn: () => void, ms: number): { call: () => void; cancel: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  return {
    call() {
      cancel();
      timer = setTimeout(() => {
        timer = undefined;
        fn();
      }, ms);
    },
    cancel,
  };
}

/** Id of a question the program has stored but the page has not read back yet. */
const PENDING = 'pending:';
let pendingCount = 0;

export function pendingQuestion(question: string, questionType: string, group: string | null): QuestionItem {
  pendingCount += 1;
  return { id: `${PENDING}${pendingCount}`, question, questionType, enabled: true, group: group ?? 'general' };
}

export function isPendingQuestion(q: QuestionItem): boolean {
  return q.id.startsWith(PENDING);
}

/** The list with question `id` changed as the program just confirmed; other questions stay the same objects. */
export function withQuestion(list: QuestionItem[], id: string, change: Partial<Omit<QuestionItem, 'id'>>): QuestionItem[] {
  const i = list.findIndex((q) => q.id === id);
  if (i < 0) return list;
  const out = list.slice();
  out[i] = { ...list[i], ...change };
  return out;
}
