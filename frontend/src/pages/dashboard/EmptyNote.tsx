import type { ReactNode } from 'react';

/** The quiet line a dashboard panel shows while it has nothing to draw. */
export function EmptyNote({ children }: { children: ReactNode }) {
  return <p className="py-6 text-center text-sm text-muted-foreground">{children}</p>;
}
