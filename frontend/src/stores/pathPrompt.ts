import { create } from 'zustand';
import type { PathPromptKind } from '../lib/pathPrompt';

export interface PathPromptRequest {
  kind: PathPromptKind;
  title: string;
  defaultPath: string;
  /** "name: ext, ext" lines of the dialog's filters, shown as a reminder. */
  filters: string[];
  /** The file input's accept list (".xlsx,.docx"), empty for any file. */
  accept: string;
  resolve: (path: string | null) => void;
}

interface PathPromptState {
  request: PathPromptRequest | null;
  ask: (req: Omit<PathPromptRequest, 'resolve'>) => Promise<string | null>;
  answer: (path: string | null) => void;
}

/** One path prompt at a time; a second request cancels the first (as a closed dialog would). */
export const usePathPrompt = create<PathPromptState>((set, get) => ({
  request: null,
  ask: (req) =>
    new Promise<string | null>((resolve) => {
      get().request?.resolve(null);
      set({ request: { ...req, resolve } });
    }),
  answer: (path) => {
    const req = get().request;
    set({ request: null });
    req?.resolve(path);
  },
}));
