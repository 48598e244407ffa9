import { Loader2 } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../api/general';
import type { BrandInsights } from '../../api/types';
import { SectionCard } from '../../components/SectionCard';
import { btnSecondary } from '../../components/ui';
import { isPortraitNote, portraitChangeLines } from '../../lib/analysisPanels';
import { errorText } from '../../lib/bridge';
import { usePanelData } from './usePanelData';

const PanelError = ({ text }: { text: string }) => <p className="whitespace-pre-wrap break-words text-sm text-destructive">✗ {text}</p>;

const PORTRAIT_TIP =
  '从最新一轮探测快照中提取：AI 给品牌贴的标签（价格/质量/服务/口碑）、把你排在竞品之后时的原话、可疑的错误陈述。零新增探测，仅解析费用（厘级）。';

export function BrandPortrait({ projectId, samples, version }: { projectId: string; samples: number; version: number }) {
  const loaded = usePanelData(() => api.getBrandInsights(projectId, null), projectId, version);
  const [fresh, setFresh] = useState<{ doc: BrandInsights | null; error: string; version: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [noData, setNoData] = useState(false);
  const current = fresh && fresh.version === version ? fresh : { doc: loaded.data, error: loaded.error, version };
  const doc = current.doc;

  async function regenerate() {
    if (samples <= 0) {
      setNoData(true);
      return;
    }
    setBusy(true);
    try {
      setFresh({ doc: await api.getBrandInsights(projectId, true), error: '', version });
    } catch (e) {
      setFresh({ doc, error: errorText(e), version });
    } finally {
      setBusy(false);
    }
  }

  const tags = doc?.insights?.tags ?? [];
  const comparisons = doc?.insights?.comparisons ?? [];
  const misconceptions = doc?.insights?.misconceptions ?? [];
  const changes = portraitChangeLines(doc?.trend ?? null);

  return (
    <SectionCard
      title="AI 眼中的品牌画像"
      tip={PORTRAIT_TIP}
      actions={
        <button type="button" className={btnSecondary} disabled={busy} onClick={() => void regenerate()}>
          {busy && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
          {doc ? '重新分析' : '生成分析'}
        </button>
      }
    >
      <div className="space-y-3 text-sm" data-testid="portrait">
        {noData && samples <= 0 && (
          <p className="text-muted-foreground">还没有探测数据——点右上角「立即探测」完成一轮后，再来生成 AI 眼中的品牌画像。</p>
        )}
        {current.error &&
          (isPortraitNote(current.error) ? (
            <p className="text-muted-foreground">{current.error}</p>
          ) : (
            <PanelError text={current.error} />
          ))}
        {doc && (
          <>
            {changes.length > 0 && (
              <p className="flex flex-wrap gap-x-3 text-xs">
                <span className="text-muted-foreground">较上一次变化：</span>
                {changes.map((c) => (
                  <span key={c}>{c}</span>
                ))}
              </p>
            )}
            {typeof doc.samples === 'number' && doc.samples !== samples && (
              <p className="text-xs text-warning">
                探测数据已更新（分析基于 {doc.samples} 样本，当前 {samples}），建议重新分析。
              </p>
            )}
            {tags.length + comparisons.length + misconceptions.length === 0 ? (
              <p className="text-muted-foreground">本轮快照没有提取到有效内容（可能是提及太少）——换更多问题或跑一轮新探测后再试。</p>
            ) : (
              <div className="grid gap-3 lg:grid-cols-3">
                <div>
                  <h4 className="mb-1 font-medium">品牌标签</h4>
                  <ul className="space-y-1.5">
                    {tags.slice(0, 18).map((t, i) => (
                      <li key={i}>
                        <span className="mr-1 rounded bg-muted px-1.5 py-0.5 text-xs">
                          {t.dimension}
                          {t.verdict ? ` · ${t.verdict}` : ''}
                        </span>
                        <span className="text-muted-foreground">
                          {t.platform ?? ''}：{t.quote ?? ''}
                        </span>
                      </li>
                    ))}
                  </ul>
                </div>
                <div>
                  <h4 className="mb-1 font-medium">竞争语境（被比下去时 AI 怎么说）</h4>
                  <ul className="space-y-1.5 text-muted-foreground">
                    {comparisons.map((c, i) => (
                      <li key={i}>
                        {c.platform ?? ''}：{c.quote ?? ''}
                      </li>
                    ))}
                  </ul>
                </div>
                <div>
                  <h4 className="mb-1 font-medium">可疑陈述（建议核实并纠正）</h4>
                  <ul className="space-y-1.5">
                    {misconceptions.map((m, i) => (
                      <li key={i}>
                        <p>{m.claim}</p>
                        {m.quote && (
                          <p className="text-xs text-muted-foreground">
                            {m.platform ?? ''}：{m.quote}
                          </p>
                        )}
                      </li>
                    ))}
                  </ul>
                </div>
              </div>
            )}
          </>
        )}
      </div>
    </SectionCard>
  );
}
