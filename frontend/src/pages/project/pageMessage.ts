import { create } from 'zustand';
import { messageTone, SUCCESS_CLOSE_MS } from '../../lib/message';

interface PageMessageState {
  msg: string;
  say: (msg: string, successMs?: number) => void;
}

let timer: ReturnType<typeof setTimeout> | undefined;

/** The project page's message line; it outlives the page being re-created after a project switch. */
export const useProjectMessage = create<PageMessageState>((set) => ({
  msg: '',
  say: (msg, successMs = SUCCESS_CLOSE_MS) => {
    if (timer) clearTimeout(timer);
    set({ msg });
    if (messageTone(msg) === 'success') timer = setTimeout(() => set({ msg: '' }), successMs);
  },
}));

export const say = (msg: string, successMs?: number) => useProjectMessage.getState().say(msg, successMs);
