import { create } from 'zustand';

interface MessageState {
  msg: string;
  show: (msg: string) => void;
  clear: () => void;
}

/** The one global message, shown by the message dialog. */
export const useMessage = create<MessageState>((set) => ({
  msg: '',
  show: (msg) => set({ msg }),
  clear: () => set({ msg: '' }),
}));

export const showMessage = (msg: string) => useMessage.getState().show(msg);
