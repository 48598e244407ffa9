import { useCallback } from 'react';
import { useHashParam } from './useHashParam';

/**
 * A page's tab kept in the address hash ("tab"), so a reload stays on it and Back returns to the page
 * with it. The first tab is the default and leaves the address bare; switching tabs rewrites the
 * address without a history entry of its own.
 */
export function useHashTab<T extends string>(tabs: readonly { id: T }[]): [T, (tab: T) => void] {
  const [param, setParam] = useHashParam('tab');
  const first = tabs[0].id;
  const tab = tabs.find((t) => t.id === param)?.id ?? first;
  const setTab = useCallback((next: T) => setParam(next === first ? '' : next, 'replace'), [setParam, first]);
  return [tab, setTab];
}
