import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/bridge';

export interface PanelData<T> {
  data: T | null;
  /** The load error as the backend put it (no mark), "" when none. */
  error: string;
  loading: boolean;
  reload: () => void;
}

/**
 * One panel's data: loaded on show and again whenever `version` (the data-version counter) or the
 * project changes; a late answer of an earlier load is dropped.
 */
export function usePanelData<T>(load: () => Promise<T>, projectId: string, version: number): PanelData<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(true);
  const seq = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;

  const reload = useCallback(() => {
    const mine = ++seq.current;
    setLoading(true);
    loadRef
      .current()
      .then((d) => {
        if (mine !== seq.current) return;
        setData(d);
        setError('');
      })
      .catch((e) => {
        if (mine !== seq.current) return;
        setError(errorText(e));
      })
      .finally(() => mine === seq.current && setLoading(false));
  }, []);

  useEffect(() => {
    reload();
  }, [reload, projectId, version]);

  return { data, error, loading, reload };
}
