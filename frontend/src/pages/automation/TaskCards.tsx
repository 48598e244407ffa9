import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { AutomationRun, ProbeRunLine, ProjectEntry, ResumableRound } from '../../api/types';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { InfoTip } from '../../components/InfoTip';
import { btnPrimary, btnSecondary, card, field } from '../../components/ui';
import { activityPhaseLabel } from '../../lib/activityLabels';
import {
  CUSTOM_PRESET,
  cronToSave,
  DEFAULT_TASK_CRON,
  money,
  perRunText,
  presetOf,
  resumeParts,
  resumeResultMessage,
  runNowMessage,
  runStatusLabel,
  SCHEDULE_PRESETS,
  TASK_KINDS,
  type TaskKind,
} from '../../lib/automation';
import { isCancelled } from '../../lib/bridge';
import { formatShortTimeOrDash } from '../../lib/format';
import { failureText, successText, warningText } from '../../lib/message';
import { platformName } from '../../lib/platforms';
import { newTaskId } from '../../lib/taskId';
import { queueAnalysis } from '../../live/analysisQueue';
import { sortedActivities, useActivities } from '../../stores/activity';
import { selectRunning, useProbe } from '../../stores/probe';

export interface AutomationTask {
  id: string;
  projectId: string;
  kind: TaskKind | string;
  cron: string;
  enabled: boolean;
  lastRunAt: number | null;
  lastStatus: string | null;
  estPerRun: number | null;
  runsPerMonth: number;
  url: string | null;
}

type Say = (msg: string) => void;

const projectLabel = (p: ProjectEntry) => p.name || p.id.slice(0, 8);

/** The unfinished-round line of a project, with the resume flow behind "继续跑". */
function ResumeLine({ project, round, say, reload }: { project: ProjectEntry; round: ResumableRound; say: Say; reload: () => void }) {
  const [asking, setAsking] = useState(false);
  const probeRunning = useProbe(selectRunning);
  const parts = resumeParts(round);

  async function resume() {
    const taskId = newTaskId();
    const tracker = useProbe.getState();
    tracker.start(taskId, { projectName: project.name, kind: 'resume', projectId: project.id });
    try {
      const lines = await api.resumeProbeRound(project.id, taskId);
      say(resumeResultMessage(Array.isArray(lines) ? (lines as ProbeRunLine[]) : []));
      useProbe.getState().endRun(taskId);
      reload();
      void queueAnalysis();
    } catch (e) {
      const now = useProbe.getState();
      if (now.taskId === taskId || now.taskId === '') now.finish();
      if (!isCancelled(e)) say(failureText(e));
      reload();
    }
  }

  return (
    <div className="flex flex-wrap items-center gap-2 rounded-md bg-warning/10 px-3 py-2 text-sm" data-testid="resume-line">
      <span>
        检测到 {projectLabel(project)} 的探测未完成：{parts}，补齐约 ¥{money(round.estCost, 2)}
      </span>
      <button
        type="button"
        className={btnSecondary}
        title="只补没跑完的调用，写回原探测轮次，不整轮重跑；与其他探测同时跑会对相同平台合并限流"
        onClick={() => setAsking(true)}
      >
        继续跑
      </button>
      {asking && (
        <ConfirmDialog
          title="继续探测（断点续跑）"
          message={
            <>
              {probeRunning && (
                <p className="mb-2 text-warning">
                  当前有探测任务正在进行中——同时跑会对相同平台叠加请求（系统已对同一平台合并限流节奏，不会触发平台风控），建议错开更稳妥。
                </p>
              )}
              <p>
                只补没跑完的 {round.missingTotal} 次调用 （{parts}）， 预估费用 ¥{money(round.estCost, 3)}。 补写回原探测轮次，完成后看板自动出完整数据。
              </p>
            </>
          }
          confirmLabel={probeRunning ? '仍然继续' : '继续跑'}
          onConfirm={() => void resume()}
          onClose={() => setAsking(false)}
        />
      )}
    </div>
  );
}

