import { RefreshCw, Sparkles } from 'lucide-react';
import { useMemo, useState } from 'react';
import { api } from '../../api/general';
import type { RegistryItem, SourceAuthority } from '../../api/types';
import { ExternalLink } from '../../components/ExternalLink';
import { MessageLine } from '../../components/MessageLine';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnSecondary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { useRead } from '../../hooks/useRead';
import { formatShortTime } from '../../lib/format';
import { failureText } from '../../lib/message';
import { platformName } from '../../lib/platforms';
import {
  ALL_FILTER,
  authorityByDomain,
  authorityOf,
  brandHitList,
  filterRegistry,
  isFiltered,
  MAX_PLATFORMS_SHOWN,
  OWNER_OPTIONS,
  ownerLabel,
  registryBrands,
  registryCategories,
  registryCounter,
  registryItems,
  TIME_WINDOWS,
  windowSince,
  type RegistryFilter,
  type TimeWindow,
} from '../../lib/sources';
import { SourceAnalysisDialog } from '../../components/SourceAnalysisDialog';

const select = 'rounded-md border border-border bg-card px-2 py-1 text-sm';

export function RegistryTab({ projectId, brandName }: { projectId: string; brandName: string }) {
  const [timeWindow, setTimeWindow] = useState<TimeWindow>('all');
  const [filter, setFilter] = useState<RegistryFilter>(ALL_FILTER);
  const [analysis, setAnalysis] = useState(false);
  const [scoring, setScoring] = useState(false);
  const [msg, setMsg] = useFlash();

  // Another window is another read: its rows never stand under the old window's label.
  const registry = useRead(
    () => api.getCitationRegistry(projectId, windowSince(timeWindow, Date.now())).then(registryItems),
    `${projectId}|${timeWindow}`,
  );
  // The scored authority does not depend on the time window: read per project and on refresh only.
  const authorityRead = useRead<SourceAuthority | null>(() => api.getSourceAuthority(projectId), projectId);
  const authority = authorityRead.data;
  const items: RegistryItem[] = registry.data ?? [];

  const authorityMap = useMemo(() => authorityByDomain(authority), [authority]);
  const shown = useMemo(() => filterRegistry(items, filter), [items, filter]);
  const categories = useMemo(() => registryCategories(items), [items]);
  const brands = useMemo(() => registryBrands(items), [items]);
  const scored = authorityMap.size > 0;

  async function score() {
    setScoring(true);
    setMsg('');
    try {
      authorityRead.setData(await api.scoreSourceAuthority(projectId));
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setScoring(false);
    }
  }

  const set = (patch: Partial<RegistryFilter>) => setFilter((f) => ({ ...f, ...patch }));

  return (
    <SectionCard
      title="信源明细"
      tip="AI 回答引用过的全部链接，自动从你的探测数据聚合（纯本地计算，不访问任何外部网站）。官网与竞品域名单自动标注；可用于评估被引内容质量与布局缺口。"
      actions={
        <>
          <button type="button" className={btnSecondary} onClick={() => setAnalysis(true)}>
            <Sparkles className="h-3.5 w-3.5" />
            AI 分析
          </button>
          <button
            type="button"
            className={btnSecondary}
            disabled={scoring}
            title="用解析模型评估前 15 个被引域名的权威度（高/中/低 + 理由），产生一次解析调用"
            onClick={() => void score()}
          >
            {scored ? '重新评估' : '评估权威度'}
          </button>
          <button type="button" className={btnSecondary} onClick={() => void Promise.all([registry.reload(), authorityRead.reload()])}>
            <RefreshCw className="h-3.5 w-3.5" />
            刷新
          </button>
        </>
      }
    >
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <select aria-label="时间范围" className={select} value={timeWindow} onChange={(e) => setTimeWindow(e.target.value as TimeWindow)}>
          {TIME_WINDOWS.map((w) => (
            <option key={w.id} value={w.id}>
              {w.label}
            </option>
          ))}
        </select>
        <select aria-label="归属" className={select} value={filter.owner} onChange={(e) => set({ owner: e.target.value as RegistryFilter['owner'] })}>
          {OWNER_OPTIONS.map((o) => (
            <option key={o.id} value={o.id}>
              {o.label}
            </option>
          ))}
        </select>
        <select aria-label="分类" className={select} value={filter.category} onChange={(e) => set({ category: e.target.value })}>
          <option value="all">全部分类</option>
          {categories.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
        <select aria-label="品牌" className={select} value={filter.brand} onChange={(e) => set({ brand: e.target.value })}>
          <option value="all">全部品牌</option>
          <option value="own">我方品牌</option>
          {brands.map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
        </select>
        <input
          className={`${select} min-w-48 flex-1`}
          placeholder="按 URL/域名搜索…"
          value={filter.search}
          onChange={(e) => set({ search: e.target.value })}
        />
        <span className="text-xs text-muted-foreground" data-testid="registry-counter">
          {registryCounter(items.length, shown.length, isFiltered(filter))}
        </span>
      </div>
      <MessageLine msg={msg} className="mb-2 text-xs" />
      {registry.error && <ReadFailure className="mb-2 text-sm" error={registry.error} onRetry={() => void registry.reload()} />}
      {authorityRead.error && (
        <ReadFailure className="mb-2 text-xs" lead="权威度读取失败：" error={authorityRead.error} onRetry={() => void authorityRead.reload()} />
      )}
      {registry.data !== null && items.length === 0 ? (
        <div className="py-10 text-center text-sm text-muted-foreground">
          <p>还没有引用数据——探测完成后这里会自动汇总 AI 引用过的全部链接</p>
          <p className="mt-1 text-xs">到「看板」页点「立即探测」跑一轮即可</p>
        </div>
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full text-left text-xs">
            <thead className="text-muted-foreground">
              <tr className="border-b border-border">
                {['URL', '分类', '归属', '关联品牌', '权威度', '引用平台', '次数', '首末'].map((h) => (
                  <th key={h} className="px-2 py-1.5 font-medium">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((i) => {
                const auth = authorityOf(authorityMap, i.domain);
                const hits = brandHitList(i.brandHits);
                return (
                  <tr key={i.url} className="border-b border-border/60 align-top" data-testid="registry-row">
                    <td className="max-w-72 break-all px-2 py-1.5" title={`${i.url}（点击在浏览器打开）`}>
                      <ExternalLink url={i.url} />
                    </td>
                    <td className="px-2 py-1.5">{i.category}</td>
                    <td className="whitespace-nowrap px-2 py-1.5">{ownerLabel(i)}</td>
                    <td className="px-2 py-1.5">
                      {hits.length === 0
                        ? '—'
                        : hits.map((h) => {
                            const name = h.key === 'own' ? brandName || '我方品牌' : h.key;
                            return (
                              <span key={h.key} className="mr-1.5 inline-block whitespace-nowrap" title={`该信源出现的回答中提及 ${name} ${h.count} 次`}>
                                {h.key === 'own' ? '我方品牌' : h.key} ×{h.count}
                              </span>
                            );
                          })}
                    </td>
                    <td className="whitespace-nowrap px-2 py-1.5" title={auth?.reason}>
                      {auth?.label ?? '—'}
                    </td>
                    <td className="px-2 py-1.5">
                      {i.providers.slice(0, MAX_PLATFORMS_SHOWN).map(platformName).join('、')}
                    </td>
                    <td className="px-2 py-1.5">{i.count}</td>
                    <td className="whitespace-nowrap px-2 py-1.5">
                      {formatShortTime(i.firstSeen)} ~ {formatShortTime(i.lastSeen)}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <p className="mt-2 text-xs text-faint">注：API 口径引用（与手机 APP 实际引用存在平台差异）；列表最多展示 500 个 URL。</p>
        </div>
      )}
      {analysis && (
        <SourceAnalysisDialog projectId={projectId} kind="sources" title="AI 分析 · 信源结构" onClose={() => setAnalysis(false)} />
      )}
    </SectionCard>
  );
}
