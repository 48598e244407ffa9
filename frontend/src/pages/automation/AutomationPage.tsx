import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { AutomationActivity, AutomationBudget, ResumableRound } from '../../api/types';
import { MessageDialog } from '../../components/MessageDialog';
import { ReadFailure } from '../../components/ReadFailure';
import { TabBar } from '../../components/TabBar';
import { useRead } from '../../hooks/useRead';
import { errorText, isBrowserTab, listen } from '../../lib/bridge';
import { failureText } from '../../lib/message';
import { useProjects } from '../../stores/project';
import { PageFrame } from '../PageFrame';
import { BudgetCard } from './BudgetCard';
import { CalendarTab } from './CalendarTab';
import { QuickCreate } from './QuickCreate';
import { ProjectTasks, type AutomationTask } from './TaskCards';

type Tab = 'tasks' | 'calendar';

const TABS: { id: Tab; label: string }[] = [
  { id: 'tasks', label: '任务' },
  { id: 'calendar', label: '日历' },
];

/** The "开机自启" box: the shell's autostart facility (only the desktop window has one; a browser tab never shows it). */
function AutostartBox({ say }: { say: (msg: string) => void }) {
  const [on, setOn] = useState(false);
  // A first read that arrives after the user's own click must not undo it.
  const touched = useRef(false);
  const stored = useRead(api.autostartIsEnabled, '');
  useEffect(() => {
    if (stored.data !== null && !touched.current) setOn(stored.data === true);
  }, [stored.data]);
  async function change(next: boolean) {
    touched.current = true;
    const before = on;
    setOn(next);
    try {
      await (next ? api.autostartEnable() : api.autostartDisable());
    } catch (e) {
      setOn(before);
      say(failureText(e));
    }
  }
  return (
    <div className="flex items-center gap-3">
      {stored.error && <ReadFailure className="text-xs" lead="开机自启状态读取失败：" error={stored.error} onRetry={() => void stored.reload()} />}
      <label className="flex items-center gap-1.5 text-sm" title="开机后自动启动Veltora并驻留（保证定时任务可触发）">
        <input type="checkbox" checked={on} disabled={stored.data === null && !touched.current} onChange={(e) => void change(e.target.checked)} />
        开机自启
      </label>
    </div>
  );
}

export function AutomationPage() {
  const projects = useProjects((s) => s.projects);
  const [tab, setTab] = useState<Tab>('tasks');
  const tasksRead = useRead(async () => {
    const res = await api.listAutomation(null);
    return Array.isArray(res?.tasks) ? (res.tasks as AutomationTask[]) : [];
  }, '');
  const tasks = tasksRead.data ?? [];
  const [budget, setBudget] = useState<AutomationBudget>({ budget: null, spent: null });
  // Per project: its unfinished round, and why it could not be read (the round shown before stays).
  const [rounds, setRounds] = useState<Record<string, { round: ResumableRound | null; error: string }>>({});
  const [msg, setMsg] = useState('');
  // Bumped when a finished activity should refresh the open run lists.
  const [runsVersion, setRunsVersion] = useState(0);

  const loadTasks = tasksRead.reload;

  const loadBudget = useCallback(async () => {
    try {
      const b = await api.getAutomationBudget();
      setBudget({ budget: b?.budget ?? null, spent: b?.spent ?? null });
    } catch (e) {
      setMsg(failureText(e));
    }
  }, []);

  const loadRound = useCallback(async (projectId: string) => {
    try {
      const round = (await api.getResumableRound(projectId)) ?? null;
      setRounds((r) => ({ ...r, [projectId]: { round, error: '' } }));
    } catch (e) {
      setRounds((r) => ({ ...r, [projectId]: { round: r[projectId]?.round ?? null, error: errorText(e) } }));
    }
  }, []);

  useEffect(() => {
    void loadBudget();
  }, [loadBudget]);

  useEffect(() => {
    for (const p of projects) void loadRound(p.id);
  }, [projects, loadRound]);

  useEffect(() => {
    const offNotice = listen<{ message?: string }>('automation-notice', (n) => {
      if (typeof n?.message === 'string') setMsg(n.message);
    });
    const offActivity = listen<AutomationActivity>('automation-activity', (a) => {
      if (a?.finished) {
        void loadTasks();
        void loadBudget();
        setRunsVersion((v) => v + 1);
      }
    });
    return () => {
      offNotice();
      offActivity();
    };
  }, [loadTasks, loadBudget]);

  return (
    <PageFrame
      page="automation"
      title="自动化"
      subtitle="定时执行探测/体检/报告并记录历史。定时仅在应用运行期间触发；花费超预算自动跳过。"
      actions={isBrowserTab() ? undefined : <AutostartBox say={setMsg} />}
    >
      <div className="mb-4 grid gap-4 lg:grid-cols-2">
        <QuickCreate projects={projects} say={setMsg} onCreated={() => void loadTasks()} />
        <BudgetCard budget={budget} say={setMsg} onSaved={() => void loadBudget()} />
      </div>
      <TabBar tabs={TABS} tab={tab} onChange={setTab} />
      {tab === 'tasks' && (
        <div className="space-y-4">
          {tasksRead.error && <ReadFailure lead="任务列表读取失败：" error={tasksRead.error} onRetry={() => void loadTasks()} />}
          {/* Unread tasks are not "no tasks": the cards wait for the list. */}
          {tasksRead.data !== null &&
            projects.map((p) => (
              <div key={p.id} className="space-y-2">
                {rounds[p.id]?.error && (
                  <ReadFailure
                    className="text-xs"
                    lead={`${p.name} 的未完成探测读取失败：`}
                    error={rounds[p.id].error}
                    onRetry={() => void loadRound(p.id)}
                  />
                )}
                <ProjectTasks
                  project={p}
                  tasks={tasks.filter((t) => t.projectId === p.id)}
                  round={rounds[p.id]?.round ?? null}
                  runsVersion={runsVersion}
                  say={setMsg}
                  reloadTasks={() => void loadTasks()}
                  reloadRound={() => void loadRound(p.id)}
                />
              </div>
            ))}
        </div>
      )}
      {tab === 'calendar' && <CalendarTab tasks={tasks} />}
      {msg && <MessageDialog message={msg} onClose={() => setMsg('')} />}
    </PageFrame>
  );
}
