import { api } from '../../api/general';
import type {
  AutomationBudget,
  AutomationCalendar,
  AutomationTaskEntry,
  HomeOverview,
  PlatformCatalogEntry,
  ProviderConfig,
} from '../../api/types';

export interface HomeData {
  overview: HomeOverview;
  configs: ProviderConfig[];
  budget: AutomationBudget | null;
  tasks: AutomationTaskEntry[];
  calendar: AutomationCalendar | null;
  catalog: PlatformCatalogEntry[];
}

const EMPTY_OVERVIEW: HomeOverview = { projects: [], totals: { projectCount: 0, enabledQuestions: 0, pendingAnalysis: 0 } };

const orNull = <T,>(p: Promise<T>): Promise<T | null> => p.then((v) => v ?? null, () => null);

/** Everything the home page shows, read together; a call that fails counts as empty. */
export async function loadHome(): Promise<HomeData> {
  const [overview, configs, budget, tasks, calendar, catalog] = await Promise.all([
    orNull(api.getHomeOverview()),
    orNull(api.getProviderConfigs()),
    orNull(api.getAutomationBudget()),
    orNull(api.listAutomation(null)),
    orNull(api.getAutomationCalendar(31)),
    orNull(api.getPlatformCatalog()),
  ]);
  // Without the overview or the configurations the page stays on the onboarding checklist.
  const core = overview && Array.isArray(overview.projects) && Array.isArray(configs);
  return {
    overview: core ? { ...EMPTY_OVERVIEW, ...overview, totals: { ...EMPTY_OVERVIEW.totals, ...overview.totals } } : EMPTY_OVERVIEW,
    configs: core ? configs : [],
    budget,
    tasks: Array.isArray(tasks?.tasks) ? tasks.tasks : [],
    calendar,
    catalog: Array.isArray(catalog) ? catalog : [],
  };
}
