import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import type { AuditListItem } from '../../api/types';
import { scoreTrend } from '../../lib/audit';
import { edgeLabelRoom, seriesColour } from '../../lib/charts';
import { formatDateTime } from '../../lib/format';

const timeLabel = (t: number) => formatDateTime(t).slice(5);
const Y_AXIS_WIDTH = 32;

/** One line per audited address over the audit times, 0 to 100. */
export function ScoreTrend({ audits }: { audits: AuditListItem[] }) {
  const lines = scoreTrend(audits);
  // The first and the last time sit on the plot's edges: room for the halves of their labels that stick out.
  const times = lines.flatMap((l) => l.points.map((p) => p.t));
  const first = times.length > 0 ? timeLabel(Math.min(...times)) : '';
  const last = times.length > 0 ? timeLabel(Math.max(...times)) : '';
  const margin = { top: 8, right: Math.max(12, edgeLabelRoom(last)), left: Math.max(0, edgeLabelRoom(first) - Y_AXIS_WIDTH), bottom: 0 };
  return (
    <div className="h-56">
      <ResponsiveContainer width="100%" height="100%">
        <LineChart margin={margin}>
          <CartesianGrid strokeDasharray="3 3" strokeOpacity={0.3} />
          <XAxis
            dataKey="t"
            type="number"
            domain={['dataMin', 'dataMax']}
            tick={{ fontSize: 11 }}
            tickFormatter={timeLabel}
            allowDuplicatedCategory={false}
          />
          <YAxis domain={[0, 100]} tick={{ fontSize: 11 }} width={Y_AXIS_WIDTH} />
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
