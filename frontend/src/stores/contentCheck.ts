import { create } from 'zustand';
import type { LintReport } from '../api/contentFactory';

interface ContentCheckState {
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
  setText: (text: string) => void;
  /** A text from the history goes into the box; the report no longer stands for a file. */
  loadText: (text: string) => void;
  startCheck: () => void;
  /** A check answered: its report replaces the last one. */
  finishCheck: (report: LintReport, checkedFile: string, notice: string) => void;
  /** A check failed: the last report stays. */
  failCheck: () => void;
  /** The user empties the box and drops the report. */
  clear: () => void;
}

/**
 * The content check's draft and result for this run of the program, so a visit to another page
 * loses neither; only the user's "清空" (or quitting) drops them.
 */
export const useContentCheck = create<ContentCheckState>((set) => ({
  text: '',
  report: null,
  checkedFile: '',
  notice: '',
  checking: false,
  setText: (text) => set({ text }),
  loadText: (text) => set({ text, checkedFile: '' }),
  startCheck: () => set({ checking: true, notice: '' }),
  finishCheck: (report, checkedFile, notice) => set({ report, checkedFile, notice, checking: false }),
  failCheck: () => set({ checking: false }),
  clear: () => set({ text: '', report: null, checkedFile: '', notice: '' }),
}));
