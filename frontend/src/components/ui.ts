import { messageTone, type MessageKind } from '../lib/message';

// Shared class names, so buttons and panels look the same on every page.
export const btn =
  'inline-flex items-center justify-center gap-1.5 rounded-md px-3 py-1.5 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
export const btnPrimary = `${btn} bg-primary text-primary-foreground hover:bg-primary/90`;
export const btnSecondary = `${btn} border border-border bg-card text-foreground hover:bg-accent`;
export const btnDanger = `${btn} bg-destructive text-destructive-foreground hover:bg-destructive/90`;
export const btnGhost = `${btn} text-muted-foreground hover:bg-accent hover:text-foreground`;
export const iconBtn =
  'inline-flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-foreground';
/** A text box, select or text area; the caller adds size and padding. */
export const field = 'rounded-md border border-border bg-background';
export const card = 'rounded-xl border border-border bg-card text-card-foreground';

const TONE_TEXT: Record<MessageKind, string> = {
  success: 'text-success',
  failure: 'text-destructive',
  warning: 'text-warning',
  info: 'text-muted-foreground',
};

/** The text colour of a message, after its tone. */
export const toneText = (msg: string): string => TONE_TEXT[messageTone(msg)];
