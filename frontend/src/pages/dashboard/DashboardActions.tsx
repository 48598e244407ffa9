import { FileDown, FileText, Loader2, Play, Table2 } from 'lucide-react';
import { useState } from 'react';
import { AutomationIndicator } from '../../components/Automation';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { btnGhost, btnPrimary, btnSecondary } from '../../components/ui';
import { useProbeLauncher } from '../../hooks/useProbeLauncher';
import { runningRounds } from '../../live/runningRounds';
import { selectRunning, useProbe } from '../../stores/probe';
import { ProbeConfirm } from './ProbeConfirm';
import type { ReportExport } from './useReportExport';

interface DashboardActionsProps {
  projectId: string;
  projectName: string;
  /** Answers waiting for analysis. */
  pending: number;
  detail: boolean;
  onToggleDetail: () => void;
  exports: ReportExport;
}

/** The dashboard's title-row actions: analysis state, probe progress, details, exports and the probe launch. */
export function DashboardActions({ projectId, projectName, pending, detail, onToggleDetail, exports }: DashboardActionsProps) {
  const running = useProbe(selectRunning);
  const analyzing = useProbe((s) => s.analyzing);
  const modalOpen = useProbe((s) => s.modalOpen);
  const setModalOpen = useProbe((s) => s.setModalOpen);
  const launcher = useProbeLauncher(projectId, projectName);
  const [askConcurrent, setAskConcurrent] = useState(false);
  const { exporting, exportReport, exportCsv } = exports;
  // A round of this project may run without this page following it (another tab): ask first then too.
  async function startClicked() {
    if (running || (await runningRounds()).some((r) => r.projectId === projectId)) {
      setAskConcurrent(true);
      return;
    }
    await launcher.prepare();
  }
  return (
    <>
      {pending > 0 && (
        <span
          className="inline-flex items-center gap-1 rounded-full bg-warning/10 px-2.5 py-1 text-xs text-warning"
          title="上次未解析完的探测数据正在后台补析（含本轮遗留），完成后看板自动刷新"
        >
          <Loader2 className="h-3 w-3 animate-spin" />
          后台补析中 · 待解析 {pending} 条
        </span>
      )}
      {analyzing && (
        <span className="inline-flex items-center gap-1 text-xs text-primary">
          <Loader2 className="h-3 w-3 animate-spin" />
          数据解析中，完成后自动刷新
        </span>
      )}
      {running && !modalOpen && (
        <button type="button" className={btnGhost} onClick={() => setModalOpen(true)}>
          查看探测进度
        </button>
      )}
      <AutomationIndicator />
      <button type="button" className={btnSecondary} title={detail ? '返回看板总览' : '整页查看探测明细'} onClick={onToggleDetail}>
        <Table2 className="h-4 w-4" />
        探测明细
      </button>
      <button type="button" className={btnSecondary} disabled={!!exporting} onClick={() => exportReport('full')}>
        <FileText className="h-4 w-4" />
        详版报告
      </button>
      <button type="button" className={btnSecondary} disabled={!!exporting} onClick={() => exportReport('brief')}>
        <FileText className="h-4 w-4" />
        简版报告
      </button>
      <button type="button" className={btnSecondary} disabled={!!exporting} onClick={() => exportCsv()}>
        <FileDown className="h-4 w-4" />
        CSV
      </button>
      <button
        type="button"
        className={btnPrimary}
        title={running ? '已有探测在进行——点击可选择同时开跑（同平台已合并限流）' : undefined}
        onClick={() => void startClicked()}
      >
        {running ? <Loader2 className="h-4 w-4 animate-spin" /> : <Play className="h-4 w-4" />}
        {running ? '探测中…' : '立即探测'}
      </button>
      {askConcurrent && (
        <ConfirmDialog
          title="同时开跑新一轮？"
          confirmLabel="仍然开始"
          message={
            <>
              当前有探测任务正在进行中。同时开跑会对相同平台叠加请求——系统已对同一平台
              <b>合并限流节奏</b>
              （整体仍保持拟人间隔，不会触发平台风控），但两个轮次都会变慢，建议错开更稳妥。
            </>
          }
          onConfirm={() => void launcher.prepare()}
          onClose={() => setAskConcurrent(false)}
        />
      )}
      {launcher.confirm && (
        <ProbeConfirm
          questionCount={launcher.confirm.questions.length}
          candidates={launcher.confirm.candidates}
          catalog={launcher.confirm.catalog}
          initialEstimate={launcher.confirm.estimate}
          onCancel={launcher.dismiss}
          onStart={(choice) => void launcher.start(launcher.confirm!, choice)}
        />
      )}
    </>
  );
}
