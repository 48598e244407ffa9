import { useState } from 'react';
import {
  CartesianGrid,
  Line,
  LineChart,
  PolarAngleAxis,
  PolarGrid,
  PolarRadiusAxis,
  Radar,
  RadarChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts';
import type { ProjectMetrics, StatsRow } from '../../api/types';
import { AnalysisButton, AnalysisDialog, type AnalysisRequest } from '../../components/AnalysisDialog';
import { InfoTip } from '../../components/InfoTip';
import { ScoreRing } from '../../components/ScoreRing';
import { SectionCard } from '../../components/SectionCard';
import { card } from '../../components/ui';
import { edgeLabelRoom, seriesColour } from '../../lib/charts';
import {
  aspectScores,
  deltaText,
  formatMetric,
  METRICS,
  metricDelta,
  monitoredDays,
  selectRows,
  TREND_TIPS,
  trendSeries,
  TYPE_FILTERS,
  typeFilterLabel,
  weightedMean,
  type MetricDef,
  type MetricKey,
  type TypeFilter,
} from '../../lib/dashboard';
import { nowSeconds } from '../../lib/format';
import { platformName } from '../../lib/platforms';
import { THEME_PRESETS, useTheme } from '../../stores/theme';
import { Diagnosis } from './Diagnosis';
import { VariantProbe } from './VariantProbe';

const SCORE_TIP =
  '综合可见性得分：100×(0.5×提及率 + 0.3×名次分 + 0.2×情绪分)。名次分第 1 名 1.0、每降一名 −0.2、第 6 名起 0；情绪分把 -1~1 的情绪均值映射到 0~1。平台间按样本数加权成总分。';
const SCORE_TIP_EMPTY = '综合可见性得分：100×(0.5×提及率 + 0.3×名次分 + 0.2×情绪分)。完成首次探测后自动生成。';
const EMPTY_CARD_TEXT = '这张卡还没有探测数据——点右上角「立即探测」完成一轮后，就能用 AI 解读这里的数字与变化了。';
const RADAR_TIP =
  'AI 对品牌在价格/质量/服务/口碑四个维度的评价分布——雷达图覆盖面积越大越好，右侧色条显示正/负/未知占比。来自解析层维度级情绪。';

function useAccent(): string {
  const { themePreset, effectiveMode } = useTheme();
  const preset = THEME_PRESETS.find((p) => p.id === themePreset) ?? THEME_PRESETS[0];
  return effectiveMode === 'dark' ? preset.dark : preset.light;
}

const oneDecimal = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(1) : '—');
const sumSamples = (rows: StatsRow[]) => rows.reduce((s, r) => s + (typeof r.samples === 'number' ? r.samples : 0), 0);

export function Overview({ projectId, metrics, version }: { projectId: string; metrics: ProjectMetrics; version: number }) {
  const [analysis, setAnalysis] = useState<AnalysisRequest | null>(null);
  return (
    <div className="space-y-4">
      <ScoreCard projectId={projectId} metrics={metrics} onAnalyse={setAnalysis} />
      <MetricCards projectId={projectId} metrics={metrics} onAnalyse={setAnalysis} />
      <div className="grid gap-4 lg:grid-cols-2">
        <RadarCard projectId={projectId} metrics={metrics} onAnalyse={setAnalysis} />
        <TrendCard projectId={projectId} metrics={metrics} onAnalyse={setAnalysis} />
      </div>
      {/* A generation still running or failed belongs to the project it was started for. */}
      <Diagnosis key={projectId} projectId={projectId} samples={metrics.score?.samples ?? 0} version={version} />
      <VariantProbe projectId={projectId} version={version} />
      {analysis && <AnalysisDialog request={analysis} onClose={() => setAnalysis(null)} />}
    </div>
  );
}

interface CardProps {
  projectId: string;
  metrics: ProjectMetrics;
  onAnalyse: (r: AnalysisRequest) => void;
}

