import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import type { AuditListItem } from '../../api/types';
import { scoreTrend } from '../../lib/audit';
import { seriesColour } from '../../lib/charts';
import { formatDateTime } from '../../lib/format';

/** One line per audited address over the audit times, 0 to 100. */
export function ScoreTrend({ audits }: { audits: AuditListItem[] }) {
  const lines = scoreTrend(audits);
  return (
    <div className="h-56">
      <ResponsiveContainer width="100%" height="100%">
        <LineChart margin={{ top: 8, right: 12, left: 0, bottom: 0 }}>
          <CartesianGrid strokeDasharray="3 3" strokeOpacity={0.3} />
          <XAxis
            dataKey="t"
            type="number"
            domain={['dataMin', 'dataMax']}
            tick={{ fontSize: 11 }}
            tickFormatter={(t: number) => formatDateTime(t).slice(5)}
            allowDuplicatedCategory={false}
          />
          <YAxis domain={[0, 100]} tick={{ fontSize: 11 }} width={32} />
          <Tooltip labelFormatter={(t) => formatDateTime(Number(t))} />
          <Legend wrapperStyle={{ fontSize: 12 }} />
          {lines.map((l, i) => (
            <Line
              key={l.key}
              data={l.points}
              dataKey="score"
              name={l.label}
              stroke={seriesColour(i)}
              dot
              isAnimationActive={false}
            />
          ))}
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}