/** What the card says about a run in progress: an automation activity, or the probe this window follows. */
function RunningState({ task }: { task: AutomationTask }) {
  const activities = useActivities((s) => s.activities);
  const openActivities = useActivities((s) => s.setModalOpen);
  const followed = useProbe((s) => (s.taskId === task.id ? s.platforms : null));
  const openProbe = useProbe((s) => s.setModalOpen);
  if (followed) {
    const rows = Object.values(followed);
    const row = rows.find((r) => r.status === 'running') ?? rows[rows.length - 1];
    return (
      <button type="button" className="text-xs text-primary hover:underline" onClick={() => openProbe(true)}>
        探测执行中 · {row ? `${platformName(row.platform)} ${row.ok + row.failed}/${row.total}` : '准备中'} · 查看进度
      </button>
    );
  }
  const activity = sortedActivities(activities).find((a) => a.taskId === task.id && !a.finished);
  if (activity) {
    return (
      <button type="button" className="text-xs text-primary hover:underline" title="点击查看执行进度" onClick={() => openActivities(true)}>
        {activityPhaseLabel(activity.phase)}
        {activity.note ? ` · ${activity.note}` : ''} · 点击查看执行进度
      </button>
    );
  }
  return null;
}

function RunList({ taskId, version }: { taskId: string; version: number }) {
  const [runs, setRuns] = useState<AutomationRun[] | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    api.listAutomationRuns(taskId, 20).then(
      (r) => live && setRuns(Array.isArray(r) ? r : []),
      (e) => live && setError(failureText(e)),
    );
    return () => {
      live = false;
    };
  }, [taskId, version]);
  if (error) return <p className="mt-2 text-xs text-destructive">{error}</p>;
  if (!runs) return null;
  if (runs.length === 0) return <p className="mt-2 text-xs text-muted-foreground">还没有执行记录</p>;
  return (
    <ul className="mt-2 divide-y divide-border text-xs" data-testid="run-list">
      {runs.map((r) => (
        <li key={r.id} className="flex gap-2 py-1">
          <span className="w-16 shrink-0">{runStatusLabel(r.status)}</span>
          <span className="w-24 shrink-0 text-muted-foreground">{formatShortTimeOrDash(r.startedAt)}</span>
          <span className="min-w-0 flex-1 break-words">{r.summary}</span>
          <span className="shrink-0">¥{money(r.cost, 3)}</span>
        </li>
      ))}
    </ul>
  );
}

function Schedule({ task, save }: { task: AutomationTask; save: (cron: string, enabled: boolean) => Promise<void> }) {
  const preset = presetOf(task.cron);
  const [custom, setCustom] = useState(preset === CUSTOM_PRESET);
  const [text, setText] = useState(task.cron);
  // The cron last sent, so a second blur before the list reloads does not send it again.
  const sent = useRef(task.cron);
  // The cron the field was last set from: only a cron that really changed resets the field, so the
  // effect of the first drawing, which may run late, never undoes what was typed meanwhile.
  const shown = useRef(task.cron);
  useEffect(() => {
    if (shown.current === task.cron) return;
    shown.current = task.cron;
    sent.current = task.cron;
    setText(task.cron);
    if (presetOf(task.cron) === CUSTOM_PRESET) setCustom(true);
  }, [task.cron]);
  return (
    <div className="flex flex-wrap items-center gap-2">
      <select
        className={`${field} px-2 py-1 text-sm`}
        aria-label="执行时间"
        value={custom ? CUSTOM_PRESET : preset}
        onChange={(e) => {
          const label = e.target.value;
          if (label === CUSTOM_PRESET) {
            setCustom(true);
            return;
          }
          setCustom(false);
          const cron = SCHEDULE_PRESETS.find((p) => p.label === label)?.cron;
          if (cron && cron !== task.cron) void save(cron, task.enabled);
        }}
      >
        {SCHEDULE_PRESETS.map((p) => (
          <option key={p.label}>{p.label}</option>
        ))}
        <option>{CUSTOM_PRESET}</option>
      </select>
      {custom && (
        <input
          className={`w-36 ${field} px-2 py-1 font-mono text-xs`}
          aria-label="自定义 cron"
          placeholder="秒 分 时 日 月 周"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={() => {
            const cron = cronToSave(sent.current, text);
            if (!cron) return;
            sent.current = cron;
            void save(cron, task.enabled);
          }}
        />
      )}
    </div>
  );
}