function ScoreCard({ projectId, metrics, onAnalyse }: CardProps) {
  const score = metrics.score ?? { overall: 0, samples: 0, byProvider: [] };
  const hasSamples = (score.samples ?? 0) > 0;
  const prev = metrics.previousScore;
  const prevHas = !!prev && (prev.samples ?? 0) > 0;
  const days = monitoredDays(metrics.firstProbeAt, nowSeconds());
  const providers = score.byProvider ?? [];
  const analyse = () =>
    onAnalyse({
      projectId,
      metricKey: 'score-card',
      label: '品牌可见性总分',
      data: {
        总分: score.overall,
        上轮总分: prevHas ? prev!.overall : null,
        样本数: score.samples,
        监控天数: days,
        各平台: providers.map((p) => ({
          平台: platformName(p.provider),
          总分: p.score,
          提及率: formatMetric('mentionRate', p.mentionRate),
          样本: p.samples,
        })),
      },
      emptyText: hasSamples ? undefined : EMPTY_CARD_TEXT,
    });
  return (
    <section className={`${card} p-5`} aria-label="品牌可见性总分">
      <div className="flex flex-wrap items-start gap-5">
        <ScoreRing score={hasSamples ? score.overall : null} size={100} />
        <div className="min-w-0 flex-1">
          <h3 className="flex items-center gap-1.5 font-semibold">
            品牌可见性总分
            <InfoTip text={hasSamples ? SCORE_TIP : SCORE_TIP_EMPTY} />
            <AnalysisButton
              title={hasSamples ? 'AI 解读这张卡（大白话解释数字与变化）' : '暂无探测数据——点击查看说明'}
              onClick={analyse}
            />
          </h3>
          {hasSamples ? (
            <p className="mt-1 flex flex-wrap gap-x-3 text-sm text-muted-foreground">
              <span>样本 {score.samples}</span>
              {days !== null && <span>已监控 {days} 天</span>}
              {prevHas && <span>上轮总分 {oneDecimal(prev!.overall)}</span>}
            </p>
          ) : (
            <p className="mt-1 text-sm text-muted-foreground">等待探测——完成后这里会显示综合总分、各平台得分条与样本量。</p>
          )}
          {hasSamples && providers.length > 0 && (
            <div className="mt-3 grid gap-2 sm:grid-cols-2 lg:grid-cols-3" data-testid="platform-scores">
              {providers.map((p) => (
                <div key={p.provider} className="rounded-lg border border-border p-2.5 text-xs">
                  <div className="flex items-center justify-between">
                    <span className="font-medium">{platformName(p.provider)}</span>
                    <span className="text-faint">{p.samples} 样本</span>
                  </div>
                  <div className="mt-1 flex items-baseline justify-between">
                    <span className="text-lg font-semibold tabular-nums">{oneDecimal(p.score)}</span>
                    <span className="text-muted-foreground">{formatMetric('mentionRate', p.mentionRate)} 提及</span>
                  </div>
                  <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-muted">
                    <div className="h-full bg-primary" style={{ width: `${Math.max(0, Math.min(100, p.score ?? 0))}%` }} />
                  </div>
                </div>
              ))}
            </div>
          )}
        </div>
      </div>
    </section>
  );
}

