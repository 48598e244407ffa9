import { useCallback, useRef, useState } from 'react';
import { failureText } from '../lib/message';

export interface BusyTask<K extends string> {
  /** The task running now, "" when none. */
  busy: K | '';
  /**
   * Runs a task under a name; what it returns is reported, a failure as "✗ ", the lead and its cause.
   * Says whether it worked.
   */
  run: (kind: K, task: () => Promise<string>, failureLead?: string) => Promise<boolean>;
}

/** One named task at a time, with its outcome handed to `report` (a message line or the message dialog). */
export function useBusyTask<K extends string>(report: (msg: string) => void): BusyTask<K> {
  const [busy, setBusy] = useState<K | ''>('');
  const reportRef = useRef(report);
  reportRef.current = report;
  const run = useCallback(async (kind: K, task: () => Promise<string>, failureLead = '') => {
    setBusy(kind);
    try {
      reportRef.current(await task());
      return true;
    } catch (e) {
      reportRef.current(failureText(e, failureLead));
      return false;
    } finally {
      setBusy('');
    }
  }, []);
  return { busy, run };
}
