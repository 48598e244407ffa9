import { useCallback, useEffect, useState } from 'react';
import { hashParams, pageFromHash, pageHash } from '../lib/pages';

/**
 * How a change reaches the address: "push" makes a history entry (Back undoes it), "replace" rewrites the
 * current one, "back" undoes an entry this hook pushed (and rewrites the address when there is none).
 */
export type HashChange = 'push' | 'replace' | 'back';

const read = (name: string): string => hashParams(window.location.hash).get(name) ?? '';

/** One setting of the current page kept in the address hash, followed through Back and Forward. */
export function useHashParam(name: string): [string, (value: string, how: HashChange) => void] {
  const [value, setValue] = useState(() => read(name));

  useEffect(() => {
    const follow = () => setValue(read(name));
    window.addEventListener('popstate', follow);
    window.addEventListener('hashchange', follow);
    return () => {
      window.removeEventListener('popstate', follow);
      window.removeEventListener('hashchange', follow);
    };
  }, [name]);

  const change = useCallback(
    (next: string, how: HashChange) => {
      const state: unknown = window.history.state;
      const pushedHere = typeof state === 'object' && state !== null && (state as Record<string, unknown>).pushed === name;
      if (how === 'back' && pushedHere && read(name)) {
        window.history.back();
        return;
      }
      setValue(next);
      const page = pageFromHash(window.location.hash);
      if (!page) return;
      const params = hashParams(window.location.hash);
      params.set(name, next);
      const url = pageHash(page, params);
      if (how === 'push') window.history.pushState({ pushed: name }, '', url);
      else window.history.replaceState(state, '', url);
    },
    [name],
  );

  return [value, change];
}
