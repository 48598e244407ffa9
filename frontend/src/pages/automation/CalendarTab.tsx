import { useEffect, useState } from 'react';
import { api } from '../../api/general';
import { MessageLine } from '../../components/MessageLine';
import { SectionCard } from '../../components/SectionCard';
import { monthCalendar, WEEKDAY_HEADERS } from '../../lib/automation';
import { failureText } from '../../lib/message';
import type { AutomationTask } from './TaskCards';

/** This month's planned fire times of the enabled tasks, counted per local day. */
export function CalendarTab({ tasks }: { tasks: AutomationTask[] }) {
  const [fires, setFires] = useState<number[]>([]);
  const [msg, setMsg] = useState('');
  useEffect(() => {
    let live = true;
    api.getAutomationCalendar(31).then(
      (c) => {
        if (!live) return;
        setFires((c?.items ?? []).flatMap((i) => (Array.isArray(i.fires) ? i.fires : [])));
        setMsg('');
      },
      (e) => live && setMsg(failureText(e)),
    );
    return () => {
      live = false;
    };
  }, [tasks]);
  const cal = monthCalendar(new Date(), fires);
  return (
    <SectionCard title="触发日历" subtitle="本月各启用任务的定时触发分布。每天格子的数字 = 当日触发次数。">
      <MessageLine msg={msg} />
      <div className="grid grid-cols-7 gap-1 text-center text-xs" data-testid="calendar">
        {WEEKDAY_HEADERS.map((h) => (
          <div key={h} className="py-1 font-medium text-muted-foreground">
            {h}
          </div>
        ))}
        {cal.cells.map((day, i) =>
          day === null ? (
            <div key={`b${i}`} />
          ) : (
            <div key={day} className="min-h-12 rounded-md border border-border p-1" data-day={day}>
              <div>{day}</div>
              {cal.counts[day] ? <div className="mt-0.5 text-primary" data-testid={`fires-${day}`}>{cal.counts[day]} 次</div> : null}
            </div>
          ),
        )}
      </div>
      <p className="mt-3 text-sm" data-testid="calendar-total">
        本月共 {cal.total} 次定时触发
      </p>
    </SectionCard>
  );
}
