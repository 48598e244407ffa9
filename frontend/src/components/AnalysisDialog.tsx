import { Loader2, RefreshCw, Sparkles } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../api/general';
import type { CardAnalysis } from '../api/types';
import { failureText } from '../lib/message';
import { platformName } from '../lib/platforms';
import { Modal } from './Modal';
import { btnSecondary, iconBtn } from './ui';

/** What one analysis button explains: a card key, its label and the data object, or a fixed text without data. */
export interface AnalysisRequest {
  projectId: string;
  metricKey: string;
  label: string;
  /** The card's data object; sent as JSON text. */
  data: unknown;
  /** Shown instead of calling the backend when the card has no data. */
  emptyText?: string;
}

export function AnalysisButton({ title, onClick }: { title: string; onClick: () => void }) {
  return (
    <button type="button" className={`${iconBtn} h-6 w-6`} title={title} aria-label={title} onClick={onClick}>
      <Sparkles className="h-3.5 w-3.5" />
    </button>
  );
}

/** The model's plain-language reading of one dashboard card; the text is shown as text, never as markup. */
export function AnalysisDialog({ request, onClose }: { request: AnalysisRequest; onClose: () => void }) {
  const [result, setResult] = useState<CardAnalysis | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const empty = request.emptyText !== undefined;

  const run = useCallback(
    async (refresh: boolean) => {
      setBusy(true);
      setError('');
      try {
        setResult(
          await api.analyzeMetricCard(request.projectId, request.metricKey, request.label, JSON.stringify(request.data), refresh),
        );
      } catch (e) {
        setError(failureText(e));
      } finally {
        setBusy(false);
      }
    },
    [request],
  );

  useEffect(() => {
    if (!empty) void run(false);
  }, [empty, run]);

  let footer = '';
  if (empty) footer = '暂无探测数据 · 完成一轮探测后可用 AI 解读';
  else if (result) {
    footer = result.source === 'llm' ? `AI 解读 · ${platformName(result.provider ?? '')}` : '数字摘要 · 配置解析模型后可获得 AI 解读';
    if (result.cached) footer += ' · 已缓存（数据未变）';
  }

  return (
    <Modal
      title={`${request.label} · AI 解读`}
      onClose={onClose}
      width={600}
      footer={
        <div className="flex w-full items-center justify-between gap-3">
          <span className="text-xs text-faint">{footer}</span>
          {!empty && (
            <button type="button" className={btnSecondary} disabled={busy} onClick={() => void run(true)}>
              <RefreshCw className="h-3.5 w-3.5" />
              重新解读
            </button>
          )}
        </div>
      }
    >
      {empty ? (
        <p className="leading-relaxed">{request.emptyText}</p>
      ) : busy ? (
        <p className="flex items-center gap-2 text-muted-foreground">
          <Loader2 className="h-4 w-4 animate-spin" />
          AI 解读生成中（约几秒，走你配置的解析模型）…
        </p>
      ) : error ? (
        <p className="whitespace-pre-wrap break-words text-destructive">{error}</p>
      ) : (
        <p className="whitespace-pre-wrap break-words leading-relaxed">{result?.text}</p>
      )}
    </Modal>
  );
}
