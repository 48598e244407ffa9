import { Sparkles } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../api/general';
import { ExternalLink } from '../../components/ExternalLink';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnSecondary } from '../../components/ui';
import { useRead } from '../../hooks/useRead';
import { platformName } from '../../lib/platforms';
import { SourceAnalysisDialog } from '../../components/SourceAnalysisDialog';

interface CitedUrl {
  url: string;
  host: string;
  count: number;
  title?: string;
  providers?: string[];
}

interface TopCited {
  items: CitedUrl[];
  uniqueUrls: number;
  totalRefs: number;
}

function readTopCited(answer: unknown): TopCited {
  const a = (answer ?? {}) as Partial<TopCited>;
  const items = Array.isArray(a.items) ? a.items.filter((i) => i && typeof i.url === 'string') : [];
  return { items, uniqueUrls: Number(a.uniqueUrls) || 0, totalRefs: Number(a.totalRefs) || 0 };
}

export function RankingTab({ projectId }: { projectId: string }) {
  const ranking = useRead(() => api.topCitedUrls(projectId, 20).then(readTopCited), projectId);
  const data = ranking.data;
  const [analysis, setAnalysis] = useState(false);

  return (
    <SectionCard
      title="引用文章排行榜"
      tip="AI 回答中引用的网页/文章，按被引次数排序。被引越多 = 该内容对 AI 的影响力越大；榜首内容值得重点维护与更新。"
      subtitle={data && data.items.length > 0 ? `共 ${data.uniqueUrls} 个不同链接 · 被引 ${data.totalRefs} 次——被引越多 = 该内容对 AI 的影响力越大` : undefined}
      actions={
        <button type="button" className={btnSecondary} onClick={() => setAnalysis(true)}>
          <Sparkles className="h-3.5 w-3.5" />
          AI 分析
        </button>
      }
    >
      {ranking.error && <ReadFailure className="mb-2 text-sm" lead="加载失败：" error={ranking.error} onRetry={() => void ranking.reload()} />}
      {data && data.items.length === 0 ? (
        <p className="py-8 text-center text-sm text-muted-foreground">还没有引用数据——AI 回答里带引用链接后，这里会排出被引最多的文章与页面</p>
      ) : (
        <ol className="space-y-1.5">
          {data?.items.map((item, i) => (
            <li
              key={item.url}
              data-testid="ranking-row"
              className={`flex items-center gap-3 rounded-lg px-3 py-2 text-sm ${i < 3 ? 'bg-primary/10' : 'bg-muted/40'}`}
            >
              <span className={`w-6 shrink-0 text-center font-semibold ${i < 3 ? 'text-primary' : 'text-muted-foreground'}`}>{i + 1}</span>
              <div className="min-w-0 flex-1">
                <ExternalLink url={item.url} className="block truncate">
                  {item.title || item.url}
                </ExternalLink>
                <p className="truncate text-xs text-muted-foreground">
                  {item.host}
                  {item.providers?.length ? ` · ${item.providers.map(platformName).join('、')}` : ''}
                </p>
              </div>
              <span className="shrink-0 text-xs font-medium">{item.count} 次</span>
            </li>
          ))}
        </ol>
      )}
      {analysis && (
        <SourceAnalysisDialog projectId={projectId} kind="topcited" title="AI 分析 · 被引内容" onClose={() => setAnalysis(false)} />
      )}
    </SectionCard>
  );
}
