import { api } from '../api/general';
import type { AutomationActivity, ProbeProgressEvent } from '../api/types';
import { listen } from '../lib/bridge';
import { useActivities } from '../stores/activity';
import { useProbe } from '../stores/probe';

let started = false;

/** The application-wide event subscriptions, made once and never removed. */
export function startLiveState(): void {
  if (started) return;
  started = true;
  listen<ProbeProgressEvent>('probe-progress', (e) => useProbe.getState().applyEvent(e));
  listen<AutomationActivity>('automation-activity', (a) => useActivities.getState().upsert(a));
  listen('metrics-updated', () => useProbe.getState().bumpDataVersion());
  api
    .getAutomationActivity()
    .then((list) => useActivities.getState().seed(list))
    .catch(() => useActivities.getState().seed([]));
}
