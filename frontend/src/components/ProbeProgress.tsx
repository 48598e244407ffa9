import { Activity, Loader2 } from 'lucide-react';
import { useState } from 'react';
import { readyProbe, runProbe, type PendingProbe } from '../hooks/useProbeLauncher';
import { errorHint } from '../lib/errorHints';
import { messageView } from '../lib/message';
import { platformName } from '../lib/platforms';
import {
  isPaused,
  probeEndText,
  probeHeading,
  probeResultText,
  probeStepText,
  PROBE_KIND_LABELS,
  type PlatformProgress,
} from '../lib/probeProgress';
import { hasPlatformGuide, useGuide } from '../stores/guide';
import { selectRunning, useProbe } from '../stores/probe';
import { ProbeConfirm } from '../pages/dashboard/ProbeConfirm';
import { activeProject, useProjects } from '../stores/project';
import { CopyButton } from './CopyButton';
import { Modal } from './Modal';
import { btnPrimary, btnSecondary } from './ui';

function ErrorLine({ row }: { row: PlatformProgress }) {
  const openGuide = useGuide((s) => s.open);
  const name = platformName(row.platform);
  const hint = errorHint(row.lastError, row.platform);
  const copy = isPaused(row) ? `${name}连续失败暂停：${row.lastError}` : `${name}失败：${row.lastError}`;
  const guideFor = hint?.guide ?? row.platform;
  return (
    <div className="mt-1.5 flex flex-wrap items-start gap-x-2 gap-y-1 text-xs">
      <span className="min-w-0 flex-1 break-words text-destructive">
        {hint ? `💡 ${hint.hint}（原始错误：${row.lastError}）` : `错误：${row.lastError}`}
      </span>
      <CopyButton text={copy} />
      {hasPlatformGuide(guideFor) && (
        <button type="button" className="text-primary hover:underline" onClick={() => openGuide(guideFor)}>
          查看指引
        </button>
      )}
    </div>
  );
}

function PlatformRow({ row, onReprobe }: { row: PlatformProgress; onReprobe: (platformId: string) => void }) {
  const running = useProbe(selectRunning);
  const hasProject = useProjects((s) => !!s.activeId);
  const done = row.ok + row.failed;
  const rowRunning = row.status === 'running';
  return (
    <div className="rounded-lg border border-border p-3">
      <div className="flex items-center justify-between gap-2">
        <span className="font-medium">{platformName(row.platform)}</span>
        {rowRunning ? (
          <span className="text-xs text-muted-foreground">
            {done}/{row.total} 次
          </span>
        ) : (
          <span className={`text-xs ${row.status === 'done' ? 'text-success' : row.status === 'failed' ? 'text-destructive' : 'text-warning'}`}>
            {probeResultText(row)}
          </span>
        )}
      </div>
      {rowRunning && (
        <>
          <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-muted">
            <div
              className="h-full bg-primary transition-all"
              style={{ width: `${row.total > 0 ? Math.min(100, (done / row.total) * 100) : 0}%` }}
            />
          </div>
          <p className="mt-1.5 truncate text-xs text-muted-foreground">{probeStepText(row)}</p>
        </>
      )}
      {row.status !== 'done' && row.lastError && <ErrorLine row={row} />}
      {isPaused(row) && (
        <div className="mt-2">
          <button
            type="button"
            className={btnSecondary}
            title="排除故障后点此，单独重跑该平台（当前项目启用的问题）"
            disabled={running || !hasProject}
            onClick={() => onReprobe(row.platform)}
          >
            重新探测
          </button>
        </div>
      )}
    </div>
  );
}

