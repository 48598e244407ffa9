import { api } from '../api/general';
import type { LiveProbeRound } from '../api/types';
import { useProbe } from '../stores/probe';
import { useProjects } from '../stores/project';
import { queueAnalysis } from './analysisQueue';

const POLL_MS = 2000;
let poll: ReturnType<typeof setInterval> | null = null;

function stopPolling() {
  if (poll) clearInterval(poll);
  poll = null;
}

/** The rounds running in the program now; none when the question cannot be answered. */
export async function runningRounds(): Promise<LiveProbeRound[]> {
  try {
    const list = await api.listRunningProbes();
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

/**
 * After a reload (or in a second tab) the page follows a round that is still running: its progress is
 * rebuilt from the events so far, later events arrive as usual, and when the program no longer lists it
 * the round is over and the analysis runs.
 */
export async function followRunningRound(): Promise<void> {
  if (useProbe.getState().taskId) return;
  const rounds = await runningRounds();
  if (rounds.length === 0 || useProbe.getState().taskId) return;
  const active = useProjects.getState().activeId;
  const round = rounds.find((r) => r.projectId === active) ?? rounds[0];
  const name = useProjects.getState().projects.find((p) => p.id === round.projectId)?.name ?? '';
  useProbe.getState().adopt(round, name);
  stopPolling();
  poll = setInterval(() => {
    void (async () => {
      const now = useProbe.getState();
      if (!now.adopted || now.taskId !== round.taskId) {
        stopPolling();
        return;
      }
      const still = await runningRounds();
      if (still.some((r) => r.taskId === round.taskId)) return;
      stopPolling();
      useProbe.getState().endRun(round.taskId);
      void queueAnalysis();
    })();
  }, POLL_MS);
}
