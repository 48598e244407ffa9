import { Loader2 } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../api/general';
import type { DiagnosisRecord } from '../../api/types';
import { InfoTip } from '../../components/InfoTip';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnSecondary } from '../../components/ui';
import { diagnosisLines } from '../../lib/analysisPanels';
import { failureText } from '../../lib/message';
import { platformName } from '../../lib/platforms';
import { usePanelData } from './usePanelData';

const TIP =
  '混合架构：所有数字由本地聚合计算，大模型（你配置的解析模型）只负责解读归因和给出行动建议，且被禁止推算数字；模型不可用时自动回退为规则生成的确定性结论。';
const MODEL_HINT = '由解析模型基于看板聚合指标生成（模型只见数字、不见原始回答，且禁止推算数字）。结论供参考，数字以各卡片为准。';
const RULE_HINT = '本地规则拼接的确定性结论。在「设置」页配置解析模型 key 后，可生成 AI 解读版本。';

/** "AI 诊断": the stored diagnosis of the project and the button that makes a new one. */
export function Diagnosis({ projectId, samples, version }: { projectId: string; samples: number; version: number }) {
  const stored = usePanelData(
    () => api.getDiagnosis(projectId).then((d) => (d && typeof d.text === 'string' ? d : null)),
    projectId,
    version,
  );
  // A diagnosis generated here replaces the stored one until the data changes.
  const [fresh, setFresh] = useState<{ record: DiagnosisRecord; version: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const isFresh = fresh !== null && fresh.version === version;
  const record = isFresh ? fresh.record : stored.data;
  const loadError = isFresh ? '' : stored.error;
  const loaded = !stored.loading || isFresh;

  async function generate() {
    setBusy(true);
    setError('');
    try {
      setFresh({ record: await api.generateDiagnosis(projectId), version });
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <SectionCard
      title="AI 诊断"
      tip={TIP}
      subtitle="基于本轮聚合指标的结论与建议"
      actions={
        loaded && (
          <button type="button" className={btnSecondary} disabled={busy || samples <= 0} onClick={() => void generate()}>
            {busy && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
            {busy ? '生成中…' : record ? '重新生成' : '生成诊断'}
          </button>
        )
      }
    >
      <div data-testid="diagnosis">
        {!loaded ? null : (
          <>
            {error && <p className="mb-2 whitespace-pre-wrap break-words text-sm text-destructive">{error}</p>}
            {!error && loadError && <ReadFailure className="mb-2 text-sm" error={loadError} onRetry={() => void stored.reload()} />}
            {!record ? (
              !loadError && (
                <p className="py-4 text-center text-sm text-muted-foreground">
                  {samples <= 0
                    ? '探测完成后可一键生成诊断结论与优化建议'
                    : '还没有生成过诊断——点「生成诊断」基于本轮数据给出结论与建议'}
                </p>
              )
            ) : (
              <div className="space-y-2 text-sm">
                <div className="flex flex-wrap items-center gap-2 text-xs">
                  <span className="inline-flex items-center gap-1">
                    <span className="rounded-full bg-primary/10 px-2 py-0.5 text-primary">
                      {record.source === 'llm' ? `AI 解读 · ${platformName(record.provider ?? '')}` : '规则生成'}
                    </span>
                    <InfoTip text={record.source === 'llm' ? MODEL_HINT : RULE_HINT} />
                  </span>
                  {record.samples !== samples && (
                    <span className="text-warning">
                      探测数据已更新（诊断基于 {record.samples} 样本，当前 {samples}），建议重新生成
                    </span>
                  )}
                </div>
                {diagnosisLines(record.text).map((line, i) =>
                  line.kind === 'heading' ? (
                    <h4 key={i} className="pt-1 font-semibold">
                      {line.text}
                    </h4>
                  ) : (
                    <p key={i} className="flex gap-1.5 leading-relaxed">
                      <span className="text-faint">•</span>
                      <span>{line.text}</span>
                    </p>
                  ),
                )}
              </div>
            )}
          </>
        )}
      </div>
    </SectionCard>
  );
}
