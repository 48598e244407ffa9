import { create } from 'zustand';
import type { LintReport } from '../api/contentFactory';
import { readLintReport } from '../lib/contentCheck';

/**
 * What a reload brings back of a draft: all of it, the article without its report (the report made the stored
 * draft too large), or nothing (the article is too large, or the browser's storage refused it).
 */
export type DraftStorage = 'kept' | 'withoutReport' | 'tooLarge' | 'refused';

/** One project's article in the content check and what became of it. */
export interface CheckDraft {
  /** The article in the text box, as typed or pasted. */
  text: string;
  /** The last check's report, null before the first one. */
  report: LintReport | null;
  /** The file the last report came from, "" for a pasted text. */
  checkedFile: string;
  /** What the last check announced ("✓ 机检完成"), shown beside its report. */
  notice: string;
  /** A check is under way (it may finish while another page is shown). */
  checking: boolean;
  /** How much of the draft the browser's storage holds. */
  storage: DraftStorage;
}

interface ContentCheckState {
  /** Drafts by project id ("" when no project is chosen). */
  drafts: Record<string, CheckDraft>;
  setText: (projectId: string, text: string) => void;
  /** A text from the history goes into the box; the report no longer stands for a file. */
  loadText: (projectId: string, text: string) => void;
  startCheck: (projectId: string) => void;
  /** A check answered: its report replaces the last one. */
  finishCheck: (projectId: string, report: LintReport, checkedFile: string, notice: string) => void;
  /** A check failed: the last report stays. */
  failCheck: (projectId: string) => void;
  /** The user empties the box and drops the report, here and in storage. */
  clear: (projectId: string) => void;
}

export const EMPTY_DRAFT: CheckDraft = { text: '', report: null, checkedFile: '', notice: '', checking: false, storage: 'kept' };

export const draftOf = (s: Pick<ContentCheckState, 'drafts'>, projectId: string): CheckDraft => s.drafts[projectId] ?? EMPTY_DRAFT;

/**
 * Drafts are kept in local storage, not session storage: the desktop window and a browser that restores
 * a crashed tab may both start a fresh session, which would lose them. Each project has its own key.
 */
export const DRAFT_KEY_PREFIX = 'cv-content-check:';

/**
 * The largest stored draft in characters of its JSON. Storage holds a few megabytes per origin for the
 * whole program, and articles may be many times that; a larger draft lives only in this tab.
 */
export const MAX_STORED_DRAFT = 1_000_000;

// A report is serialised once, not on every keystroke of the article beside it.
const reportJson = new WeakMap<LintReport, string>();

function serialised(report: LintReport): string {
  let json = reportJson.get(report);
  if (json === undefined) reportJson.set(report, (json = JSON.stringify(report)));
  return json;
}

function forget(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* no storage: nothing was kept */
  }
}

/** Writes the draft under its project's key and says how much of it was kept (an older copy never outlives it). */
function store(projectId: string, d: CheckDraft): DraftStorage {
  const key = DRAFT_KEY_PREFIX + projectId;
  if (!d.text && !d.report) {
    forget(key);
    return 'kept';
  }
  if (d.text.length > MAX_STORED_DRAFT) {
    forget(key);
    return 'tooLarge';
  }
  const text = JSON.stringify(d.text);
  // The notice and file name belong to the report and go with it.
  const record = (withReport: boolean) =>
    withReport
      ? `{"text":${text},"report":${d.report ? serialised(d.report) : 'null'},` +
        `"checkedFile":${JSON.stringify(d.checkedFile)},"notice":${JSON.stringify(d.notice)}}`
      : `{"text":${text},"report":null,"checkedFile":"","notice":""}`;
  let json = record(true);
  let kept: DraftStorage = 'kept';
  if (json.length > MAX_STORED_DRAFT && d.report) {
    // A long report beside a short article: the article is still worth keeping.
    json = record(false);
    kept = 'withoutReport';
  }
  if (json.length > MAX_STORED_DRAFT) {
    forget(key);
    return 'tooLarge';
  }
  if (kept === 'withoutReport' && !d.text) {
    // Without its report an emptied box has nothing left to keep.
    forget(key);
    return kept;
  }
  try {
    localStorage.setItem(key, json);
    return kept;
  } catch {
    // Over the origin's quota, or storage switched off.
    forget(key);
    return 'refused';
  }
}

function restore(json: string): CheckDraft | null {
  try {
    const v = JSON.parse(json) as Partial<Record<keyof CheckDraft, unknown>>;
    if (typeof v.text !== 'string') return null;
    return {
      ...EMPTY_DRAFT,
      text: v.text,
      report: v.report && typeof v.report === 'object' ? readLintReport(v.report) : null,
      checkedFile: typeof v.checkedFile === 'string' ? v.checkedFile : '',
      notice: typeof v.notice === 'string' ? v.notice : '',
    };
  } catch {
    return null;
  }
}

function storedDrafts(): Record<string, CheckDraft> {
  const drafts: Record<string, CheckDraft> = {};
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (!key?.startsWith(DRAFT_KEY_PREFIX)) continue;
      const draft = restore(localStorage.getItem(key) ?? '');
      if (draft) drafts[key.slice(DRAFT_KEY_PREFIX.length)] = draft;
    }
  } catch {
    /* no storage: start empty */
  }
  return drafts;
}

/**
 * The content check's draft and result per project. They outlive a visit to another page (the store)
 * and a reload or crash of the page (local storage); only the user's "清空" drops them.
 */
export const useContentCheck = create<ContentCheckState>((set) => {
  // Changes one project's draft; a change of what is kept writes it to storage.
  const change = (projectId: string, patch: Partial<CheckDraft>) =>
    set((s) => {
      const before = draftOf(s, projectId);
      const next = { ...before, ...patch };
      const kept = next.text !== before.text || next.report !== before.report || next.notice !== before.notice || next.checkedFile !== before.checkedFile;
      if (kept) next.storage = store(projectId, next);
      return { drafts: { ...s.drafts, [projectId]: next } };
    });
  return {
    drafts: storedDrafts(),
    setText: (projectId, text) => change(projectId, { text }),
    loadText: (projectId, text) => change(projectId, { text, checkedFile: '' }),
    startCheck: (projectId) => change(projectId, { checking: true, notice: '' }),
    finishCheck: (projectId, report, checkedFile, notice) => change(projectId, { report, checkedFile, notice, checking: false }),
    failCheck: (projectId) => change(projectId, { checking: false }),
    clear: (projectId) => change(projectId, { text: '', report: null, checkedFile: '', notice: '' }),
  };
});
