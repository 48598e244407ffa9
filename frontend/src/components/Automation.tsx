import { Bot, Loader2 } from 'lucide-react';
import type { AutomationActivity } from '../api/types';
import { useNowSeconds } from '../hooks/useNowSeconds';
import { activityKindLabel, activityPhaseLabel, activityStatusLabel } from '../lib/activityLabels';
import { formatElapsed, formatMonthDayTime } from '../lib/format';
import { platformName } from '../lib/platforms';
import { sortedActivities, useActivities } from '../stores/activity';
import { Modal } from './Modal';

/** The indicator text for the unfinished activities (newest first), or "" when none runs. */
export function activityIndicatorText(running: AutomationActivity[]): string {
  if (running.length === 0) return '';
  if (running.length > 1) return `自动化执行中 · ${running.length} 项任务`;
  const a = running[0];
  return `自动化${activityPhaseLabel(a.phase)} · ${a.projectName}${a.note ? ` · ${a.note}` : ''}`;
}

export function AutomationIndicator() {
  const activities = useActivities((s) => s.activities);
  const open = useActivities((s) => s.setModalOpen);
  const text = activityIndicatorText(sortedActivities(activities).filter((a) => !a.finished));
  if (!text) return null;
  return (
    <button
      type="button"
      title="查看自动化执行进度"
      onClick={() => open(true)}
      className="inline-flex max-w-full items-center gap-1.5 rounded-full border border-primary/30 bg-primary/10 px-3 py-1 text-xs text-primary hover:bg-primary/15"
    >
      <Loader2 className="h-3.5 w-3.5 shrink-0 animate-spin" />
      <span className="truncate">{text}</span>
    </button>
  );
}

function ActivityCard({ a, now }: { a: AutomationActivity; now: number }) {
  const platforms = Object.entries(a.platforms ?? {});
  let done = 0;
  let total = 0;
  for (const [, p] of platforms) {
    done += (p.ok ?? 0) + (p.failed ?? 0);
    total += p.total ?? 0;
  }
  return (
    <div className="rounded-lg border border-border p-3">
      <div className="flex items-center justify-between gap-2">
        <span className="font-medium">
          {a.projectName} · {activityKindLabel(a.kind)}
        </span>
        <span
          className={`inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs ${
            a.finished ? 'bg-muted text-muted-foreground' : 'bg-primary/10 text-primary'
          }`}
        >
          {!a.finished && <Loader2 className="h-3 w-3 animate-spin" />}
          {activityPhaseLabel(a.phase)}
        </span>
      </div>
      <p className="mt-1 text-xs text-muted-foreground">
        {formatMonthDayTime(a.startedAt)} 起 · 已 {formatElapsed(now - a.startedAt)}
        {a.finished && '（已结束）'}
      </p>
      {a.note && <p className="mt-1 break-words text-xs text-muted-foreground">{a.note}</p>}
      {platforms.length > 0 && (
        <div className="mt-2 space-y-2">
          {platforms.map(([id, p]) => {
            const ok = p.ok ?? 0;
            const failed = p.failed ?? 0;
            const calls = ok + failed;
            const total = p.total ?? 0;
            const pct = total > 0 ? Math.max(2, Math.min(100, (calls / total) * 100)) : 2;
            return (
              <div key={id} className="text-xs">
                <div className="flex items-center justify-between gap-2">
                  <span>
                    {platformName(id)} · {activityStatusLabel(p.status)}
                  </span>
                  <span className="text-muted-foreground">
                    {calls}/{total} 次调用（成功 {ok}
                    {failed > 0 ? ` · 失败 ${failed}` : ''}）
                  </span>
                </div>
                <div className="mt-1 h-1 overflow-hidden rounded-full bg-muted">
                  <div className="h-full bg-primary" style={{ width: `${pct}%` }} />
                </div>
                {p.status === 'running' && p.question && (
                  <p className="mt-0.5 truncate text-faint">当前：{p.question}…</p>
                )}
              </div>
            );
          })}
          <p className="text-xs text-muted-foreground">
            合计 {done}/{total} 次调用
          </p>
        </div>
      )}
    </div>
  );
}

export function AutomationDialog() {
  const modalOpen = useActivities((s) => s.modalOpen);
  const setModalOpen = useActivities((s) => s.setModalOpen);
  const activities = useActivities((s) => s.activities);
  const now = useNowSeconds(modalOpen);
  if (!modalOpen) return null;
  const list = sortedActivities(activities);
  return (
    <Modal
      z={60}
      width={600}
      onClose={() => setModalOpen(false)}
      title={
        <span className="flex items-center gap-2">
          <Bot className="h-4 w-4 text-primary" />
          自动化执行进度
        </span>
      }
    >
      {list.length === 0 ? (
        <div className="py-6 text-center text-muted-foreground">
          <p>本次启动还没有自动化任务执行。</p>
          <p className="mt-1 text-xs">定时任务在应用运行期间按计划触发；也可到「自动化」页点「运行」立即执行。</p>
        </div>
      ) : (
        <div className="space-y-2">
          {list.map((a) => (
            <ActivityCard key={a.activityId} a={a} now={now} />
          ))}
        </div>
      )}
    </Modal>
  );
}