export function ProbeProgressDialog() {
  const modalOpen = useProbe((s) => s.modalOpen);
  const running = useProbe(selectRunning);
  const analyzing = useProbe((s) => s.analyzing);
  const platforms = useProbe((s) => s.platforms);
  const projectName = useProbe((s) => s.projectName);
  const kind = useProbe((s) => s.kind);
  const setModalOpen = useProbe((s) => s.setModalOpen);
  const cancel = useProbe((s) => s.cancel);
  const finish = useProbe((s) => s.finish);
  const summary = useProbe((s) => s.summary);
  const samples = useProbe((s) => s.samples);
  const [cancelling, setCancelling] = useState(false);
  // "重新探测" asks like any round: the cost confirmation, with this round's samples per question.
  const [reconfirm, setReconfirm] = useState<{ pending: PendingProbe; projectId: string; projectName: string } | null>(null);
  const rows = Object.values(platforms);
  if (!modalOpen || (!running && rows.length === 0)) return null;
  const heading = probeHeading(rows);
  const anyRunning = heading === '探测进行中';
  const explanation = anyRunning
    ? '所有已配 Key 的平台并行探测，逐题平稳进行。可收起做其他事，完成后会在页面提示。'
    : probeEndText(rows, analyzing);
  const ended = summary ? messageView(summary) : null;

  async function reprobe(platformId: string) {
    const project = activeProject();
    if (!project) return;
    const pending = await readyProbe(project.id, { platformIds: [platformId], samples });
    if (pending) setReconfirm({ pending, projectId: project.id, projectName: project.name });
  }

  return (
    <>
    <Modal
      z={60}
      width={600}
      blocking
      title={
        <span className="flex items-center gap-2">
          {anyRunning && <Loader2 className="h-4 w-4 animate-spin text-primary" />}
          {heading}
        </span>
      }
      footer={
        running ? (
          <>
            <button
              type="button"
              className={btnSecondary}
              disabled={cancelling}
              onClick={() => {
                setCancelling(true);
                void cancel().finally(() => setCancelling(false));
              }}
            >
              取消探测
            </button>
            <button type="button" className={btnPrimary} onClick={() => setModalOpen(false)}>
              后台运行，收起
            </button>
          </>
        ) : (
          <button type="button" className={btnPrimary} onClick={finish}>
            关闭
          </button>
        )
      }
    >
      <div className="mb-3 text-xs text-muted-foreground">
        <span className="font-medium text-foreground">{projectName}</span> · {PROBE_KIND_LABELS[kind]}
        {kind === 'resume' && <span> · 只补缺口，写回原探测轮次</span>}
      </div>
      <p className={`mb-3 text-sm ${heading === '探测失败' ? 'text-destructive' : 'text-muted-foreground'}`}>{explanation}</p>
      {ended && (
        <p
          data-testid="probe-summary"
          data-tone={ended.kind}
          className={`mb-3 break-words rounded-lg px-3 py-2 text-sm ${
            ended.kind === 'failure' ? 'bg-destructive/10 text-destructive' : ended.kind === 'warning' ? 'bg-warning/10 text-warning' : 'bg-success/10 text-success'
          }`}
        >
          {ended.body}
        </p>
      )}
      <div className="space-y-2">
        {rows.map((row) => (
          <PlatformRow key={row.platform} row={row} onReprobe={(id) => void reprobe(id)} />
        ))}
      </div>
    </Modal>
    {reconfirm && (
      <ProbeConfirm
        z={70}
        questionCount={reconfirm.pending.questions.length}
        candidates={reconfirm.pending.candidates}
        catalog={reconfirm.pending.catalog}
        initialEstimate={reconfirm.pending.estimate}
        initialSamples={reconfirm.pending.samples}
        onCancel={() => setReconfirm(null)}
        onStart={(choice) => {
          const { pending, projectId, projectName } = reconfirm;
          setReconfirm(null);
          void runProbe(projectId, projectName, pending, choice);
        }}
      />
    )}
    </>
  );
}

/** The floating button of a followed probe whose dialog is closed. */
export function ProbeIndicator() {
  const running = useProbe(selectRunning);
  const modalOpen = useProbe((s) => s.modalOpen);
  const kind = useProbe((s) => s.kind);
  const projectName = useProbe((s) => s.projectName);
  const setModalOpen = useProbe((s) => s.setModalOpen);
  if (!running || modalOpen) return null;
  const label = kind === 'resume' ? '断点续跑' : kind === 'automation' ? '自动化探测' : '探测进行中';
  return (
    <button
      type="button"
      title={`${label} · ${projectName}——点击查看进度`}
      onClick={() => setModalOpen(true)}
      className="fixed bottom-5 right-5 z-40 flex items-center gap-2 rounded-full bg-primary px-4 py-2 text-sm text-primary-foreground shadow-lg hover:bg-primary/90"
    >
      <Activity className="h-4 w-4 animate-pulse" />
      <span className="font-medium">{label}</span>
      <span className="max-w-[10rem] truncate opacity-90">{projectName}</span>
      <span className="opacity-80">查看进度</span>
    </button>
  );
}
