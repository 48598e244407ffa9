import { useCallback } from 'react';
import { copyText } from '../lib/clipboard';
import { useExpiring } from './useExpiring';

/** Copies text and reports "copied" for `ms`; a failed copy rejects and leaves the flag alone. */
export function useCopied(ms: number): [boolean, (text: string) => Promise<void>] {
  const [copied, setCopied] = useExpiring(false, ms);
  const copy = useCallback(
    async (text: string) => {
      await copyText(text);
      setCopied(true);
    },
    [setCopied],
  );
  return [copied, copy];
}
