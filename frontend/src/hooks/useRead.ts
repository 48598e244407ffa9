import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../lib/bridge';

export interface Read<T> {
  /** The last answer for the current subject; kept when a later read fails. */
  data: T | null;
  /** The failure of the last read as the backend put it (no mark), "" when it worked. */
  error: string;
  /** True until the first answer or failure for the current subject. */
  loading: boolean;
  /** Reads again, keeping what is shown; never rejects. */
  reload: () => Promise<void>;
  /** Replaces the shown data after a change the page made itself. */
  setData: (data: T | null) => void;
}

interface Held<T> {
  subject: string;
  data: T | null;
  error: string;
  loading: boolean;
}

/**
 * One read from the backend that never turns a failure into empty data: the failure is kept beside the
 * last answer, so the page shows both the error (with a retry) and what it had.
 *
 * `subject` names what is read (a project id, say): a new subject drops the old answer. A change of
 * `version` reads again and keeps the answer until the new one arrives. A null `load` reads nothing.
 * A late answer of an earlier read is dropped.
 */
export function useRead<T>(load: (() => Promise<T>) | null, subject = '', version: unknown = 0): Read<T> {
  const [held, setHeld] = useState<Held<T>>({ subject, data: null, error: '', loading: load !== null });
  const seq = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;
  const subjectRef = useRef(subject);
  subjectRef.current = subject;

  const reload = useCallback(async () => {
    const read = loadRef.current;
    const of = subjectRef.current;
    const mine = ++seq.current;
    if (!read) {
      setHeld({ subject: of, data: null, error: '', loading: false });
      return;
    }
    setHeld((h) =>
      h.subject === of ? { ...h, loading: h.loading || (h.data === null && h.error === '') } : { subject: of, data: null, error: '', loading: true },
    );
    try {
      const data = await read();
      if (mine === seq.current) setHeld({ subject: of, data, error: '', loading: false });
    } catch (e) {
      if (mine === seq.current) setHeld((h) => ({ subject: of, data: h.subject === of ? h.data : null, error: errorText(e), loading: false }));
    }
  }, []);

  const enabled = load !== null;
  useEffect(() => {
    void reload();
  }, [reload, subject, version, enabled]);

  const setData = useCallback((data: T | null) => setHeld({ subject: subjectRef.current, data, error: '', loading: false }), []);

  // Until the effect has read for a new subject, nothing of the old one is shown.
  const current = held.subject === subject ? held : { subject, data: null, error: '', loading: enabled };
  return { data: current.data, error: current.error, loading: current.loading, reload, setData };
}
