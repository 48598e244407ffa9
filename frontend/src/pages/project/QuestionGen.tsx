import { Loader2 } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../api/general';
import type { QuestionGenResult } from '../../api/types';
import { Modal } from '../../components/Modal';
import { btnPrimary, btnSecondary } from '../../components/ui';
import { useNowSeconds } from '../../hooks/useNowSeconds';
import { isCancelled } from '../../lib/bridge';
import { failureText, successText } from '../../lib/message';
import { clampCount, generationCounts, MAX_GEN_COUNT, QUESTION_TYPES } from '../../lib/project';
import { newTaskId } from '../../lib/taskId';
import { say, succeeded } from './pageMessage';

interface QuestionGenProps {
  projectId: string;
  brandName: string;
  hasCompetitors: boolean;
  /** Texts of the questions already in the pool, so the model avoids them. */
  existing: string[];
  /** The selected group filter when it is a real group, else null. */
  group: string | null;
  onClose: () => void;
}

type Phase = { kind: 'choose' } | { kind: 'running'; taskId: string; started: number } | { kind: 'done'; result: QuestionGenResult };

/** "AI 生成问题": counts per type, the running generation with its cancel, and the result. */
export function QuestionGen({ projectId, brandName, hasCompetitors, existing, group, onClose }: QuestionGenProps) {
  const [counts, setCounts] = useState<Record<string, string>>(() =>
    Object.fromEntries(QUESTION_TYPES.map((t) => [t.type, String(t.defaultCount)])),
  );
  const [phase, setPhase] = useState<Phase>({ kind: 'choose' });
  // A failure stays in the dialog, beside the counts it was asked with, so it can be tried again there;
  // nothing of it is left on the page once the dialog is closed.
  const [error, setError] = useState('');
  const now = useNowSeconds(phase.kind === 'running');

  const numeric = Object.fromEntries(Object.entries(counts).map(([k, v]) => [k, clampCount(v)]));

  async function generate() {
    if (!brandName.trim()) {
      setError(failureText('请先编辑项目填写品牌名'));
      return;
    }
    const typeCounts = generationCounts(numeric, hasCompetitors);
    if (typeCounts.length === 0) {
      setError(failureText('请至少给一个类型设置数量'));
      return;
    }
    const taskId = newTaskId();
    setError('');
    setPhase({ kind: 'running', taskId, started: Date.now() });
    try {
      // The pool as it is now, so a second batch also avoids the first one.
      const avoid = await api.listQuestions(projectId).then(
        (list) => list.map((q) => q.question),
        () => existing,
      );
      const result = await api.aiGenerateQuestions({ projectId, spec: typeCounts, avoid, group, taskId });
      setPhase({ kind: 'done', result });
      succeeded();
    } catch (e) {
      if (isCancelled(e)) {
        onClose();
        say(successText('已取消 AI 生成'));
        return;
      }
      setPhase({ kind: 'choose' });
      setError(failureText(e));
    }
  }

  if (phase.kind === 'running') {
    const seconds = Math.max(0, Math.floor(now - phase.started / 1000));
    return (
      <Modal
        title="AI 生成问题"
        blocking
        footer={
          <button
            type="button"
            className={btnSecondary}
            onClick={() => api.aiGenerateCancel(phase.taskId).catch(() => undefined)}
          >
            取消
          </button>
        }
      >
        <p className="flex items-center gap-2">
          <Loader2 className="h-4 w-4 animate-spin text-primary" />
          整理品牌信息…<span className="text-muted-foreground">（已用 {seconds} 秒）</span>
        </p>
        <p className="mt-3 text-xs leading-relaxed text-muted-foreground">
          流程：整理品牌信息 → 调用辅助 AI 生成（约 1–3 分钟）→ 查重入库。不想等可点下方「取消」，已产生的费用不退。
        </p>
      </Modal>
    );
  }

  if (phase.kind === 'done') {
    const r = phase.result;
    return (
      <Modal
        title="AI 生成问题"
        onClose={onClose}
        footer={
          <>
            <button type="button" className={btnSecondary} onClick={() => void generate()}>
              再生成一批
            </button>
            <button type="button" className={btnPrimary} onClick={onClose}>
              完成
            </button>
          </>
        }
      >
        <p className="font-medium text-success">✓ 已生成 {r.questions?.length ?? 0} 个问题并加入问题池</p>
        <p className="mt-1 text-xs text-muted-foreground">
          由 {r.providerName} {r.model} 生成（自动避开已有问题，按类型校验后入库）
        </p>
        {(r.warnings ?? []).map((w) => (
          <p key={w} className="mt-1 text-xs text-warning">
            ⚠ {w}
          </p>
        ))}
        <ul className="mt-3 max-h-64 space-y-1 overflow-auto text-sm">
          {(r.questions ?? []).map((q) => (
            <li key={q.question} className="rounded bg-muted px-2 py-1">
              {q.question}
            </li>
          ))}
        </ul>
      </Modal>
    );
  }

  return (
    <Modal
      title="AI 生成问题 · 选择类型与数量"
      onClose={onClose}
      footer={
        <>
          <button type="button" className={btnSecondary} onClick={onClose}>
            取消
          </button>
          <button type="button" className={btnPrimary} onClick={() => void generate()}>
            开始生成
          </button>
        </>
      }
    >
      <p className="mb-3 text-xs text-muted-foreground">类型按「品牌出现方式」划分——问题里点不点名品牌，直接决定 AI 回答的性质与指标口径。</p>
      {error && (
        <p role="alert" className="mb-3 whitespace-pre-wrap break-words text-sm text-destructive">
          {error}
        </p>
      )}
      <div className="space-y-3">
        {QUESTION_TYPES.map((t) => {
          const disabled = t.type === 'competitor' && !hasCompetitors;
          return (
            <div key={t.type} className={`rounded-lg border border-border p-3 ${disabled ? 'opacity-60' : ''}`}>
              <div className="flex items-center justify-between gap-3">
                <span className="font-medium">{t.label}</span>
                <input
                  type="number"
                  min={0}
                  max={MAX_GEN_COUNT}
                  aria-label={`${t.label}数量`}
                  disabled={disabled}
                  className="w-20 rounded-md border border-input bg-background px-2 py-1 text-right"
                  value={counts[t.type]}
                  onChange={(e) => setCounts((c) => ({ ...c, [t.type]: e.target.value }))}
                  onBlur={() => setCounts((c) => ({ ...c, [t.type]: String(clampCount(c[t.type])) }))}
                />
              </div>
              <p className="mt-1 text-xs text-muted-foreground">{t.desc}</p>
              {disabled && <p className="mt-1 text-xs text-warning">⚠ 项目尚未配置竞品——先「编辑项目」填写竞品后此类型才可生成</p>}
            </div>
          );
        })}
      </div>
    </Modal>
  );
}
