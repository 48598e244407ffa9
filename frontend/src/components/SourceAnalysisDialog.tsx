import { Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../api/general';
import type { SourceAnalysis } from '../api/types';
import { analysisLines } from '../lib/analysisPanels';
import { formatDateTime } from '../lib/format';
import { failureText } from '../lib/message';
import { Modal } from './Modal';
import { btnSecondary } from './ui';

/** The model's (or the rule) reading of the cited-source data of one kind; shown line by line as text. */
export function SourceAnalysisDialog({
  projectId,
  kind,
  title,
  onClose,
}: {
  projectId: string;
  kind: string;
  title: string;
  onClose: () => void;
}) {
  const [result, setResult] = useState<SourceAnalysis | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(true);

  const run = useCallback(
    async (refresh: boolean) => {
      setBusy(true);
      setError('');
      try {
        setResult(await api.analyzeSourceData(projectId, kind, refresh));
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
    <Modal title={title} onClose={onClose} width={680}>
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
      ) : result ? (
        <div className="space-y-3">
          <div className="flex flex-wrap items-center gap-2 text-xs">
            <span className="rounded-full bg-primary/10 px-2 py-0.5 text-primary">{result.source === 'llm' ? 'AI 分析' : '基础分析'}</span>
            {result.cached && <span className="text-faint">已缓存（数据未变化）</span>}
            {typeof result.generatedAt === 'number' && <span className="text-faint">生成于 {formatDateTime(result.generatedAt)}</span>}
            <button
              type="button"
              className={`${btnSecondary} ml-auto h-7 text-xs`}
              title="数据没变也会重新生成"
              onClick={() => void run(true)}
            >
              <RefreshCw className="h-3.5 w-3.5" />
              重新分析
            </button>
          </div>
          <div className="space-y-1.5 text-sm leading-relaxed" data-testid="source-analysis-text">
            {analysisLines(result.text ?? '').map((line, i) =>
              line.kind === 'heading' ? (
                <h4 key={i} className="pt-1 font-semibold">
                  {line.text}
                </h4>
              ) : line.kind === 'bullet' ? (
                <p key={i} className="flex gap-1.5">
                  <span className="text-faint">•</span>
                  <span>{line.text}</span>
                </p>
              ) : (
                <p key={i}>{line.text}</p>
              ),
            )}
          </div>
        </div>
      ) : null}
    </Modal>
  );
}
