// Rules of the dashboard overview: metric values and changes, the probe estimate and the probe summary.
import type { ProbeRunLine, ProjectMetrics, ProviderConfig, StatsRow } from '../api/types';
import { failureText, successText, warningText } from './message';
import { platformName, questionTypeLabel } from './platforms';
import { keyUnreadable } from './settings';

/** The figures of a project without samples: what a tab draws before its first document arrives. */
export const EMPTY_METRICS: ProjectMetrics = {
  score: { overall: 0, samples: 0, byProvider: [] },
  previousScore: null,
  latest: [],
  byType: [],
  previousByType: [],
  byDay: [],
  sentimentDist: {},
  sentimentAspects: [],
  domains: [],
  firstProbeAt: null,
};

export type MetricKey = 'mentionRate' | 'firstRate' | 'top3Rate' | 'avgRank' | 'positiveRate';

export interface MetricDef {
  key: MetricKey;
  label: string;
  percent: boolean;
  tip: string;
}

export const METRICS: MetricDef[] = [
  {
    key: 'mentionRate',
    label: '提及率',
    percent: true,
    tip: '品牌（含别名）在 AI 回答中被提到的样本占比。分母 = 全部探测样本，是可见性的基本盘。',
  },
  {
    key: 'firstRate',
    label: '首提率',
    percent: true,
    tip: '品牌排第 1 位被提及的样本占比（行业称「C 位展示率 / 首推占比」）。AI 第一个推荐谁，谁拿走大部分流量。分母 = 全部探测样本。',
  },
  {
    key: 'top3Rate',
    label: 'Top3 占位',
    percent: true,
    tip: '品牌名次进入前 3 的样本占比。AI 推荐列表前 3 名获得绝大部分关注。分母 = 全部探测样本。',
  },
  {
    key: 'avgRank',
    label: '平均名次',
    percent: false,
    tip: '品牌被提及时在所有被提及品牌中的首现名次均值（1 = 最先被提到）。越低越好，仅统计被提及的样本。',
  },
  {
    key: 'positiveRate',
    label: '正面率',
    percent: true,
    tip: 'AI 回答中对品牌表述为正面的样本占比，反映 AI 眼中的品牌口碑。分母 = 全部探测样本。',
  },
];

export const TREND_TIPS: Record<MetricKey, string> = {
  mentionRate: '按日看品牌提及率走势，整体线 = 各平台按样本数加权。',
  firstRate: '按日看品牌第 1 位被提及的占比走势（C 位展示率）。',
  top3Rate: '按日看品牌进入推荐前 3 的占比走势。',
  avgRank: '按日看平均名次走势，坐标轴已反转：越靠上名次越好。',
  positiveRate: '按日看正面情绪样本占比走势。',
};

/** Changes at or below this size count as no change. */
export const DELTA_EPSILON = 0.0005;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/**
 * The sample-weighted mean of one metric over rows. Average rank is weighted by samples × mention rate over
 * rows that have a rank and a mention rate above 0. Null when nothing carries weight.
 */
export function weightedMean(rows: StatsRow[], key: MetricKey): number | null {
  let w = 0;
  let sum = 0;
  for (const r of rows) {
    const v = num(r[key]);
    const samples = num(r.samples) ?? 0;
    if (v === null || samples <= 0) continue;
    let weight = samples;
    if (key === 'avgRank') {
      const mention = num(r.mentionRate) ?? 0;
      if (mention <= 0) continue;
      weight = samples * mention;
    }
    w += weight;
    sum += v * weight;
  }
  return w > 0 ? sum / w : null;
}

/** A card value: rates as whole percentages, the average rank with one decimal, "—" without a value. */
export function formatMetric(key: MetricKey, v: number | null): string {
  if (v === null) return '—';
  return key === 'avgRank' ? v.toFixed(1) : `${Math.round(v * 100)}%`;
}

export interface Delta {
  arrow: '▲' | '▼';
  amount: string;
  better: boolean;
}

