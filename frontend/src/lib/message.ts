export type MessageKind = 'success' | 'failure' | 'warning' | 'info';

export interface MessageView {
  kind: MessageKind;
  heading: string;
  body: string;
}

/** Heading and shown text of a message, decided by its leading mark. */
export function messageView(text: string): MessageView {
  if (text.startsWith('✓')) return { kind: 'success', heading: '操作成功', body: text.slice(1).trimStart() };
  if (text.startsWith('✗') || text.startsWith('✕')) {
    return { kind: 'failure', heading: '操作未成功', body: text.slice(1).trimStart() };
  }
  if (text.startsWith('⚠') || text.includes('；⚠')) return { kind: 'warning', heading: '请注意', body: text };
  return { kind: 'info', heading: '提示', body: text };
}

/** A "✓" message closes itself after this many milliseconds. */
export const SUCCESS_CLOSE_MS = 4000;
