import { selectRunning, useProbe } from '../stores/probe';

/** The probe store as the tests read it: its fields plus the derived running flag. */
export function probeSnapshot() {
  const s = useProbe.getState();
  return { ...s, running: selectRunning(s) };
}