/** The change against the previous round, only when both exist and differ by more than 0.0005. */
export function metricDelta(key: MetricKey, current: number | null, previous: number | null): Delta | null {
  if (current === null || previous === null) return null;
  const d = current - previous;
  if (Math.abs(d) <= DELTA_EPSILON) return null;
  const rose = d > 0;
  return {
    arrow: rose ? '▲' : '▼',
    amount: formatMetric(key, Math.abs(d)),
    better: key === 'avgRank' ? !rose : rose,
  };
}

/** The change as the card's analysis request describes it. */
export function deltaText(key: MetricKey, current: number | null, previous: number | null): string {
  const delta = metricDelta(key, current, previous);
  if (!delta) return '（无上轮对比）';
  const rose = delta.arrow === '▲';
  const word = key === 'avgRank' ? (rose ? '名次变差' : '名次变好') : rose ? '上升' : '下降';
  return `${rose ? '↑' : '↓'}${delta.amount}（${word}）`;
}

export type TypeFilter = 'all' | 'category' | 'brand' | 'competitor';

export const TYPE_FILTERS: { id: TypeFilter; label: string }[] = [
  { id: 'all', label: '全部' },
  { id: 'category', label: '品类词' },
  { id: 'brand', label: '品牌词' },
  { id: 'competitor', label: '竞品语境' },
];

export function typeFilterLabel(f: TypeFilter): string {
  return f === 'all' ? '全部' : questionTypeLabel(f);
}

/** The current and previous rows that the metric cards read under a question-type filter. */
export function selectRows(m: ProjectMetrics, filter: TypeFilter): { current: StatsRow[]; previous: StatsRow[] } {
  if (filter === 'all') {
    return { current: m.latest ?? [], previous: m.previousScore?.byProvider ?? [] };
  }
  return {
    current: (m.byType ?? []).filter((r) => r.questionType === filter),
    previous: (m.previousByType ?? []).filter((r) => r.questionType === filter),
  };
}

/** Calls per platform and the probe duration estimate "约 {a}–{b} 分钟". */
export function probeDuration(questions: number, samples: number): { calls: number; min: number; max: number } {
  const calls = questions * samples;
  const min = Math.max(1, Math.round((calls * 6) / 60));
  const max = Math.max(min, Math.round((calls * 12) / 60));
  return { calls, min, max };
}

/** Platforms a probe may use: a key and not paused. */
export function probeCandidates(configs: ProviderConfig[]): ProviderConfig[] {
  return configs.filter((c) => c.hasKey && !c.paused);
}

/** The failure shown when no platform can probe. */
export function noCandidateMessage(configs: ProviderConfig[]): string {
  const keyed = configs.filter((c) => c.hasKey);
  if (keyed.length > 0 && keyed.every((c) => c.paused)) {
    return failureText(`全部 ${keyed.length} 个平台都处于暂停状态（到「设置」页恢复探测）`);
  }
  if (keyed.length === 0 && configs.some(keyUnreadable)) {
    return failureText('已保存的平台 Key 无法读取，暂时无法探测（到「设置」页查看）');
  }
  return failureText('尚未配置平台 key（到「设置」页配置豆包/通义/Kimi/智谱/元宝/DeepSeek/文心一言）');
}

const STATUS_LABELS: Record<string, string> = {
  completed: '完成',
  paused_429: '限流暂停',
  paused_fail: '连续失败暂停',
  failed: '失败',
  cancelled: '已取消',
  interrupted: '已中断',
};

export function formatYuan3(v: number | null | undefined): string {
  return typeof v === 'number' && Number.isFinite(v) ? v.toFixed(3) : '—';
}

/**
 * The message after a probe round: one part per platform, the failed calls and why, and the re-probe hint
 * when one paused. A round in which no call succeeded is a failure; one with failed calls a warning.
 */
