import { messageTone, SUCCESS_CLOSE_MS } from '../lib/message';
import { useExpiring } from './useExpiring';

const isSuccess = (msg: string) => messageTone(msg) === 'success';

/** A message line whose success messages clear themselves after `ms`. */
export function useFlash(ms = SUCCESS_CLOSE_MS): [string, (msg: string) => void] {
  return useExpiring<string>('', ms, isSuccess);
}
