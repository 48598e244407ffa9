import { Check } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { CalibrationRun } from '../../api/types';
import { CopyButton } from '../../components/CopyButton';
import { MessageLine } from '../../components/MessageLine';
import { Modal } from '../../components/Modal';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { useRead } from '../../hooks/useRead';
import { formatDateTime } from '../../lib/format';
import { failureText } from '../../lib/message';
import { platformName } from '../../lib/platforms';
import { answerCounts, CALIBRATION_PLATFORMS, countedAnswers } from '../../lib/sources';

interface CalibrationDetail {
  question: string;
  apiMentioned: boolean | null;
  manualMentioned: boolean | null;
  agree: boolean | null;
}

interface CalibrationResult {
  questionCount: number;
  agreeCount: number;
  agreementPct: number | null;
  details: CalibrationDetail[];
}

const pctText = (pct: number | null | undefined) => (typeof pct === 'number' ? `${pct}%` : '—');

export function CalibrationTab({ projectId, openNow, onOpened }: { projectId: string | null; openNow: boolean; onOpened: () => void }) {
  const history = useRead(
    projectId
      ? async () => {
          const list = await api.listCalibration(projectId);
          return Array.isArray(list) ? list : [];
        }
      : async () => [],
    projectId ?? '',
  );
  const runs: CalibrationRun[] = history.data ?? [];
  const [open, setOpen] = useState(false);
  const [msg, setMsg] = useFlash();
  const load = history.reload;

  useEffect(() => {
    if (!openNow) return;
    setOpen(true);
    onOpened();
  }, [openNow, onOpened]);

  return (
    <SectionCard
      title="API 与 C 端口径校准"
      tip="软件抽题 → 你在自己的手机/浏览器提问并粘贴回答 → 自动与 API 探测对比，算出属于你自己的口径一致性。全程手工操作，无自动访问。"
      actions={
        <button type="button" className={btnPrimary} onClick={() => setOpen(true)}>
          开始校准
        </button>
      }
    >
      <MessageLine msg={msg} className="mb-2 text-xs" />
      {history.error && <ReadFailure className="mb-2 text-sm" error={history.error} onRetry={() => void history.reload()} />}
      {history.data === null ? null : runs.length === 0 ? (
        <p className="text-sm text-muted-foreground">还没有抽检记录——5 分钟的抽检，让口径一致性变成你自己的数据。</p>
      ) : (
        <ul className="space-y-1.5 text-sm">
          {runs.slice(0, 3).map((r) => (
            <li key={r.id} className="flex items-center gap-3 rounded-lg bg-muted/40 px-3 py-2" data-testid="calibration-run">
              <span className="w-14 font-semibold text-primary">{pctText(r.agreementPct)}</span>
              <span className="w-20">{platformName(r.provider)}</span>
              <span className="flex-1 text-muted-foreground">
                {r.agreeCount}/{r.questionCount} 题一致
              </span>
              <span className="text-xs text-faint">{formatDateTime(r.createdAt)}</span>
            </li>
          ))}
        </ul>
      )}
      {open && (
        <CalibrationDialog
          projectId={projectId}
          onClose={() => setOpen(false)}
          onDone={() => {
            void load();
            setMsg('✓ 抽检完成，口径卡已更新');
          }}
        />
      )}
    </SectionCard>
  );
}

