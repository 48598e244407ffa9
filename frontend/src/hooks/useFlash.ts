import { useCallback } from 'react';
import { afterSuccess, messageTone, SUCCESS_CLOSE_MS } from '../lib/message';
import { useExpiring } from './useExpiring';

const isSuccess = (msg: string) => messageTone(msg) === 'success';

/**
 * A card's message line: what to show, how to set it, and `succeeded`, which every action on the card
 * that worked calls (with its own message, if it has one) so that an earlier failure does not stay.
 * Success messages clear themselves after `ms`.
 */
export function useFlash(ms = SUCCESS_CLOSE_MS): [string, (msg: string) => void, (text?: string) => void] {
  const [msg, setMsg] = useExpiring<string>('', ms, isSuccess);
  const succeeded = useCallback((text = '') => setMsg((shown) => afterSuccess(shown, text)), [setMsg]);
  return [msg, setMsg, succeeded];
}
