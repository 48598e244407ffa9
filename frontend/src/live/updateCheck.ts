import { create } from 'zustand';
import { api } from '../api/general';
import type { UpdateCheckResult } from '../api/types';

export const FIRST_CHECK_MS = 20_000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const VISIBLE_AGAIN_DELAY_MS = 30_000;

interface UpdateNoticeState {
  update: UpdateCheckResult | null;
  show: (u: UpdateCheckResult) => void;
  dismiss: () => void;
}

export const useUpdateNotice = create<UpdateNoticeState>((set) => ({
  update: null,
  show: (update) => set({ update }),
  dismiss: () => set({ update: null }),
}));

/**
 * Background update check: 20 s after start, then 6 h after the end of each attempt, and 30 s after the
 * window shows again when the last attempt ended at least 6 h ago. Attempts never overlap; failures are silent.
 * A build without an update source is asked once and then left alone: no check, no failed call.
 */
export function startUpdateCheck(now: () => number = Date.now): () => void {
  let running = false;
  let lastEnd: number | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let visibleTimer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;

  function stop() {
    stopped = true;
    clearTimeout(timer);
    clearTimeout(visibleTimer);
    document.removeEventListener('visibilitychange', onVisibility);
  }

  async function attempt() {
    if (running || stopped) return;
    running = true;
    clearTimeout(timer);
    try {
      // Asked once: a build has its source or not. Should the question fail, the check itself still runs.
      if (lastEnd === null && (await api.hasUpdateSource().catch(() => true)) === false) {
        stop();
        return;
      }
      const config = await api.getUpdateConfig();
      if (config?.auto_check_on_startup === true) {
        const result = await api.checkForUpdate();
        if (result?.has_update === true) useUpdateNotice.getState().show(result);
      }
    } catch {
      // Silent by design: the user did not ask for this check.
    } finally {
      running = false;
      lastEnd = now();
      if (!stopped) timer = setTimeout(attempt, CHECK_INTERVAL_MS);
    }
  }

  function onVisibility() {
    if (document.visibilityState !== 'visible' || running || visibleTimer !== undefined) return;
    if (lastEnd === null || now() - lastEnd < CHECK_INTERVAL_MS) return;
    visibleTimer = setTimeout(() => {
      visibleTimer = undefined;
      void attempt();
    }, VISIBLE_AGAIN_DELAY_MS);
  }

  timer = setTimeout(attempt, FIRST_CHECK_MS);
  document.addEventListener('visibilitychange', onVisibility);
  return stop;
}
