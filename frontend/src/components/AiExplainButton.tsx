import { Sparkles } from 'lucide-react';
import { useState } from 'react';
import { AnalysisDialog } from './AnalysisDialog';
import { btnGhost } from './ui';

interface AiExplainButtonProps {
  projectId: string;
  metricKey: string;
  title: string;
  /** The block's figures; sent with the focus sentence (when given) as the card data. */
  figures: Record<string, unknown>;
  focus?: string;
}

/** "AI 解读" on a data block: the model's plain reading of its figures in the card analysis dialog. */
export function AiExplainButton({ projectId, metricKey, title, figures, focus }: AiExplainButtonProps) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        className={`${btnGhost} h-7 px-2 text-xs`}
        title="AI 解读这块数据（大白话讲结论与下一步动作）"
        onClick={() => setOpen(true)}
      >
        <Sparkles className="h-3.5 w-3.5" />
        AI 解读
      </button>
      {open && (
        <AnalysisDialog
          request={{ projectId, metricKey, label: title, data: focus === undefined ? figures : { focus, ...figures } }}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}
