import { useEffect, useRef, useState } from 'react';
import { api } from '../api/general';

const PENDING_POLL_MS = 5000;
const PENDING_RETRY_MS = 15000;

/** Polls the count of answers waiting for analysis; calls onDrained when it falls to 0 after being above. */
export function usePendingWatcher(onDrained: () => void): number {
  const [pending, setPending] = useState(0);
  const drained = useRef(onDrained);
  drained.current = onDrained;
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let wasAbove = false;
    const tick = async () => {
      let delay: number | null = null;
      try {
        const n = await api.countPendingAnalysis();
        if (stopped) return;
        const count = typeof n === 'number' ? n : 0;
        setPending(count);
        if (count > 0) {
          wasAbove = true;
          delay = PENDING_POLL_MS;
        } else if (wasAbove) {
          wasAbove = false;
          drained.current();
        }
      } catch {
        delay = PENDING_RETRY_MS;
      }
      if (!stopped && delay !== null) timer = setTimeout(() => void tick(), delay);
    };
    void tick();
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
    };
  }, []);
  return pending;
}
