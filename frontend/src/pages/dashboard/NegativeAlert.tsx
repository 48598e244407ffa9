import { AlertTriangle } from 'lucide-react';
import { btnSecondary } from '../../components/ui';

/** The warning about negative statements in the latest round, with the way to the probe details. */
export function NegativeAlert({ negative, onDetail }: { negative: number; onDetail: () => void }) {
  if (negative <= 0) return null;
  return (
    <div className="mb-4 flex flex-wrap items-center justify-between gap-2 rounded-lg border border-destructive/30 bg-destructive/5 px-4 py-2.5 text-sm">
      <span className="flex items-center gap-2 text-destructive">
        <AlertTriangle className="h-4 w-4" />
        最新一轮检测到 {negative} 条负面表述，存在口碑风险
      </span>
      <button
        type="button"
        className={btnSecondary}
        title="点击打开探测明细抽屉，已预筛「情绪 = 负面」，逐条查看原文与证据句。"
        onClick={onDetail}
      >
        查看明细
      </button>
    </div>
  );
}
