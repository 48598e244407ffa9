import { create } from 'zustand';
import { api } from '../api/general';
import type { ProjectEntry } from '../api/types';
import { errorText } from '../lib/bridge';

export const ACTIVE_PROJECT_KEY = 'cv-active-project';

function readActive(): string {
  try {
    return localStorage.getItem(ACTIVE_PROJECT_KEY) ?? '';
  } catch {
    return '';
  }
}

function writeActive(id: string) {
  try {
    localStorage.setItem(ACTIVE_PROJECT_KEY, id);
  } catch {
    /* storage unavailable: the choice lasts for this run only */
  }
}

interface ProjectState {
  projects: ProjectEntry[];
  activeId: string;
  loaded: boolean;
  /** Why the last load failed (the backend's text), "" when it worked; the list keeps what it had. */
  error: string;
  load: () => Promise<void>;
  setActive: (id: string) => void;
}

// Loads may overlap (a page reloads right after creating a project); only the newest answer counts.
let loadSeq = 0;

export const useProjects = create<ProjectState>((set, get) => ({
  projects: [],
  activeId: '',
  loaded: false,
  error: '',
  async load() {
    const seq = ++loadSeq;
    let list: ProjectEntry[];
    try {
      list = await api.listProjects();
    } catch (e) {
      // A failed read is not an empty list: what was shown stays, with the failure beside it.
      if (seq === loadSeq) set({ loaded: true, error: errorText(e) });
      return;
    }
    if (seq !== loadSeq) return;
    if (!Array.isArray(list)) list = [];
    const stored = readActive();
    const activeId = list.some((p) => p.id === stored) ? stored : (list[0]?.id ?? '');
    set({ projects: list, activeId, loaded: true, error: '' });
    writeActive(activeId);
  },
  setActive(id) {
    if (!get().projects.some((p) => p.id === id)) return;
    set({ activeId: id });
    writeActive(id);
  },
}));

export function activeProject(): ProjectEntry | undefined {
  const { projects, activeId } = useProjects.getState();
  return projects.find((p) => p.id === activeId);
}
