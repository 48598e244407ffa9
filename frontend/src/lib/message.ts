import { errorText } from './bridge';

export type MessageKind = 'success' | 'failure' | 'warning' | 'info';

export interface MessageView {
  kind: MessageKind;
  heading: string;
  body: string;
}

/** Heading and shown text of a message, decided by its leading mark. */
export function messageView(text: string): MessageView {
  const kind = messageTone(text);
  if (kind === 'success') return { kind, heading: '操作成功', body: text.slice(1).trimStart() };
  if (kind === 'failure') return { kind, heading: '操作未成功', body: text.slice(1).trimStart() };
  if (kind === 'warning') return { kind, heading: '请注意', body: text };
  return { kind, heading: '提示', body: text };
}

/** The tone of a message: the first character decides, "；⚠" inside makes a warning. */
export function messageTone(text: string): MessageKind {
  if (text.startsWith('✓')) return 'success';
  if (text.startsWith('✗') || text.startsWith('✕')) return 'failure';
  if (text.startsWith('⚠') || text.includes('；⚠')) return 'warning';
  return 'info';
}

export const successText = (text: string): string => `✓ ${text}`;

export const warningText = (text: string): string => `⚠ ${text}`;

/** "✗ " and the cause of a failure (a rejected call's error or a plain text), after an optional lead. */
export const failureText = (cause: unknown, lead = ''): string => `✗ ${lead}${errorText(cause)}`;

/**
 * What a card's message line shows once an action on the card succeeded: the action's own message when it
 * has one; otherwise a failure an earlier action left goes, and a success, warning or note stays.
 */
export function afterSuccess(shown: string, text = ''): string {
  if (text) return text;
  return messageTone(shown) === 'failure' ? '' : shown;
}

/** A "✓" message closes itself after this many milliseconds. */
export const SUCCESS_CLOSE_MS = 4000;