function CalibrationDialog({ projectId, onClose, onDone }: { projectId: string | null; onClose: () => void; onDone: () => void }) {
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const [provider, setProvider] = useState<string>('ark');
  const drawn = useRead(
    projectId
      ? async () => {
          const qs = (await api.getCalibrationQuestions(projectId, 8))?.questions;
          return Array.isArray(qs) ? qs : [];
        }
      : async () => [],
    projectId ?? '',
  );
  const questions = drawn.data;
  const [answers, setAnswers] = useState<string[]>([]);
  const [result, setResult] = useState<CalibrationResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [msg, setMsg] = useState('');

  useEffect(() => setAnswers((questions ?? []).map(() => '')), [questions]);

  const counted = countedAnswers(answers);
  const total = questions?.length ?? 0;

  async function submit() {
    if (!projectId || !questions) return;
    setBusy(true);
    setMsg('');
    try {
      const entries = questions.map((q, i) => ({ questionId: q.id, question: q.question, answer: answers[i] ?? '' }));
      setResult((await api.submitCalibration(projectId, provider, entries)) as CalibrationResult);
      setStep(3);
      onDone();
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  let title = '第 1 步 / 3 · 选择平台并复制问题';
  if (step === 2) title = '第 2 步 / 3 · 在你的手机/浏览器逐题提问，把回答粘贴回来';
  if (step === 3) title = '第 3 步 / 3 · 抽检结果';

  let footer;
  if (step === 1) {
    footer = (
      <button type="button" className={btnPrimary} disabled={!total} onClick={() => setStep(2)}>
        下一步：开始提问
      </button>
    );
  } else if (step === 2) {
    footer = (
      <>
        <button type="button" className={btnSecondary} onClick={() => setStep(1)}>
          上一步
        </button>
        <button type="button" className={btnPrimary} disabled={busy || counted < 1} onClick={() => void submit()}>
          提交抽检（已答 {counted}/{total}）
        </button>
      </>
    );
  } else {
    footer = (
      <button type="button" className={btnPrimary} onClick={onClose}>
        完成
      </button>
    );
  }

  return (
    <Modal title={title} onClose={onClose} width={720} footer={footer}>
      {step === 1 && (
        <div className="space-y-3">
          <p className="text-muted-foreground">
            软件从问题池抽出下面这些问题。请在所选平台的手机 APP 或网页版里逐题提问，下一步把得到的回答粘贴回来，软件会与该平台的 API 探测结论对比。
          </p>
          <label className="flex flex-wrap items-center gap-2">
            抽检平台
            <select
              className="rounded-md border border-border bg-card px-2 py-1"
              value={provider}
              onChange={(e) => setProvider(e.target.value)}
            >
              {CALIBRATION_PLATFORMS.map((p) => (
                <option key={p} value={p}>
                  {platformName(p)}
                </option>
              ))}
            </select>
            <span className="text-xs text-faint">该平台需已配置 key 且最近一轮探测包含这些问题（用于 API 对照）</span>
          </label>
          {drawn.error && <ReadFailure error={drawn.error} onRetry={() => void drawn.reload()} />}
          {questions && questions.length === 0 ? (
            <p className="text-muted-foreground">问题池为空——先到「项目」页添加问题</p>
          ) : (
            <ol className="space-y-1">
              {questions?.map((q, i) => (
                <li key={q.id} className="flex items-start gap-2">
                  <span className="w-5 shrink-0 text-faint">{i + 1}.</span>
                  <span className="flex-1 break-words">{q.question}</span>
                  <CopyButton text={q.question} />
                </li>
              ))}
            </ol>
          )}
        </div>
      )}
      {step === 2 && (
        <div className="space-y-3">
          {questions?.map((q, i) => (
            <div key={q.id} className="space-y-1" data-testid="calibration-question">
              <div className="flex items-start gap-2">
                <span className="w-5 shrink-0 text-faint">{i + 1}.</span>
                <span className="flex-1 break-words font-medium">{q.question}</span>
                {answerCounts(answers[i] ?? '') && <Check className="h-4 w-4 text-success" aria-label="已答" />}
                <CopyButton text={q.question} />
              </div>
              <textarea
                className="h-16 w-full rounded-md border border-border bg-card px-2 py-1.5 text-sm"
                placeholder="粘贴该题在手机/浏览器里得到的回答…"
                value={answers[i] ?? ''}
                onChange={(e) => setAnswers((prev) => prev.map((a, j) => (j === i ? e.target.value : a)))}
              />
            </div>
          ))}
        </div>
      )}
      {step === 3 && result && (
        <div className="space-y-3">
          <p className="text-lg font-semibold">口径一致性（{pctText(result.agreementPct)}）</p>
          <p className="text-muted-foreground">
            {result.agreeCount}/{result.questionCount} 题与 API 探测结论一致。口径卡已更新为本次抽检结果。
          </p>
          <table className="w-full text-left text-xs">
            <thead className="text-muted-foreground">
              <tr className="border-b border-border">
                <th className="px-2 py-1.5">问题</th>
                <th className="px-2 py-1.5">API 提及</th>
                <th className="px-2 py-1.5">C 端提及</th>
                <th className="px-2 py-1.5">一致</th>
              </tr>
            </thead>
            <tbody>
              {(Array.isArray(result.details) ? result.details : []).map((d, i) => (
                <tr key={i} className="border-b border-border/60" data-testid="calibration-detail">
                  <td className="px-2 py-1.5">{d.question}</td>
                  <td className="px-2 py-1.5">{d.apiMentioned === null ? '—' : d.apiMentioned ? '是' : '否'}</td>
                  <td className="px-2 py-1.5">{d.manualMentioned === null ? '—' : d.manualMentioned ? '是' : '否'}</td>
                  <td className="px-2 py-1.5">{d.apiMentioned === null ? '无对照' : d.agree ? '是' : '否'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <MessageLine msg={msg} />
    </Modal>
  );
}