export function probeSummary(
  lines: ProbeRunLine[],
  nameOf: (id: string) => string = platformName,
  rows: Record<string, { lastError?: string }> = {},
): string {
  const parts = lines.map((l) => {
    const failed = l.failed_calls ?? 0;
    return `${nameOf(l.platform_id)}（${STATUS_LABELS[l.status] ?? l.status}，${l.ok_calls} 次${failed > 0 ? `，失败 ${failed} 次` : ''} ¥${formatYuan3(l.est_cost)}）`;
  });
  const paused = lines.some((l) => l.status === 'paused_429' || l.status === 'paused_fail');
  const hint = paused ? '。暂停平台可在进度弹窗点「重新探测」补跑' : '';
  const failedCalls = lines.reduce((n, l) => n + (l.failed_calls ?? 0), 0);
  const okCalls = lines.reduce((n, l) => n + l.ok_calls, 0);
  const causes = lines
    .filter((l) => (l.failed_calls ?? 0) > 0 || l.status === 'failed')
    .map((l) => `${nameOf(l.platform_id)}：${rows[l.platform_id]?.lastError || '未返回原因'}`);
  const why = causes.length > 0 ? `。原因——${causes.join('；')}` : '';
  if (lines.length > 0 && okCalls === 0) {
    return failureText(`探测失败：${failedCalls > 0 ? `全部 ${failedCalls} 次调用均未成功` : '没有任何调用成功'}，未产生新数据：${parts.join('，')}${why}${hint}`);
  }
  if (failedCalls > 0) return warningText(`探测结束，${failedCalls} 次调用失败：${parts.join('，')}${why}${hint}`);
  return successText(`探测结束：${parts.join('，')}${hint}`);
}

/** Days since the first probe, at least 1. */
export function monitoredDays(firstProbeAt: number | null | undefined, nowSeconds: number): number | null {
  if (typeof firstProbeAt !== 'number') return null;
  return Math.max(1, Math.ceil((nowSeconds - firstProbeAt) / 86_400));
}

export const ASPECTS: { key: string; label: string }[] = [
  { key: 'price', label: '价格' },
  { key: 'quality', label: '质量' },
  { key: 'service', label: '服务' },
  { key: 'reputation', label: '口碑' },
];

export interface AspectScore {
  key: string;
  label: string;
  score: number;
  positive: number;
  negative: number;
  unknown: number;
  total: number;
}

/** Per aspect over all answers: round((positive + 0.5 × unknown) / total × 100). */
export function aspectScores(aspects: Record<string, string>[] | undefined): AspectScore[] {
  const list = Array.isArray(aspects) ? aspects : [];
  const out: AspectScore[] = [];
  for (const a of ASPECTS) {
    let positive = 0;
    let negative = 0;
    let unknown = 0;
    let total = 0;
    for (const entry of list) {
      if (!entry || typeof entry !== 'object') continue;
      const v = entry[a.key];
      if (typeof v !== 'string') continue;
      total++;
      if (v === 'positive') positive++;
      else if (v === 'negative') negative++;
      else if (v === 'unknown') unknown++;
    }
    if (total > 0) {
      out.push({ ...a, positive, negative, unknown, total, score: Math.round(((positive + 0.5 * unknown) / total) * 100) });
    }
  }
  return out;
}

export interface TrendPoint {
  date: string;
  overall: number | null;
  [provider: string]: number | string | null;
}

/** Daily values per platform plus the weighted overall line; rates as percentages, ranks as they are. */
export function trendSeries(byDay: StatsRow[] | undefined, key: MetricKey): { points: TrendPoint[]; providers: string[] } {
  const rows = Array.isArray(byDay) ? byDay : [];
  const dates = [...new Set(rows.map((r) => r.date ?? ''))].filter(Boolean).sort();
  const providers = [...new Set(rows.map((r) => r.provider))].sort();
  const scale = (v: number | null) => (v === null ? null : key === 'avgRank' ? Math.round(v * 10) / 10 : Math.round(v * 1000) / 10);
  const points = dates.map((date) => {
    const day = rows.filter((r) => r.date === date);
    const point: TrendPoint = { date, overall: scale(weightedMean(day, key)) };
    for (const p of providers) {
      const row = day.find((r) => r.provider === p);
      point[p] = row ? scale(num(row[key])) : null;
    }
    return point;
  });
  return { points, providers };
}
