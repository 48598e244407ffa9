import type { HomeProject } from '../../api/types';
import { isProjectProbing } from '../../lib/home';
import { sortedActivities, useActivities } from '../../stores/activity';
import { selectRunning, useProbe } from '../../stores/probe';

/** Whether a project is being probed (by this window or an automation run), and the unfinished runs. */
export function useProbingCheck() {
  const running = useProbe(selectRunning);
  const projectName = useProbe((s) => s.projectName);
  const activities = useActivities((s) => s.activities);
  const list = sortedActivities(activities);
  return {
    isProbing: (p: HomeProject) => isProjectProbing(p, { running, projectName }, list),
    unfinished: list.filter((a) => !a.finished),
  };
}
