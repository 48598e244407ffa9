import { Loader2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { api } from '../../api/general';
import type { ProjectMetrics, SourceMap, TopCitedUrls } from '../../api/types';
import { AiExplainButton } from '../../components/AiExplainButton';
import { ExternalLink } from '../../components/ExternalLink';
import { InfoTip } from '../../components/InfoTip';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { SourceAnalysisDialog } from '../../components/SourceAnalysisDialog';
import { btnPrimary, btnSecondary, card } from '../../components/ui';
import {
  barWidths,
  calibreAgreement,
  pct0,
  stabilityTone,
  TIERS,
  type CalibreCard,
} from '../../lib/analysisPanels';
import { errorText } from '../../lib/bridge';
import { edgeLabelRoom } from '../../lib/charts';
import { platformName } from '../../lib/platforms';
import { usePageRequest } from '../../stores/pageRequest';
import { usePanelData } from './usePanelData';

export const OWN_COLOUR = '#1d67f0';
export const COMPETITOR_COLOUR = '#f59e0b';
export const THIRD_COLOUR = '#94a3b8';

interface Stability {
  provider: string;
  questions: number;
  agreed: number;
  pct: number | null;
}

/** The tab "口径与信源": calibre cards per platform, the way to calibration, and the source map. */
export function CalibreTab({ projectId, metrics, version }: { projectId: string; metrics: ProjectMetrics; version: number }) {
  const cards = (metrics.calibre ?? []) as CalibreCard[];
  const calibrations = metrics.calibrations ?? [];
  const stability = (metrics.stability ?? []) as Stability[];
  const requestPage = usePageRequest((s) => s.requestPage);
  return (
    <div className="space-y-4">
      <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-3" data-testid="calibre-cards">
        {cards.map((c) => {
          const tier = TIERS[c.tier] ?? { label: c.tier, tip: '' };
          const st = stability.find((s) => s.provider === c.id);
          const tone = st && typeof st.pct === 'number' ? stabilityTone(st.pct) : null;
          return (
            <div key={c.id} className={`${card} p-4 text-sm`} data-platform={c.id}>
              <div className="flex items-center justify-between gap-2">
                <span className="font-semibold">{c.name}</span>
                <span className="flex items-center gap-1 rounded-full bg-muted px-2 py-0.5 text-xs">
                  {tier.label}
                  {tier.tip && <InfoTip text={tier.tip} />}
                </span>
              </div>
              <p className="mt-2">
                <span className="text-muted-foreground">口径一致性：</span>
                {calibreAgreement(c, calibrations)}
              </p>
              {c.tier !== 'Parser' && st && st.questions > 0 && typeof st.pct === 'number' && (
                <p>
                  <span className="text-muted-foreground">采样稳定性：</span>
                  <span className={tone === 'good' ? 'text-success' : tone === 'fair' ? 'text-warning' : 'text-destructive'}>
                    {Math.round(st.pct * 100)}%
                  </span>
                  <span className="text-xs text-muted-foreground">
                    （{st.agreed}/{st.questions} 题多次采样结论一致）
                  </span>
                </p>
              )}
              {c.calibreNote && <p className="mt-1 text-xs text-faint">{c.calibreNote}</p>}
            </div>
          );
        })}
      </div>
      <div className={`${card} flex flex-wrap items-center justify-between gap-3 p-4 text-sm`}>
        <p className="text-muted-foreground">
          口径校准：在你自己的手机/浏览器里抽检几道题，用你的实测一致性替换官方参考值，口径卡会显示「你的抽检」。
        </p>
        <button
          type="button"
          className={btnPrimary}
          onClick={() => requestPage('source', { sourceTab: 'calibration', startCalibration: true })}
        >
          去口径校准
        </button>
      </div>
      <SourceMapPanel projectId={projectId} version={version} />
    </div>
  );
}

function SourceMapPanel({ projectId, version }: { projectId: string; version: number }) {
  const { data, error, reload } = usePanelData(() => api.getSourceMap(projectId), projectId, version);
  const [analysis, setAnalysis] = useState(false);
  return (
    <SectionCard
      title="信源地图"
      tip="AI 回答引用了哪些网站：按内容类别、归属（官网 / 竞品 / 第三方）与平台拆开看。"
      actions={
        data && !data.empty ? (
          <button type="button" className={btnSecondary} onClick={() => setAnalysis(true)}>
            AI 分析
          </button>
        ) : null
      }
    >
      <div data-testid="source-map" className="space-y-5 text-sm">
        {error && <ReadFailure error={error} onRetry={() => void reload()} />}
        {!data ? (
          error ? null : <Loader2 className="mx-auto h-5 w-5 animate-spin text-muted-foreground" />
        ) : data.empty ? (
          <p className="py-6 text-center text-muted-foreground">还没有引用数据——AI 回答引用了哪些网站，探测完成后这里会给出完整地图</p>
        ) : (
          <>
            <Composition map={data} />
            <OwnCompare projectId={projectId} map={data} />
            <Trend projectId={projectId} map={data} />
            <TopDomains projectId={projectId} map={data} />
            <Heatmap projectId={projectId} map={data} />
            <p className="text-xs text-faint">注：API 口径引用（与手机 APP 实际引用存在平台差异）；域名类别由本地规则与解析模型判定。</p>
          </>
        )}
      </div>
      {analysis && (
        <SourceAnalysisDialog projectId={projectId} kind="sources" title="AI 分析 · 信源结构" onClose={() => setAnalysis(false)} />
      )}
    </SectionCard>
  );
}

function Section({ title, actions, children }: { title: string; actions?: ReactNode; children: ReactNode }) {
  return (
    <section>
      <div className="mb-2 flex items-center justify-between gap-2">
        <h4 className="font-medium">{title}</h4>
        {actions}
      </div>
      {children}
    </section>
  );
}

function Composition({ map }: { map: SourceMap }) {
  const groups = map.groups ?? [];
  const total = map.totalCitations ?? 0;
  const widths = barWidths(groups.map((g) => g.total));
  return (
    <Section title="信源构成">
      {groups.length === 0 ? (
        <p className="text-muted-foreground">第三方信源暂无引用</p>
      ) : (
        <div className="space-y-1.5">
          {groups.map((g, i) => (
            <div key={g.category} className="flex items-center gap-2 text-xs">
              <span className="w-24 shrink-0">{g.category}</span>
              <div className="h-2.5 flex-1 rounded-full bg-muted">
                <div className="h-full rounded-full" style={{ width: `${widths[i]}%`, background: THIRD_COLOUR }} />
              </div>
              <span className="w-28 text-right tabular-nums">
                {g.total} 次 · {total > 0 ? pct0(g.total / total) : '-'}
              </span>
            </div>
          ))}
        </div>
      )}
    </Section>
  );
}

function UrlList({ urls, error }: { urls: TopCitedUrls | null; error: string }) {
  if (error) return <p className="text-xs text-destructive">✗ {error}</p>;
  if (!urls) return <Loader2 className="h-4 w-4 animate-spin text-muted-foreground" />;
  if (urls.items.length === 0) return <p className="text-xs text-muted-foreground">没有引用链接</p>;
  return (
    <ul className="space-y-0.5 text-xs">
      {urls.items.slice(0, 20).map((u) => (
        <li key={u.url} className="flex justify-between gap-2">
          <ExternalLink url={u.url} className="truncate" />
          <span className="shrink-0 tabular-nums text-muted-foreground">{u.count} 次</span>
        </li>
      ))}
    </ul>
  );
}

/** Cited URLs fetched on demand (a click on a domain or a heat-map cell). */
function useUrlDrill() {
  const [key, setKey] = useState('');
  const [urls, setUrls] = useState<TopCitedUrls | null>(null);
  const [error, setError] = useState('');
  function open(k: string, load: () => Promise<TopCitedUrls>) {
    if (k === key) {
      setKey('');
      return;
    }
    setKey(k);
    setUrls(null);
    setError('');
    load()
      .then((u) => setUrls(u))
      .catch((e) => setError(errorText(e)));
  }
  return { key, urls, error, open };
}

function OwnCompare({ projectId, map }: { projectId: string; map: SourceMap }) {
  const own = map.ownSite ?? null;
  const comps = map.competitorSites ?? [];
  const rows = [
    ...(own ? [{ name: '官网', domain: own.domain, citations: own.stat.citations, share: own.stat.share, colour: OWN_COLOUR }] : []),
    ...comps.map((c) => ({ name: c.name, domain: c.stat.domain, citations: c.stat.citations, share: c.stat.share, colour: COMPETITOR_COLOUR })),
  ];
  const widths = barWidths(rows.map((r) => r.citations));
  const ownUrls = usePanelData(
    () => (own ? api.topCitedUrls(projectId, 20, own.domain, null) : Promise.resolve(null)),
    projectId,
    own ? own.stat.citations : -1,
  );
  return (
    <Section
      title="官网被引对比"
      actions={
        <AiExplainButton
          projectId={projectId}
          metricKey="source-own-compare"
          title="官网被引对比"
          figures={{ 总引用: map.totalCitations, 站点: rows.map((r) => ({ 站点: r.name, 域名: r.domain, 被引: r.citations, 占比: pct0(r.share) })) }}
        />
      }
    >
      {!own && <p className="mb-2 text-muted-foreground">到「项目」页填写官网地址后，这里会显示官网被引率</p>}
      <div className="space-y-1.5">
        {rows.map((r, i) => (
          <div key={`${r.name}-${r.domain}`} className="flex items-center gap-2 text-xs">
            <span className="w-28 shrink-0 truncate" title={r.domain}>
              {r.name}
            </span>
            <div className="h-2.5 flex-1 rounded-full bg-muted">
              <div className="h-full rounded-full" style={{ width: `${widths[i]}%`, background: r.colour }} />
            </div>
            <span className="w-28 text-right tabular-nums">
              {r.citations} 次 · {pct0(r.share)}
            </span>
          </div>
        ))}
      </div>
      {own && own.stat.citations > 0 && (
        <div className="mt-2">
          <p className="mb-1 text-xs text-muted-foreground">官网被引链接：</p>
          {ownUrls.data && <UrlList urls={ownUrls.data} error={ownUrls.error} />}
          {ownUrls.error && <UrlList urls={null} error={ownUrls.error} />}
        </div>
      )}
    </Section>
  );
}

const TREND_Y_AXIS_WIDTH = 32;

function Trend({ projectId, map }: { projectId: string; map: SourceMap }) {
  const weeks = map.trend ?? [];
  if (weeks.length < 2) return null;
  const names = [...new Set(weeks.flatMap((w) => Object.keys(w.comps ?? {})))];
  const points = weeks.map((w) => ({ week: w.week, 官网: w.own, ...Object.fromEntries(names.map((n) => [n, w.comps?.[n] ?? 0])) }));
  // The first and the last week sit on the plot's edges: room for the halves of their labels that stick out.
  const edgeMargin = {
    top: 6,
    right: Math.max(12, edgeLabelRoom(weeks[weeks.length - 1].week)),
    left: Math.max(0, edgeLabelRoom(weeks[0].week) - TREND_Y_AXIS_WIDTH),
    bottom: 0,
  };
  return (
    <Section
      title="被引趋势"
      actions={
        <AiExplainButton projectId={projectId} metricKey="source-trend" title="被引趋势" figures={{ 每周: points }} />
      }
    >
      <div className="h-48" data-testid="source-trend">
        <ResponsiveContainer width="100%" height="100%">
          <LineChart data={points} margin={edgeMargin}>
            <CartesianGrid strokeDasharray="3 3" strokeOpacity={0.3} />
            <XAxis dataKey="week" tick={{ fontSize: 11 }} />
            <YAxis allowDecimals={false} tick={{ fontSize: 11 }} width={TREND_Y_AXIS_WIDTH} />
            <Tooltip />
            <Legend wrapperStyle={{ fontSize: 12 }} />
            <Line dataKey="官网" stroke={OWN_COLOUR} isAnimationActive={false} />
            {names.map((n) => (
              <Line key={n} dataKey={n} stroke={COMPETITOR_COLOUR} strokeDasharray="4 3" isAnimationActive={false} />
            ))}
          </LineChart>
        </ResponsiveContainer>
      </div>
    </Section>
  );
}

const ownerColour = (owner: string) => (owner === 'own' ? OWN_COLOUR : owner === 'comp' ? COMPETITOR_COLOUR : THIRD_COLOUR);

function TopDomains({ projectId, map }: { projectId: string; map: SourceMap }) {
  const top = (map.topDomains ?? []).slice(0, 10);
  const drill = useUrlDrill();
  const widths = barWidths(top.map((d) => d.count));
  return (
    <Section title="Top 域名排行">
      <ul className="space-y-1 text-xs" data-testid="top-domains">
        {top.map((d, i) => (
          <li key={d.domain}>
            <button
              type="button"
              className="flex w-full items-center gap-2 text-left hover:text-primary"
              title="点击查看该域名下被引用的链接"
              onClick={() => drill.open(d.domain, () => api.topCitedUrls(projectId, 20, d.domain, null))}
            >
              <span className="w-5 tabular-nums text-faint">{d.rank}</span>
              <span className="w-40 shrink-0 truncate">{d.domain}</span>
              <div className="h-2 flex-1 rounded-full bg-muted">
                <div className="h-full rounded-full" style={{ width: `${widths[i]}%`, background: ownerColour(d.owner) }} />
              </div>
              <span className="w-14 text-right tabular-nums">{d.count} 次</span>
              <span className="w-12 text-right text-muted-foreground" title="引用该域名的平台数 / 平台总数">
                {d.providers.length}/{map.providerCount ?? 0}
              </span>
            </button>
            {drill.key === d.domain && (
              <div className="ml-7 mt-1 rounded-md bg-muted/50 p-2">
                <UrlList urls={drill.urls} error={drill.error} />
              </div>
            )}
          </li>
        ))}
      </ul>
    </Section>
  );
}

function Heatmap({ projectId, map }: { projectId: string; map: SourceMap }) {
  const matrix = map.providerMatrix ?? [];
  const categories = [...new Set(matrix.flatMap((p) => p.categories.map((c) => c.category)))];
  const max = Math.max(1, ...matrix.flatMap((p) => p.categories.map((c) => c.count)));
  const drill = useUrlDrill();
  const cellUrls = async (provider: string, domains: string[]): Promise<TopCitedUrls> => {
    const lists = await Promise.all(domains.map((d) => api.topCitedUrls(projectId, 20, d, provider)));
    const seen = new Map<string, TopCitedUrls['items'][number]>();
    for (const l of lists) for (const u of l.items) if (!seen.has(u.url)) seen.set(u.url, u);
    const items = [...seen.values()].sort((a, b) => b.count - a.count).slice(0, 20);
    return { items, uniqueUrls: items.length, totalRefs: 0, citedTotal: 0 };
  };
  return (
    <Section
      title="平台信源偏好"
      actions={
        <AiExplainButton
          projectId={projectId}
          metricKey="source-heatmap"
          title="平台信源偏好"
          figures={{
            平台: matrix.map((p) => ({
              平台: platformName(p.provider),
              总引用: p.total,
              类别: p.categories.map((c) => ({ 类别: c.category, 次数: c.count })),
            })),
          }}
        />
      }
    >
      <div className="overflow-x-auto">
        <div className="grid gap-1 text-xs" style={{ gridTemplateColumns: `7rem repeat(${categories.length}, minmax(4.5rem, 1fr))` }}>
          <div />
          {categories.map((c) => (
            <div key={c} className="text-center text-muted-foreground">
              {c}
            </div>
          ))}
          {matrix.map((p) => (
            <HeatRow key={p.provider} row={p} categories={categories} max={max} onPick={(cat, domains) =>
              drill.open(`${p.provider}|${cat}`, () => cellUrls(p.provider, domains))
            } />
          ))}
        </div>
      </div>
      {drill.key && (
        <div className="mt-2 rounded-md bg-muted/50 p-2">
          <p className="mb-1 text-xs text-muted-foreground">
            {platformName(drill.key.split('|')[0])} · {drill.key.split('|')[1]}
          </p>
          <UrlList urls={drill.urls} error={drill.error} />
        </div>
      )}
    </Section>
  );
}

function HeatRow({
  row,
  categories,
  max,
  onPick,
}: {
  row: NonNullable<SourceMap['providerMatrix']>[number];
  categories: string[];
  max: number;
  onPick: (category: string, domains: string[]) => void;
}) {
  return (
    <>
      <div className="truncate py-1">{platformName(row.provider)}</div>
      {categories.map((cat) => {
        const cell = row.categories.find((c) => c.category === cat);
        if (!cell || cell.count <= 0) {
          return (
            <div key={cat} className="rounded bg-muted py-1 text-center text-faint" title="未引用">
              -
            </div>
          );
        }
        const alpha = 0.15 + 0.85 * (cell.count / max);
        return (
          <button
            key={cat}
            type="button"
            className="rounded py-1 text-center tabular-nums"
            style={{ background: `rgba(29, 103, 240, ${alpha.toFixed(2)})`, color: alpha > 0.55 ? '#fff' : undefined }}
            title={cell.domains.map((d) => `${d.domain} ×${d.count}`).join('\n')}
            onClick={() => onPick(cat, cell.domains.map((d) => d.domain))}
          >
            {cell.count}
          </button>
        );
      })}
    </>
  );
}
