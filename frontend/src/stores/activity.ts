import { create } from 'zustand';
import type { AutomationActivity } from '../api/types';

interface ActivityState {
  activities: Record<string, AutomationActivity>;
  modalOpen: boolean;
  upsert: (a: AutomationActivity) => void;
  seed: (list: AutomationActivity[]) => void;
  setModalOpen: (open: boolean) => void;
}

function valid(a: unknown): a is AutomationActivity {
  return !!a && typeof a === 'object' && typeof (a as AutomationActivity).activityId === 'string';
}

/** Automation activities of this run of the application, by activity id. */
export const useActivities = create<ActivityState>((set) => ({
  activities: {},
  modalOpen: false,
  upsert: (a) => {
    if (valid(a)) set((s) => ({ activities: { ...s.activities, [a.activityId]: a } }));
  },
  // The seed list may be older than events that already arrived; those win.
  seed: (list) =>
    set((s) => {
      const activities = { ...s.activities };
      for (const a of Array.isArray(list) ? list : []) if (valid(a) && !activities[a.activityId]) activities[a.activityId] = a;
      return { activities };
    }),
  setModalOpen: (modalOpen) => set({ modalOpen }),
}));

/** Newest first. */
export function sortedActivities(activities: Record<string, AutomationActivity>): AutomationActivity[] {
  return Object.values(activities).sort((a, b) => (b.startedAt ?? 0) - (a.startedAt ?? 0));
}