function MetricCards({ projectId, metrics, onAnalyse }: CardProps) {
  const [filter, setFilter] = useState<TypeFilter>('all');
  const { current, previous } = selectRows(metrics, filter);
  const samples = sumSamples(current);
  const typeLabel = typeFilterLabel(filter);
  const hasType = (t: TypeFilter) => t === 'all' || (metrics.byType ?? []).some((r) => r.questionType === t);

  function analyse(def: MetricDef, value: number | null, prevValue: number | null) {
    const perProvider = (rows: StatsRow[]) =>
      rows.map((r) => ({ name: platformName(r.provider), value: formatMetric(def.key, typeof r[def.key] === 'number' ? (r[def.key] as number) : null) }));
    const emptyText =
      samples > 0
        ? undefined
        : filter === 'all'
          ? EMPTY_CARD_TEXT
          : `当前筛选的「${typeLabel}」类型暂无样本——可切回「全部」查看，或在「项目」页把问题标注为该类型后再探测。`;
    onAnalyse({
      projectId,
      metricKey: def.key,
      label: def.label,
      data: {
        metric: def.label,
        meaning: def.tip,
        valueText: formatMetric(def.key, value),
        deltaText: deltaText(def.key, value, prevValue),
        byProvider: perProvider(current),
        prevByProvider: perProvider(previous),
        samples,
        questionType: typeLabel,
      },
      emptyText,
    });
  }

  return (
    <section className="space-y-3">
      <div className="flex flex-wrap items-center gap-1.5 text-sm" role="group" aria-label="问题类型">
        <span className="text-muted-foreground">问题类型：</span>
        {TYPE_FILTERS.map((t) => (
          <button
            key={t.id}
            type="button"
            disabled={!hasType(t.id)}
            aria-pressed={filter === t.id}
            title={t.id === 'category' ? '品类词提及率 = 不点名品牌提问时 AI 主动推荐你的比例，是 GEO 的北极星指标' : undefined}
            onClick={() => setFilter(t.id)}
            className={`rounded-full border px-3 py-0.5 disabled:cursor-not-allowed disabled:opacity-40 ${
              filter === t.id ? 'border-primary bg-primary/10 text-primary' : 'border-border text-muted-foreground hover:text-foreground'
            }`}
          >
            {t.label}
            {t.id === 'category' && ' ★'}
          </button>
        ))}
      </div>
      <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-5">
        {METRICS.map((def) => {
          const value = weightedMean(current, def.key);
          const prevValue = weightedMean(previous, def.key);
          const delta = metricDelta(def.key, value, prevValue);
          return (
            <div key={def.key} className={`${card} p-4`} data-metric={def.key}>
              <div className="flex items-center justify-between gap-1">
                <span className="flex items-center gap-1 text-xs text-muted-foreground">
                  {def.label}
                  <InfoTip text={def.tip} />
                </span>
                <AnalysisButton
                  title={samples > 0 ? 'AI 解读这张卡（大白话解释数字与变化）' : '暂无探测数据——点击查看说明'}
                  onClick={() => analyse(def, value, prevValue)}
                />
              </div>
              <p className="mt-1 text-2xl font-bold tabular-nums" data-testid="metric-value">
                {formatMetric(def.key, value)}
              </p>
              {delta && (
                <p className={`text-xs ${delta.better ? 'text-success' : 'text-destructive'}`}>
                  {delta.arrow} {delta.amount} <span className="text-faint">环比</span>
                </p>
              )}
              <div className="mt-2 space-y-0.5 text-xs text-muted-foreground">
                {samples > 0 ? (
                  current.map((r) => (
                    <p key={r.provider} className="flex justify-between gap-2">
                      <span className="truncate">{platformName(r.provider)}</span>
                      <span className="tabular-nums">
                        {formatMetric(def.key, typeof r[def.key] === 'number' ? (r[def.key] as number) : null)}
                      </span>
                    </p>
                  ))
                ) : (
                  <p>{filter === 'all' ? '等待首次探测' : `暂无「${typeLabel}」类型样本`}</p>
                )}
              </div>
            </div>
          );
        })}
      </div>
      {samples === 0 && (
        <p className="text-sm text-muted-foreground">
          {filter === 'all'
            ? '还没有探测数据——配置品牌与平台后点右上角「立即探测」，以上指标和图表会自动生成'
            : `「${typeLabel}」类型暂无样本——在项目页把问题标注/生成为该类型后再探测`}
        </p>
      )}
    </section>
  );
}