function TaskCard({
  project,
  kind,
  task,
  runsVersion,
  say,
  reload,
}: {
  project: ProjectEntry;
  kind: (typeof TASK_KINDS)[number];
  task: AutomationTask | undefined;
  runsVersion: number;
  say: Say;
  reload: () => void;
}) {
  const [url, setUrl] = useState('');
  const [showRuns, setShowRuns] = useState(false);
  const [ran, setRan] = useState(0);
  const probeRunning = useProbe(selectRunning);

  async function save(cron: string, enabled: boolean, address: string | null = null, created = false) {
    try {
      const r = (await api.setAutomationTask(project.id, kind.kind, cron, enabled, address)) as { overlapWarning?: string | null };
      if (r?.overlapWarning) say(warningText(r.overlapWarning));
      else if (created) say(successText(`已创建${kind.label}任务`));
    } catch (e) {
      say(failureText(e));
    }
    reload();
  }

  async function runNow(t: AutomationTask) {
    const probe = t.kind === 'probe';
    if (probe) useProbe.getState().start(t.id, { projectName: project.name, kind: 'automation', projectId: project.id });
    try {
      const result = (await api.runAutomationNow(t.id)) as { status?: string; summary?: string };
      if (probe) useProbe.getState().endRun(t.id);
      const text = runNowMessage(result ?? {});
      if (text) say(text);
    } catch (e) {
      if (probe) useProbe.getState().endRun(t.id);
      if (!isCancelled(e)) say(failureText(e));
    }
    setRan((n) => n + 1);
    reload();
  }

  return (
    <div className={`${card} p-4`} data-testid={`task-${kind.kind}`}>
      <p className="mb-2 flex items-center gap-1.5 text-sm font-semibold">
        {kind.label}
        <InfoTip text={kind.tip} />
      </p>
      {!task ? (
        <div className="space-y-2">
          {kind.kind === 'audit' && (
            <input
              className={`w-full ${field} px-2 py-1 text-sm`}
              aria-label="体检 URL"
              placeholder="体检 URL（留空 = 项目官网）"
              value={url}
              onChange={(e) => setUrl(e.target.value)}
            />
          )}
          <button type="button" className={btnPrimary} onClick={() => void save(DEFAULT_TASK_CRON, true, url.trim() || null, true)}>
            创建任务
          </button>
        </div>
      ) : (
        <div className="space-y-2 text-xs">
          <div>
            <RunningState task={task} />
            <p className="text-muted-foreground">
              {task.lastStatus ? runStatusLabel(task.lastStatus) : '未运行过'} · {task.lastRunAt ? `上次：${formatShortTimeOrDash(task.lastRunAt)}` : '从未运行'}
            </p>
            {task.enabled && (
              <p className="text-muted-foreground">
                {perRunText(task.estPerRun)} × {task.runsPerMonth} 次/月
              </p>
            )}
          </div>
          <Schedule task={task} save={(cron, enabled) => save(cron, enabled)} />
          <div className="flex flex-wrap items-center gap-3">
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={task.enabled} onChange={(e) => void save(task.cron, e.target.checked)} />
              启用
            </label>
            <button
              type="button"
              className={btnSecondary}
              disabled={probeRunning}
              title={probeRunning ? '有探测正在执行（全局一次只跑一个）' : undefined}
              onClick={() => void runNow(task)}
            >
              运行
            </button>
            <button type="button" className="text-primary hover:underline" onClick={() => setShowRuns((s) => !s)}>
              {showRuns ? '收起记录' : '执行记录'}
            </button>
          </div>
          {showRuns && <RunList taskId={task.id} version={runsVersion + ran} />}
        </div>
      )}
    </div>
  );
}

export function ProjectTasks({
  project,
  tasks,
  round,
  runsVersion,
  say,
  reloadTasks,
  reloadRound,
}: {
  project: ProjectEntry;
  tasks: AutomationTask[];
  round: ResumableRound | null;
  runsVersion: number;
  say: Say;
  reloadTasks: () => void;
  reloadRound: () => void;
}) {
  return (
    <section className="space-y-2" data-testid={`project-${project.id}`}>
      <h3 className="text-sm font-semibold">{projectLabel(project)}</h3>
      {round && <ResumeLine project={project} round={round} say={say} reload={reloadRound} />}
      <div className="grid gap-3 md:grid-cols-3">
        {TASK_KINDS.map((k) => (
          <TaskCard
            key={k.kind}
            project={project}
            kind={k}
            task={tasks.find((t) => t.kind === k.kind)}
            runsVersion={runsVersion}
            say={say}
            reload={reloadTasks}
          />
        ))}
      </div>
    </section>
  );
}
