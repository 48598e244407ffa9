import { create } from 'zustand';
import { afterSuccess, messageTone, SUCCESS_CLOSE_MS } from '../../lib/message';

interface PageMessageState {
  msg: string;
  say: (msg: string, successMs?: number) => void;
  /** An action worked: its own message, if any, replaces the line; else a failure left earlier goes. */
  succeeded: (text?: string, successMs?: number) => void;
}

let timer: ReturnType<typeof setTimeout> | undefined;

/** The project page's message line; it outlives the page being re-created after a project switch. */
export const useProjectMessage = create<PageMessageState>((set, get) => ({
  msg: '',
  say: (msg, successMs = SUCCESS_CLOSE_MS) => {
    if (timer) clearTimeout(timer);
    set({ msg });
    if (messageTone(msg) === 'success') timer = setTimeout(() => set({ msg: '' }), successMs);
  },
  succeeded: (text = '', successMs) => {
    const shown = get().msg;
    const next = afterSuccess(shown, text);
    if (text || next !== shown) get().say(next, successMs);
  },
}));

export const say = (msg: string, successMs?: number) => useProjectMessage.getState().say(msg, successMs);

export const succeeded = (text?: string, successMs?: number) => useProjectMessage.getState().succeeded(text, successMs);
