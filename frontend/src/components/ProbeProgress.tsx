import { Activity, Loader2 } from 'lucide-react';
import { useState } from 'react';
import { errorHint } from '../lib/errorHints';
import { platformName } from '../lib/platforms';
import {
  isPaused,
  probeHeading,
  probeResultText,
  probeStepText,
  PROBE_KIND_LABELS,
  type PlatformProgress,
} from '../lib/probeProgress';
import { reprobePlatform } from '../live/reprobe';
import { hasPlatformGuide, useGuide } from '../stores/guide';
import { selectRunning, useProbe } from '../stores/probe';
import { useProjects } from '../stores/project';
import { CopyButton } from './CopyButton';
import { Modal } from './Modal';
import { btnPrimary, btnSecondary } from './ui';

function ErrorLine({ row }: { row: PlatformProgress }) {
  const openGuide = useGuide((s) => s.open);
  const name = platformName(row.platform);
  const hint = errorHint(row.lastError);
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

function PlatformRow({ row }: { row: PlatformProgress }) {
  const reprobing = useProbe((s) => s.reprobing);
  const hasProject = useProjects((s) => !!s.activeId);
  const done = row.ok + row.failed;
  const running = row.status === 'running';
  return (
    <div className="rounded-lg border border-border p-3">
      <div className="flex items-center justify-between gap-2">
        <span className="font-medium">{platformName(row.platform)}</span>
        {running ? (
          <span className="text-xs text-muted-foreground">
            {done}/{row.total} 次
          </span>
        ) : (
          <span className={`text-xs ${row.status === 'done' ? 'text-success' : row.status === 'failed' ? 'text-destructive' : 'text-warning'}`}>
            {probeResultText(row)}
          </span>
        )}
      </div>
      {running && (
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
            disabled={!!reprobing || !hasProject}
            onClick={() => void reprobePlatform(row.platform)}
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
  const [cancelling, setCancelling] = useState(false);
  const rows = Object.values(platforms);
  if (!modalOpen || (!running && rows.length === 0)) return null;
  const heading = probeHeading(rows);
  const anyRunning = heading === '探测进行中';
  const explanation = anyRunning
    ? '所有已配 Key 的平台并行探测，逐题平稳进行。可收起做其他事，完成后会在页面提示。'
    : analyzing
      ? '全部平台已处理——新数据解析中，完成后看板指标与图表自动刷新（无需切换项目）。'
      : '全部平台已处理，数据已入看板并刷新完成。';
  return (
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
      <p className="mb-3 text-sm text-muted-foreground">{explanation}</p>
      <div className="space-y-2">
        {rows.map((row) => (
          <PlatformRow key={row.platform} row={row} />
        ))}
      </div>
    </Modal>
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
