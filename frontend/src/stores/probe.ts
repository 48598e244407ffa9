import { create } from 'zustand';
import { api } from '../api/general';
import type { LiveProbeRound, ProbeProgressEvent } from '../api/types';
import { errorText } from '../lib/bridge';
import { successText, warningText } from '../lib/message';
import { applyProbeEvent, type PlatformMap, type ProbeKind } from '../lib/probeProgress';
import { showMessage } from './message';

export interface ProbeState {
  /** The followed probe's task, "" when none runs. */
  taskId: string;
  /** The followed round was started elsewhere (another tab, or this page before a reload). */
  adopted: boolean;
  analyzing: boolean;
  modalOpen: boolean;
  projectName: string;
  kind: ProbeKind;
  platforms: PlatformMap;
  dataVersion: number;
  /** The followed round's project and samples per question (a re-probe keeps them). */
  projectId: string;
  samples: number;
  /** How the followed round ended, shown in the progress dialog; "" while it runs. */
  summary: string;
  start: (taskId: string, info: { projectName: string; kind: ProbeKind; projectId?: string; samples?: number }) => void;
  endRun: (taskId: string, summary?: string) => void;
  /** Follows a round this page did not start (after a reload, or from another tab) from its events so far. */
  adopt: (round: LiveProbeRound, projectName: string) => void;
  finish: () => void;
  setModalOpen: (open: boolean) => void;
  cancel: () => Promise<void>;
  applyEvent: (e: ProbeProgressEvent) => void;
  setAnalyzing: (on: boolean) => void;
  bumpDataVersion: () => void;
}

/** A probe runs while its task is followed. */
export const selectRunning = (s: ProbeState): boolean => s.taskId !== '';

const idle = { modalOpen: false, taskId: '', platforms: {} as PlatformMap, summary: '', adopted: false };

/** The one probe this window follows, plus the counter that tells pages new data is ready. */
export const useProbe = create<ProbeState>((set, get) => ({
  ...idle,
  analyzing: false,
  projectName: '',
  kind: 'manual',
  dataVersion: 0,
  projectId: '',
  samples: 3,
  start: (taskId, { projectName, kind, projectId = '', samples = 3 }) =>
    set({ modalOpen: true, taskId, projectName, kind, projectId, samples, platforms: {}, summary: '', adopted: false }),
  endRun: (taskId, summary = '') => {
    if (get().taskId === taskId) set({ taskId: '', summary, adopted: false });
  },
  adopt: (round, projectName) => {
    let platforms: PlatformMap = {};
    for (const e of round.events) platforms = applyProbeEvent(platforms, round.taskId, e);
    const start = round.events.find((e) => e.event === 'platform_start');
    set({
      modalOpen: true,
      taskId: round.taskId,
      projectName,
      projectId: round.projectId,
      kind: round.kind === 'resume' ? 'resume' : 'manual',
      samples: typeof start?.samples === 'number' ? start.samples : 3,
      platforms,
      summary: '',
      adopted: true,
    });
  },
  finish: () => set({ ...idle, platforms: {} }),
  setModalOpen: (open) => set({ modalOpen: open }),
  async cancel() {
    const taskId = get().taskId;
    if (taskId) {
      try {
        await api.cancelProbeRun(taskId);
        showMessage(successText('已取消探测'));
      } catch (e) {
        showMessage(warningText(`取消未确认（${[...errorText(e)].slice(0, 60).join('')}）——窗口已关闭，如仍在计费请重启软件`));
      }
    }
    set({ ...idle, platforms: {} });
  },
  applyEvent: (e) => {
    const { platforms, taskId } = get();
    const next = applyProbeEvent(platforms, taskId, e);
    if (next !== platforms) set({ platforms: next });
  },
  setAnalyzing: (on) => set({ analyzing: on }),
  bumpDataVersion: () => set((s) => ({ dataVersion: s.dataVersion + 1 })),
}));
