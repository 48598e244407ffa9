import { useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { PlatformCatalogEntry, ProbeCostEstimate, ProviderConfig } from '../../api/types';
import { Modal } from '../../components/Modal';
import { ReadFailure } from '../../components/ReadFailure';
import { btnPrimary, btnSecondary } from '../../components/ui';
import type { ProbeChoice } from '../../hooks/useProbeLauncher';
import { errorText } from '../../lib/bridge';
import { formatYuan3, probeDuration } from '../../lib/dashboard';
import { platformName } from '../../lib/platforms';

interface ProbeConfirmProps {
  questionCount: number;
  candidates: ProviderConfig[];
  catalog: PlatformCatalogEntry[];
  initialEstimate: ProbeCostEstimate;
  /** The samples per question the estimate was made for (a re-probe keeps the round's count). */
  initialSamples?: number;
  /** Above the progress dialog when a re-probe asks from there. */
  z?: number;
  onCancel: () => void;
  onStart: (choice: ProbeChoice) => void;
}

const SAMPLE_CHOICES = [1, 2, 3, 4, 5];

/** "确认探测费用": the platforms to probe, the samples per question, the costs and the expected duration. */
export function ProbeConfirm({
  questionCount,
  candidates,
  catalog,
  initialEstimate,
  initialSamples = 3,
  z,
  onCancel,
  onStart,
}: ProbeConfirmProps) {
  const [samples, setSamples] = useState(initialSamples);
  // The estimate with the samples it was made for: costs of another count are never shown as this one's.
  const [estimate, setEstimate] = useState({ of: initialSamples, lines: initialEstimate.lines });
  const [estimateError, setEstimateError] = useState('');
  const [attempt, setAttempt] = useState(0);
  // A platform whose last key test failed is offered but not ticked: its calls would most likely fail and still cost.
  const [ticked, setTicked] = useState<Set<string>>(() => new Set(candidates.filter((c) => c.lastTestOk !== 0).map((c) => c.provider)));
  const heldBack = candidates.some((c) => c.lastTestOk === 0);

  useEffect(() => {
    setEstimateError('');
    if (samples === initialSamples) {
      setEstimate({ of: initialSamples, lines: initialEstimate.lines });
      return;
    }
    let live = true;
    api
      .estimateProbeCost(
        candidates.map((c) => c.provider),
        questionCount,
        samples,
      )
      .then(
        (e) => live && setEstimate({ of: samples, lines: e.lines }),
        (e) => live && setEstimateError(errorText(e)),
      );
    return () => {
      live = false;
    };
  }, [samples, candidates, questionCount, initialEstimate, initialSamples, attempt]);

  const current = estimate.of === samples;
  const costOf = (id: string) => (current ? (estimate.lines.find((l) => l.platformId === id)?.estCost ?? null) : null);
  const chosen = candidates.filter((c) => ticked.has(c.provider));
  const total = current ? chosen.reduce((sum, c) => sum + (costOf(c.provider) ?? 0), 0) : null;
  const duration = probeDuration(questionCount, samples);

  return (
    <Modal
      title="确认探测费用"
      onClose={onCancel}
      width={560}
      z={z}
      footer={
        <>
          <button type="button" className={btnSecondary} onClick={onCancel}>
            取消
          </button>
          <button
            type="button"
            className={btnPrimary}
            disabled={chosen.length === 0 || !current}
            onClick={() => onStart({ platformIds: chosen.map((c) => c.provider), sampleCount: samples })}
          >
            开始探测
          </button>
        </>
      }
    >
      <p className="leading-relaxed">
        {questionCount} 题 ×{' '}
        <select
          aria-label="每题采样次数"
          title="每题采样次数（1-5 次可调）：次数越多指标越稳定、费用越高"
          className="rounded border border-input bg-background px-1 py-0.5"
          value={samples}
          onChange={(e) => setSamples(Number(e.target.value))}
        >
          {SAMPLE_CHOICES.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>{' '}
        次采样 = 每平台 {duration.calls} 次调用。勾选本次要探测的平台（
        {heldBack ? '默认全选，最近连接测试失败的平台除外' : '默认全选'}，各平台并行执行）。
      </p>
      <ul className="mt-3 space-y-1.5">
        {candidates.map((c) => {
          const entry = catalog.find((p) => p.id === c.provider);
          return (
            <li key={c.provider}>
              <label className="flex cursor-pointer items-center gap-2 rounded-lg border border-border px-3 py-2">
                <input
                  type="checkbox"
                  className="h-4 w-4 accent-primary"
                  checked={ticked.has(c.provider)}
                  onChange={(e) =>
                    setTicked((cur) => {
                      const next = new Set(cur);
                      if (e.target.checked) next.add(c.provider);
                      else next.delete(c.provider);
                      return next;
                    })
                  }
                />
                <span className="font-medium">{platformName(c.provider)}</span>
                {c.lastTestOk === 0 && (
                  <span className="text-xs text-destructive" title="最近一次连接测试失败，默认不勾选；确认 key 无误后可手动勾选">
                    Key 异常
                  </span>
                )}
                <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{c.model || entry?.defaultModel || ''}</span>
                <span className="tabular-nums">¥{formatYuan3(costOf(c.provider))}</span>
              </label>
            </li>
          );
        })}
      </ul>
      {estimateError && (
        <ReadFailure className="mt-2 text-xs" lead="费用预估失败：" error={estimateError} onRetry={() => setAttempt((n) => n + 1)} />
      )}
      <div className="mt-3 space-y-1 rounded-lg bg-muted px-3 py-2 text-sm">
        <p className="flex justify-between">
          <span>合计（{chosen.length} 个平台）</span>
          <span className="font-semibold tabular-nums">¥{formatYuan3(total)}</span>
        </p>
        <p className="flex justify-between text-muted-foreground">
          <span>预计时长（各平台并行执行）</span>
          <span>
            约 {duration.min}–{duration.max} 分钟
          </span>
        </p>
      </div>
    </Modal>
  );
}
