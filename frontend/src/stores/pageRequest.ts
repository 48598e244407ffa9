import { create } from 'zustand';
import type { PageId } from '../lib/pages';

interface PageRequestState {
  pendingPage: PageId | null;
  pendingSourceTab: string | null;
  startCalibration: boolean;
  requestPage: (page: PageId, opts?: { sourceTab?: string; startCalibration?: boolean }) => void;
  takePendingPage: () => PageId | null;
  takeSourceTab: () => string | null;
  takeStartCalibration: () => boolean;
}

/** Lets one page ask the shell to open another (optionally on a given tab of the sources page). */
export const usePageRequest = create<PageRequestState>((set, get) => ({
  pendingPage: null,
  pendingSourceTab: null,
  startCalibration: false,
  requestPage: (page, opts) =>
    set({
      pendingPage: page,
      pendingSourceTab: opts?.sourceTab ?? get().pendingSourceTab,
      startCalibration: opts?.startCalibration ?? get().startCalibration,
    }),
  takePendingPage: () => {
    const page = get().pendingPage;
    if (page) set({ pendingPage: null });
    return page;
  },
  takeSourceTab: () => {
    const tab = get().pendingSourceTab;
    if (tab) set({ pendingSourceTab: null });
    return tab;
  },
  takeStartCalibration: () => {
    const start = get().startCalibration;
    if (start) set({ startCalibration: false });
    return start;
  },
}));
