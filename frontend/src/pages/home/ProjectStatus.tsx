import { Loader2 } from 'lucide-react';
import type { HomeProject } from '../../api/types';
import { formatChange, formatRate, type Badge } from '../../lib/home';

/** A mention rate as "43.8%", or a dash without the sign when unknown. */
export const rateText = (rate: number | null | undefined) => {
  const text = formatRate(rate);
  return text === '—' ? text : `${text}%`;
};

const BADGE_TONES: Record<Badge['kind'], string> = {
  none: 'bg-muted text-muted-foreground',
  drop: 'bg-destructive/10 text-destructive',
  stale: 'bg-warning/15 text-warning',
  ok: 'bg-success/10 text-success',
  probing: 'bg-primary/10 text-primary',
};

export function BadgeChip({ badge }: { badge: Badge }) {
  return (
    <span className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs ${BADGE_TONES[badge.kind]}`}>
      {badge.kind === 'probing' && <Loader2 className="h-3 w-3 animate-spin" />}
      {badge.label}
    </span>
  );
}

export function ChangeText({ p }: { p: HomeProject }) {
  const change = formatChange(p.score, p.previousScore);
  const tone = change.dir === 'up' ? 'text-success' : change.dir === 'down' ? 'text-destructive' : 'text-muted-foreground';
  return <span className={tone}>{change.text}</span>;
}