function RadarCard({ projectId, metrics, onAnalyse }: CardProps) {
  const accent = useAccent();
  const scores = aspectScores(metrics.sentimentAspects);
  const analyse = () =>
    onAnalyse({
      projectId,
      metricKey: 'radar-card',
      label: '品牌情绪维度',
      data: {
        维度: scores.map((s) => ({ 维度: s.label, 得分: s.score, 正面: s.positive, 负面: s.negative, 未知: s.unknown, 样本: s.total })),
      },
      emptyText: scores.length > 0 ? undefined : EMPTY_CARD_TEXT,
    });
  return (
    <SectionCard
      title="品牌情绪维度"
      tip={RADAR_TIP}
      actions={
        <AnalysisButton
          title={scores.length > 0 ? 'AI 解读这张卡（大白话解释数字与变化）' : '暂无探测数据——点击查看说明'}
          onClick={analyse}
        />
      }
    >
      {scores.length === 0 ? (
        <p className="py-8 text-center text-sm text-muted-foreground">等待探测——完成后按价格 / 质量 / 服务 / 口碑四个维度生成情绪雷达图</p>
      ) : (
        <div className="flex flex-wrap items-center gap-4">
          <div className="h-52 min-w-[12rem] flex-1">
            <ResponsiveContainer width="100%" height="100%">
              <RadarChart data={scores} outerRadius="72%">
                <PolarGrid />
                <PolarAngleAxis dataKey="label" tick={{ fontSize: 12 }} />
                <PolarRadiusAxis domain={[0, 100]} tick={false} axisLine={false} />
                <Radar dataKey="score" name="得分" stroke={accent} fill={accent} fillOpacity={0.3} isAnimationActive={false} />
              </RadarChart>
            </ResponsiveContainer>
          </div>
          <div className="w-44 space-y-2 text-xs">
            {scores.map((s) => (
              <div key={s.key}>
                <div className="flex justify-between">
                  <span>{s.label}</span>
                  <span className="tabular-nums">{s.score}</span>
                </div>
                <div className="mt-0.5 flex h-1.5 overflow-hidden rounded-full bg-muted">
                  <span className="h-full bg-success" style={{ width: `${(s.positive / s.total) * 100}%` }} />
                  <span className="h-full bg-destructive" style={{ width: `${(s.negative / s.total) * 100}%` }} />
                  <span className="h-full bg-faint" style={{ width: `${(s.unknown / s.total) * 100}%` }} />
                </div>
              </div>
            ))}
            <p className="text-faint">得分 = 正面占比 + 未知×50%；来自解析层维度级情绪</p>
          </div>
        </div>
      )}
    </SectionCard>
  );
}

interface TrendLine {
  key: string;
  name: string;
  colour: string;
  dashed?: boolean;
}

// The weighted line over all platforms: grey and dashed, apart from every platform's colour.
const OVERALL_COLOUR = '#64748b';

