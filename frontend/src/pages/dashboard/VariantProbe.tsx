import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { QuestionItem, VariantPreparation, VariantReport } from '../../api/types';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnPrimary, btnSecondary, field } from '../../components/ui';
import { variantQuestionRows, variantsInPool, yuan } from '../../lib/analysisPanels';
import { errorText } from '../../lib/bridge';
import { failureText } from '../../lib/message';
import { cut } from '../../lib/probeDetail';

const TIP =
  '同一问题改写 3 个变体 → 探测 → 对比提及结论是否一致。回答「换种问法，AI 的结论变不变」——一致率越高说明品牌在 AI 中的认知越稳定。';

/** "回答一致性监测": rewrite one question three ways, probe all four and compare the mention verdicts. */
export function VariantProbe({ projectId, version }: { projectId: string; version: number }) {
  const [questions, setQuestions] = useState<QuestionItem[]>([]);
  const [loadError, setLoadError] = useState('');
  const [question, setQuestion] = useState('');
  const [plan, setPlan] = useState<VariantPreparation | null>(null);
  const [report, setReport] = useState<VariantReport | null>(null);
  const [busy, setBusy] = useState<'' | 'prepare' | 'run' | 'add'>('');
  const [error, setError] = useState('');
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const [added, setAdded] = useState<Set<number>>(new Set());

  const loadQuestions = useCallback(
    () =>
      api
        .listQuestions(projectId)
        .then((q) => {
          setQuestions(q);
          setLoadError('');
        })
        .catch((e) => setLoadError(errorText(e))),
    [projectId],
  );

  useEffect(() => {
    void loadQuestions();
  }, [loadQuestions, version]);

  function reset() {
    setPlan(null);
    setReport(null);
    setError('');
    setTicked(new Set());
    setAdded(new Set());
  }

  async function prepare() {
    setBusy('prepare');
    setError('');
    try {
      setPlan(await api.prepareVariantProbe(projectId, question, 3));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy('');
    }
  }

  async function run() {
    if (!plan) return;
    setBusy('run');
    setError('');
    try {
      setReport(await api.runVariantProbe(projectId, plan.original, plan.variants));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy('');
    }
  }

  async function addToPool() {
    if (!plan) return;
    setBusy('add');
    setError('');
    try {
      for (const i of [...ticked].sort()) {
        await api.addQuestion(projectId, plan.variants[i], 'brand', null);
        setAdded((s) => new Set(s).add(i));
        setTicked((s) => {
          const n = new Set(s);
          n.delete(i);
          return n;
        });
      }
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy('');
      void loadQuestions();
    }
  }

  const inPool = plan ? variantsInPool(plan.variants, questions.map((q) => q.question)) : [];

  return (
    <SectionCard title="回答一致性监测" tip={TIP}>
      <div className="space-y-3 text-sm" data-testid="variant-probe">
        {loadError && <ReadFailure error={loadError} onRetry={() => void loadQuestions()} />}
        {!plan && (
          <>
            <div className="flex flex-wrap items-center gap-2">
              <select
                className={`min-w-0 flex-1 ${field} px-2 py-1.5`}
                value={question}
                aria-label="选择问题"
                onChange={(e) => setQuestion(e.target.value)}
              >
                <option value="">选择问题后点「生成变体」</option>
                {questions.map((q) => (
                  <option key={q.id} value={q.question}>
                    {q.question}
                  </option>
                ))}
              </select>
              <button type="button" className={btnPrimary} disabled={!question || busy !== ''} onClick={() => void prepare()}>
                {busy === 'prepare' && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
                生成变体
              </button>
            </div>
            {!question && <p className="text-muted-foreground">选择问题后点「生成变体」</p>}
          </>
        )}
        {plan && !report && (
          <div className="space-y-2">
            <p>
              将探测 {plan.totalQuestions} 个问题（原文 + {plan.variants.length} 个变体），平台：{plan.platforms.join('、')}，预估 ¥
              {yuan(plan.estCost)}
            </p>
            <ul className="space-y-1 rounded-md bg-muted/50 p-2">
              <li>
                <span className="text-muted-foreground">原文：</span>
                {plan.original}
              </li>
              {plan.variants.map((v, i) => (
                <li key={i}>
                  <span className="text-muted-foreground">变体 {i + 1}：</span>
                  {v}
                </li>
              ))}
            </ul>
            <div className="flex gap-2">
              <button type="button" className={btnPrimary} disabled={busy !== ''} onClick={() => void run()}>
                {busy === 'run' && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
                确认并探测
              </button>
              <button type="button" className={btnGhost} disabled={busy !== ''} onClick={reset}>
                取消
              </button>
            </div>
          </div>
        )}
        {plan && report && (
          <div className="space-y-3">
            <div className="flex flex-wrap items-baseline gap-4">
              <span className="text-2xl font-bold tabular-nums">{report.agreementPct}%</span>
              <span className="text-muted-foreground">
                提及一致率（{report.agreedCount} 平台一致）
              </span>
              <span className="text-muted-foreground">费用 ¥{yuan(report.cost)}</span>
            </div>
            <ul className="space-y-1.5" data-testid="variant-rows">
              {variantQuestionRows(report.results).map((q, i) => (
                <li key={i} className="rounded-md border border-border p-2">
                  <p>
                    <span className="font-medium">{cut(q.question, 20)}</span>{' '}
                    <span className={q.agreed ? 'text-success' : 'text-warning'}>{q.agreed ? '✓ 一致' : '⚠ 不一致'}</span>
                  </p>
                  <p className="mt-0.5 flex flex-wrap gap-x-3 text-xs text-muted-foreground">
                    {q.platforms.map((p) => (
                      <span key={p.platform}>
                        {p.platform}
                        <span className={p.mentioned ? 'text-success' : 'text-destructive'}>{p.mentioned ? ' ✓提及' : ' ✗未提及'}</span>
                      </span>
                    ))}
                  </p>
                </li>
              ))}
            </ul>
            <div className="space-y-1.5 rounded-md bg-muted/50 p-2">
              <p className="font-medium">变体入池：把值得长期监测的问法纳入问题池</p>
              {plan.variants.map((v, i) => (
                <label key={i} className="flex items-center gap-2">
                  {added.has(i) ? (
                    <span className="text-success">✓ 已加入</span>
                  ) : inPool[i] ? (
                    <span className="text-faint">已在池中</span>
                  ) : (
                    <input
                      type="checkbox"
                      checked={ticked.has(i)}
                      onChange={(e) =>
                        setTicked((s) => {
                          const n = new Set(s);
                          if (e.target.checked) n.add(i);
                          else n.delete(i);
                          return n;
                        })
                      }
                    />
                  )}
                  <span>{v}</span>
                </label>
              ))}
              <button type="button" className={btnSecondary} disabled={ticked.size === 0 || busy !== ''} onClick={() => void addToPool()}>
                加入问题池（{ticked.size} 个）
              </button>
            </div>
            <button type="button" className={btnGhost} onClick={reset}>
              再测一个问题
            </button>
          </div>
        )}
        {error && <p className="whitespace-pre-wrap break-words text-destructive">{error}</p>}
      </div>
    </SectionCard>
  );
}
