import { Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/general';
import { Modal } from '../../components/Modal';
import { btnSecondary } from '../../components/ui';
import { failureText } from '../../lib/message';

interface SourceAnalysis {
  text?: string | null;
  source?: string | null;
  generatedAt?: number | null;
  cached?: boolean;
}

const two = (n: number) => String(n).padStart(2, '0');
function localDateTime(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The model's text line by line: "##" headings, "- " bullets, "**" removed; always plain text. */
function AnalysisText({ text }: { text: string }) {
  return (
    <div className="space-y-1 leading-relaxed">
      {text.split('\n').map((raw, i) => {
        const line = raw.replaceAll('**', '');
        if (line.startsWith('##')) {
          return (
            <h4 key={i} className="pt-2 font-semibold">
              {line.replace(/^#+\s*/, '')}
            </h4>
          );
        }
        if (line.startsWith('- ')) {
          return (
            <p key={i} className="pl-4 before:-ml-3 before:mr-1.5 before:content-['•']">
              {line.slice(2)}
            </p>
          );
        }
        return line.trim() ? <p key={i}>{line}</p> : null;
      })}
    </div>
  );
}

/** The parser model's reading of the cited sources ("sources") or of the most cited pages ("topcited"). */
export function SourceAnalysisDialog({
  projectId,
  kind,
  title,
  onClose,
}: {
  projectId: string;
  kind: 'sources' | 'topcited';
  title: string;
  onClose: () => void;
}) {
  const [result, setResult] = useState<SourceAnalysis | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const run = useCallback(
    async (refresh: boolean) => {
      setBusy(true);
      setError('');
      try {
        setResult((await api.analyzeSourceData(projectId, kind, refresh)) as SourceAnalysis);
      } catch (e) {
        setError(failureText(e));
      } finally {
        setBusy(false);
      }
    },
    [projectId, kind],
  );

  useEffect(() => {
    void run(false);
  }, [run]);

  return (
    <Modal
      title={title}
      onClose={onClose}
      width={680}
      footer={
        <div className="flex w-full items-center justify-between gap-3">
          <span className="flex items-center gap-2 text-xs text-faint">
            {result && !busy && !error && (
              <>
                <span className="rounded bg-primary/10 px-1.5 py-0.5 text-primary">{result.source === 'llm' ? 'AI 分析' : '基础分析'}</span>
                {result.cached && <span>已缓存（数据未变化）</span>}
                {typeof result.generatedAt === 'number' && <span>生成于 {localDateTime(result.generatedAt)}</span>}
              </>
            )}
          </span>
          <button type="button" className={btnSecondary} disabled={busy} title="数据没变也会重新生成" onClick={() => void run(true)}>
            <RefreshCw className="h-3.5 w-3.5" />
            重新分析
          </button>
        </div>
      }
    >
      {busy ? (
        <p className="flex items-center gap-2 text-muted-foreground">
          <Loader2 className="h-4 w-4 animate-spin" />
          AI 正在分析当前数据…
        </p>
      ) : error ? (
        <div className="space-y-3">
          <p className="whitespace-pre-wrap break-words text-destructive">{error}</p>
          <button type="button" className={btnSecondary} onClick={() => void run(false)}>
            重试
          </button>
        </div>
      ) : (
        <AnalysisText text={result?.text ?? ''} />
      )}
    </Modal>
  );
}