/** The trend's legend: a click hides a line or shows it again. */
function TrendLegend({ lines, hidden, onToggle }: { lines: TrendLine[]; hidden: ReadonlySet<string>; onToggle: (key: string) => void }) {
  return (
    <ul className="mt-2 flex flex-wrap justify-center gap-x-3 gap-y-1 text-xs" aria-label="趋势图例（点击隐藏或显示）">
      {lines.map((line) => {
        const shown = !hidden.has(line.key);
        return (
          <li key={line.key}>
            <button
              type="button"
              aria-pressed={shown}
              title={shown ? '点击隐藏这条线' : '点击显示这条线'}
              onClick={() => onToggle(line.key)}
              className={`flex items-center gap-1.5 rounded px-1 py-0.5 hover:bg-muted ${shown ? '' : 'text-faint line-through'}`}
            >
              <svg width="18" height="6" aria-hidden="true">
                <line
                  x1="0"
                  y1="3"
                  x2="18"
                  y2="3"
                  stroke={shown ? line.colour : 'currentColor'}
                  strokeWidth="2"
                  strokeDasharray={line.dashed ? '5 3' : undefined}
                />
              </svg>
              {line.name}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function TrendCard({ projectId, metrics, onAnalyse }: CardProps) {
  const [key, setKey] = useState<MetricKey>('mentionRate');
  // Lines taken out through the legend, by data key; with many platforms the chart is easier read in parts.
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const def = METRICS.find((m) => m.key === key)!;
  const { points, providers } = trendSeries(metrics.byDay, key);
  const rank = key === 'avgRank';
  const series: TrendLine[] = [
    ...providers.map((id, i) => ({ key: id, name: platformName(id), colour: seriesColour(i) })),
    { key: 'overall', name: '整体', colour: OVERALL_COLOUR, dashed: true },
  ];
  const toggle = (lineKey: string) =>
    setHidden((was) => {
      const next = new Set(was);
      if (!next.delete(lineKey)) next.add(lineKey);
      return next;
    });
  const analyse = () =>
    onAnalyse({
      projectId,
      metricKey: 'trend',
      label: '趋势',
      data: {
        指标: def.label,
        单位: rank ? '名次' : '%',
        每日: points.map((p) => ({
          日期: p.date,
          整体: p.overall,
          各平台: providers.map((id) => ({ 平台: platformName(id), 数值: p[id] ?? null })),
        })),
      },
      emptyText: points.length > 0 ? undefined : EMPTY_CARD_TEXT,
    });
  return (
    <SectionCard
      title="趋势"
      subtitle="整体线 = 各平台按样本数加权"
      tip={TREND_TIPS[key]}
      actions={
        <AnalysisButton
          title={points.length > 0 ? 'AI 解读这张卡（大白话解释数字与变化）' : '暂无探测数据——点击查看说明'}
          onClick={analyse}
        />
      }
    >
      <div className="mb-2 flex flex-wrap gap-1" role="group" aria-label="趋势指标">
        {METRICS.map((m) => (
          <button
            key={m.key}
            type="button"
            title={TREND_TIPS[m.key]}
            aria-pressed={key === m.key}
            onClick={() => setKey(m.key)}
            className={`rounded-md px-2 py-0.5 text-xs ${key === m.key ? 'bg-primary/10 text-primary' : 'text-muted-foreground hover:text-foreground'}`}
          >
            {m.label}
          </button>
        ))}
      </div>
      {points.length === 0 ? (
        <p className="py-8 text-center text-sm text-muted-foreground">还没有数据——配置品牌与平台后点「立即探测」</p>
      ) : (
        <div className="h-56" data-testid="trend-chart">
          <ResponsiveContainer width="100%" height="100%">
            <LineChart data={points} margin={{ top: 8, right: Math.max(12, edgeLabelRoom(points.at(-1)?.date ?? '')), left: 0, bottom: 0 }}>
              <CartesianGrid strokeDasharray="3 3" strokeOpacity={0.3} />
              <XAxis dataKey="date" tick={{ fontSize: 11 }} />
              {rank ? (
                <YAxis
                  reversed
                  domain={[1, 'auto']}
                  allowDecimals={false}
                  tick={{ fontSize: 11 }}
                  tickFormatter={(n: number) => `第${n}名`}
                  width={48}
                />
              ) : (
                <YAxis domain={[0, 100]} tick={{ fontSize: 11 }} tickFormatter={(n: number) => `${n}%`} width={40} />
              )}
              <Tooltip formatter={(v) => (v === null || v === undefined ? '—' : rank ? `第${v}名` : `${v}%`)} />
              {series.map((line) => (
                <Line
                  key={line.key}
                  type="monotone"
                  dataKey={line.key}
                  name={line.name}
                  stroke={line.colour}
                  strokeDasharray={line.dashed ? '6 4' : undefined}
                  strokeWidth={line.dashed ? 2 : 1}
                  hide={hidden.has(line.key)}
                  dot={points.length < 2}
                  connectNulls
                  isAnimationActive={false}
                />
              ))}
            </LineChart>
          </ResponsiveContainer>
        </div>
      )}
      {points.length > 0 && <TrendLegend lines={series} hidden={hidden} onToggle={toggle} />}
    </SectionCard>
  );
}
