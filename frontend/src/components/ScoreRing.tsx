export function scoreColor(score: number): string {
  if (score >= 80) return '#10b981';
  if (score >= 50) return '#f59e0b';
  return '#f43f5e';
}

/** A ring filled in proportion to score/100 with the rounded score in the middle; "—" without a score. */
export function ScoreRing({ score, size = 96 }: { score: number | null | undefined; size?: number }) {
  const known = typeof score === 'number' && Number.isFinite(score);
  const value = known ? score : 0;
  const stroke = Math.max(4, size / 12);
  const r = (size - stroke) / 2;
  const c = 2 * Math.PI * r;
  const fill = Math.min(1, Math.max(0, value / 100));
  return (
    <div className="relative inline-flex items-center justify-center" style={{ width: size, height: size }}>
      <svg width={size} height={size} className="-rotate-90">
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="currentColor" strokeWidth={stroke} className="text-muted" />
        {fill > 0 && (
          <circle
            cx={size / 2}
            cy={size / 2}
            r={r}
            fill="none"
            stroke={scoreColor(value)}
            strokeWidth={stroke}
            strokeLinecap="round"
            strokeDasharray={`${c * fill} ${c}`}
          />
        )}
      </svg>
      <div className="absolute flex flex-col items-center leading-none">
        <span className="font-semibold" style={{ fontSize: size / 3.6 }}>
          {known ? Math.round(value) : '—'}
        </span>
        <span className="mt-0.5 text-muted-foreground" style={{ fontSize: size / 9 }}>
          / 100
        </span>
      </div>
    </div>
  );
}
