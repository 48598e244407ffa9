import { create } from 'zustand';
import { api } from '../api/general';
import type { ProbeProgressEvent } from '../api/types';
import { errorText } from '../lib/bridge';
import { successText, warningText } from '../lib/message';
import { applyProbeEvent, type PlatformMap, type ProbeKind } from '../lib/probeProgress';
import { showMessage } from './message';

export interface ProbeState {
  /** The followed probe's task, "" when none runs. */
  taskId: string;
  analyzing: boolean;
  modalOpen: boolean;
  projectName: string;
  kind: ProbeKind;
  platforms: PlatformMap;
  dataVersion: number;
  /** The platform whose re-probe is running, "" when none. */
  reprobing: string;
  start: (taskId: string, info: { projectName: string; kind: ProbeKind }) => void;
  endRun: (taskId: string) => void;
  finish: () => void;
  setModalOpen: (open: boolean) => void;
  cancel: () => Promise<void>;
  applyEvent: (e: ProbeProgressEvent) => void;
  setAnalyzing: (on: boolean) => void;
  setReprobing: (platformId: string) => void;
  bumpDataVersion: () => void;
}

/** A probe runs while its task is followed. */
export const selectRunning = (s: ProbeState): boolean => s.taskId !== '';

const idle = { modalOpen: false, taskId: '', platforms: {} as PlatformMap };

/** The one probe this window follows, plus the counter that tells pages new data is ready. */
export const useProbe = create<ProbeState>((set, get) => ({
  ...idle,
  analyzing: false,
  projectName: '',
  kind: 'manual',
  dataVersion: 0,
  reprobing: '',
  start: (taskId, { projectName, kind }) => set({ modalOpen: true, taskId, projectName, kind, platforms: {} }),
  endRun: (taskId) => {
    if (get().taskId === taskId) set({ taskId: '' });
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
  setReprobing: (platformId) => set({ reprobing: platformId }),
  bumpDataVersion: () => set((s) => ({ dataVersion: s.dataVersion + 1 })),
}));
