import { Loader2 } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../api/general';
import type { FactCheckPlan } from '../../api/types';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnPrimary, btnSecondary } from '../../components/ui';
import { factCheckView, yuan, type FactCheckView } from '../../lib/analysisPanels';
import { failureText } from '../../lib/message';

const FACT_TIP =
  '用事实类问题（成立年份、参数、价格、服务范围等）在各平台各问一遍，把回答与「项目」页的业务描述比对，找出 AI 的错误陈述。每题 1 次采样，费用计入每月预算。';

export function FactCheck({ projectId }: { projectId: string }) {
  const [plan, setPlan] = useState<FactCheckPlan | null>(null);
  const [result, setResult] = useState<FactCheckView | null>(null);
  const [busy, setBusy] = useState<'' | 'prepare' | 'run'>('');
  const [error, setError] = useState('');

  async function act(kind: 'prepare' | 'run') {
    setBusy(kind);
    setError('');
    try {
      if (kind === 'prepare') setPlan(await api.prepareFactCheck(projectId));
      else if (plan) setResult(factCheckView(await api.runFactCheck(projectId, plan.questions)));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy('');
    }
  }
  const reset = () => {
    setPlan(null);
    setResult(null);
    setError('');
  };

  return (
    <SectionCard title="AI 事实/异议核查" tip={FACT_TIP}>
      <div className="space-y-3 text-sm" data-testid="fact-check">
        {!plan && (
          <button type="button" className={btnSecondary} disabled={busy !== ''} onClick={() => void act('prepare')}>
            {busy === 'prepare' && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
            {busy === 'prepare' ? '生成检测方案中…' : '生成检测方案'}
          </button>
        )}
        {plan && !result && (
          <>
            <p>
              将用 {plan.platforms.join('、')} 各问一遍以下 {plan.questions.length} 道事实题（每题 1 次采样），预估费用 ¥{yuan(plan.estCost)}
            </p>
            <ol className="list-decimal space-y-0.5 pl-5">
              {plan.questions.map((q, i) => (
                <li key={i}>{q}</li>
              ))}
            </ol>
            <div className="flex gap-2">
              <button type="button" className={btnPrimary} disabled={busy !== ''} onClick={() => void act('run')}>
                {busy === 'run' && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
                确认并检测
              </button>
              <button type="button" className={btnGhost} disabled={busy !== ''} onClick={reset}>
                取消
              </button>
            </div>
          </>
        )}
        {result && (
          <>
            <p className="flex flex-wrap gap-x-4">
              <span>
                共 {result.totalAnswers} 条回答，{result.correctCount} 条与事实源一致
              </span>
              <span className={result.discrepancies.length ? 'text-destructive' : ''}>{result.discrepancies.length} 条可疑陈述</span>
              <span className="text-muted-foreground">费用 ¥{yuan(result.cost)}</span>
            </p>
            {result.discrepancies.length === 0 ? (
              <p className="text-success">✓ 未发现与业务描述冲突的陈述。</p>
            ) : (
              <ul className="space-y-2">
                {result.discrepancies.map((d, i) => (
                  <li key={i} className="rounded-md border border-border p-2">
                    <p className="text-xs text-muted-foreground">
                      {d.platform} {d.question ? `· ${d.question}` : ''}
                    </p>
                    <p>
                      <span className="text-destructive">AI 说：</span>
                      {d.said}
                    </p>
                    <p>
                      <span className="text-success">应为：</span>
                      {d.correction}
                    </p>
                  </li>
                ))}
              </ul>
            )}
            <button type="button" className={btnGhost} onClick={reset}>
              取消
            </button>
          </>
        )}
        {error && <p className="whitespace-pre-wrap break-words text-destructive">{error}</p>}
      </div>
    </SectionCard>
  );
}
