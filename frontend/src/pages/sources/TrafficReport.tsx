import { useEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { Bar, BarChart, CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { api } from '../../api/general';
import type { TrafficAnalysis, TrafficImport } from '../../api/types';
import { btnSecondary, card } from '../../components/ui';
import { countAxis, edgeLabelRoom, seriesColour, tickLabelWidth } from '../../lib/charts';
import { formatDateTime } from '../../lib/format';
import { failureText } from '../../lib/message';
import {
  crawlerSharePct,
  crawlerVsAll,
  formatK,
  formatSpan,
  referrerBarPct,
  stackedDaily,
  vendorTotals,
} from '../../lib/sources';

const AI_COLOUR = '#1d67f0';
const GREY = '#94a3b8';

function Chart({ title, children, height = 220 }: { title: string; children: React.ReactElement; height?: number }) {
  return (
    <section className={`${card} p-4`}>
      <h3 className="mb-2 text-sm font-semibold">{title}</h3>
      <div style={{ height }}>
        <ResponsiveContainer width="100%" height="100%">
          {children}
        </ResponsiveContainer>
      </div>
    </section>
  );
}

/**
 * A count axis from 0 to a round top above the highest value (a stacked chart's highest total), so
 * every line and bar ends below the top tick; round ticks with room for their labels.
 */
function countAxisProps(highest: number) {
  const axis = countAxis(highest);
  return {
    type: 'number',
    domain: [0, axis.top],
    ticks: axis.ticks,
    interval: 0,
    allowDecimals: false,
    tickFormatter: formatK,
    tick: { fontSize: 11 },
  } as const;
}

const yCountAxisProps = (highest: number) => {
  const props = countAxisProps(highest);
  return { ...props, width: tickLabelWidth(props.ticks.map(formatK)) };
};

/** One series of hits per name, as columns or (vertical) as rows. */
function Bars({ title, data, fill, vertical }: { title: string; data: { name: string; hits: number }[]; fill: string; vertical?: boolean }) {
  const highest = Math.max(0, ...data.map((d) => d.hits));
  const count = countAxisProps(highest);
  // Rows: the count axis runs along the bottom and its top tick sits on the right edge.
  const margin = vertical ? { top: 5, right: edgeLabelRoom(formatK(count.domain[1])), bottom: 5, left: 5 } : undefined;
  return (
    <Chart title={title}>
      <BarChart data={data} layout={vertical ? 'vertical' : 'horizontal'} margin={margin}>
        {vertical ? (
          <>
            <XAxis {...count} />
            <YAxis type="category" dataKey="name" width={110} tick={{ fontSize: 11 }} />
          </>
        ) : (
          <>
            <XAxis type="category" dataKey="name" tick={{ fontSize: 11 }} />
            <YAxis {...yCountAxisProps(highest)} />
          </>
        )}
        <Tooltip />
        <Bar dataKey="hits" name="次数" fill={fill} isAnimationActive={false} />
      </BarChart>
    </Chart>
  );
}

function Figure({ label, value, note }: { label: string; value: string; note?: string }) {
  return (
    <div className={`${card} p-4`}>
      <p className="text-xs text-muted-foreground">{label}</p>
      <p className="mt-1 text-2xl font-bold">{value}</p>
      {note && <p className="mt-1 text-xs text-faint">{note}</p>}
    </div>
  );
}

/** The full-window analysis of one traffic import; Escape closes it. */
export function TrafficReport({ importId, imports, onClose }: { importId: string; imports: TrafficImport[]; onClose: () => void }) {
  const [current, setCurrent] = useState(importId);
  const [data, setData] = useState<TrafficAnalysis | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  useEffect(() => {
    setData(null);
    setError('');
    api.getTrafficAnalysis(current).then(
      (a) => setData(a),
      (e) => setError(failureText(e, '载入分析失败：')),
    );
  }, [current]);

  return createPortal(
    <div className="fixed inset-0 z-[60] overflow-auto bg-background" role="dialog" aria-modal="true" data-testid="traffic-report">
      <div className="mx-auto max-w-6xl space-y-4 px-6 py-5">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <div className="flex min-w-0 items-center gap-2 text-sm">
            <span className="text-muted-foreground">历史分析：</span>
            <select
              className="max-w-md rounded-md border border-border bg-card px-2 py-1"
              value={current}
              onChange={(e) => setCurrent(e.target.value)}
            >
              {!imports.some((i) => i.id === current) && <option value={current}>{data?.fileName ?? current}</option>}
              {imports.map((i) => (
                <option key={i.id} value={i.id}>
                  {i.fileName} · {formatDateTime(i.createdAt)}
                </option>
              ))}
            </select>
          </div>
          <button type="button" className={btnSecondary} onClick={onClose}>
            关闭（Esc）
          </button>
        </header>
        {error ? (
          <p className="text-sm text-destructive">{error}</p>
        ) : !data ? (
          <p className="text-sm text-muted-foreground">载入分析中…</p>
        ) : (
          <ReportBody data={data} />
        )}
      </div>
    </div>,
    document.body,
  );
}

function ReportBody({ data }: { data: TrafficAnalysis }) {
  const daily = useMemo(() => crawlerVsAll(data), [data]);
  const dailyHighest = Math.max(0, ...daily.map((d) => Math.max(d.all, d.ai)));
  const stacked = useMemo(() => stackedDaily(data.botDaily.map((d) => ({ day: d.day, key: d.bot, hits: d.hits }))), [data]);
  const stackedHighest = Math.max(0, ...stacked.data.map((row) => stacked.keys.reduce((sum, k) => sum + (Number(row[k]) || 0), 0)));
  const botName = (bot: string) => data.bots.find((b) => b.bot === bot)?.cn || bot;
  const vendors = useMemo(() => vendorTotals(data.bots), [data]);
  const hours = (data.extras?.botHours ?? []).map((hits, hour) => ({ name: `${hour}`, hits }));
  const status = Object.entries(data.extras?.botStatus ?? {}).map(([name, hits]) => ({ name, hits }));
  const dirs = (data.extras?.topDirs ?? []).slice(0, 10);
  const maxDir = Math.max(1, ...dirs.map((d) => d.hits));
  const referralTotal = data.referrers.reduce((s, r) => s + r.hits, 0);
  const span = data.firstTs !== null && data.lastTs !== null ? formatSpan(data.lastTs - data.firstTs) : '—';

  return (
    <div className="space-y-4">
      <h2 className="text-lg font-bold">{data.fileName}</h2>
      <div className="grid gap-3 md:grid-cols-4">
        <Figure label="AI 爬虫访问次数" value={String(data.crawlerHits)} note="已知 AI 爬虫 17 种" />
        <Figure label="AI 带来的访客" value={String(data.referrerHits)} note="来自 AI 平台的引荐" />
        <div className={`${card} p-4`}>
          <p className="text-xs text-muted-foreground">日志覆盖（{span}）</p>
          <p className="mt-1 text-sm font-medium">
            {data.firstTs !== null ? formatDateTime(data.firstTs) : '—'} ~ {data.lastTs !== null ? formatDateTime(data.lastTs) : '—'}
          </p>
          <p className="mt-1 text-xs text-faint">
            （解析 {data.parsedLines}/{data.totalLines} 行）
          </p>
        </div>
        <Figure label="AI 爬虫流量占比" value={`${crawlerSharePct(data.crawlerHits, data.parsedLines)}%`} />
      </div>

      <Chart title="AI 爬虫 vs 全站请求">
        {/* One scale for both lines: crawler traffic reads as the share of all traffic it is. */}
        <LineChart data={daily} margin={{ top: 8, right: Math.max(8, edgeLabelRoom(daily.at(-1)?.day ?? '')), bottom: 0, left: 8 }}>
          <CartesianGrid strokeDasharray="3 3" />
          <XAxis dataKey="day" tick={{ fontSize: 11 }} />
          <YAxis {...yCountAxisProps(dailyHighest)} />
          <Tooltip />
          <Legend />
          {/* A log of one day has one point per line: a dot shows it where no line can be drawn. */}
          <Line dataKey="all" name="全站请求" stroke={GREY} dot={daily.length < 2} isAnimationActive={false} />
          <Line dataKey="ai" name="AI 爬虫" stroke={AI_COLOUR} strokeWidth={2} dot={daily.length < 2} isAnimationActive={false} />
        </LineChart>
      </Chart>

      <div className="grid gap-4 md:grid-cols-2">
        <Chart title="爬虫来访按日趋势">
          <BarChart data={stacked.data}>
            <CartesianGrid strokeDasharray="3 3" />
            <XAxis dataKey="day" tick={{ fontSize: 11 }} />
            <YAxis {...yCountAxisProps(stackedHighest)} />
            <Tooltip />
            <Legend />
            {stacked.keys.map((k, i) => (
              <Bar key={k} dataKey={k} name={botName(k)} stackId="bots" fill={seriesColour(i)} isAnimationActive={false} />
            ))}
          </BarChart>
        </Chart>
        <Bars title="AI 爬虫来访（按平台）" data={data.bots.map((b) => ({ name: b.cn || b.bot, hits: b.hits }))} fill={AI_COLOUR} vertical />
        <Bars title="按厂商归类" data={vendors.map((v) => ({ name: v.vendor, hits: v.hits }))} fill="#10b981" vertical />
        <Bars title="爬虫活跃时段（24 小时）" data={hours} fill="#8b5cf6" />
        <Bars title="爬虫命中状态码" data={status} fill="#f59e0b" />
        <section className={`${card} p-4`}>
          <h3 className="mb-2 text-sm font-semibold">被 AI 读取的目录 Top10</h3>
          <ul className="space-y-1 text-xs">
            {dirs.map((d) => (
              <li key={d.dir} className="flex items-center gap-2">
                <span className="w-40 truncate" title={d.dir}>
                  {d.dir}
                </span>
                <span className="h-2 rounded bg-primary/60" style={{ width: `${(d.hits / maxDir) * 50}%` }} />
                <span>{d.hits}</span>
              </li>
            ))}
          </ul>
        </section>
      </div>

      <section className={`${card} p-4`}>
        <h3 className="mb-2 text-sm font-semibold">被 AI 读取最多的页面</h3>
        {data.topBotPaths.length === 0 ? (
          <p className="text-xs text-muted-foreground">这段日志里没有 AI 爬虫抓取记录，因此没有页面排行。</p>
        ) : (
          <table className="w-full text-left text-xs">
            <thead className="text-muted-foreground">
              <tr className="border-b border-border">
                <th className="px-2 py-1">爬虫</th>
                <th className="px-2 py-1">页面路径</th>
                <th className="px-2 py-1">次数</th>
              </tr>
            </thead>
            <tbody>
              {data.topBotPaths.slice(0, 15).map((p, i) => (
                <tr key={i} className="border-b border-border/60">
                  <td className="px-2 py-1">{p.cn || p.bot}</td>
                  <td className="break-all px-2 py-1">{p.path}</td>
                  <td className="px-2 py-1">{p.hits}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>

      <section className={`${card} p-4`}>
        <h3 className="mb-2 text-sm font-semibold">AI 带来的访客（引荐来源）</h3>
        <ul className="mb-3 space-y-1 text-xs">
          {data.referrers.map((r) => (
            <li key={r.source} className="flex items-center gap-2">
              <span className="w-32 truncate">{r.source}</span>
              <span className="h-2 rounded bg-success/70" style={{ width: `${referrerBarPct(r.hits, referralTotal) * 0.6}%` }} />
              <span>{r.hits}</span>
            </li>
          ))}
        </ul>
        {data.topLandings.length > 0 && (
          <table className="w-full text-left text-xs">
            <thead className="text-muted-foreground">
              <tr className="border-b border-border">
                <th className="px-2 py-1">来源</th>
                <th className="px-2 py-1">落地页</th>
                <th className="px-2 py-1">访客</th>
              </tr>
            </thead>
            <tbody>
              {data.topLandings.slice(0, 10).map((l, i) => (
                <tr key={i} className="border-b border-border/60">
                  <td className="px-2 py-1">{l.source}</td>
                  <td className="break-all px-2 py-1">{l.path}</td>
                  <td className="px-2 py-1">{l.hits}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}
