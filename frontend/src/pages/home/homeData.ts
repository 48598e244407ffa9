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
  /** Null when the tasks could not be read: the cards then say nothing about automation. */
  tasks: AutomationTaskEntry[] | null;
  calendar: AutomationCalendar | null;
  catalog: PlatformCatalogEntry[];
}

const EMPTY_OVERVIEW: HomeOverview = { projects: [], totals: { projectCount: 0, enabledQuestions: 0, pendingAnalysis: 0 } };

const orNull = <T,>(p: Promise<T>): Promise<T | null> => p.then((v) => v ?? null, () => null);

/**
 * Everything the home page shows, read together. The overview and the platform configurations decide
 * the page's stage, so their failure fails the load (an empty answer would read as a fresh install);
 * the budget, tasks, calendar and catalogue only fill their corner and are left out when they fail.
 */
export async function loadHome(): Promise<HomeData> {
  const [overview, configs, budget, tasks, calendar, catalog] = await Promise.all([
    api.getHomeOverview(),
    api.getProviderConfigs(),
    orNull(api.getAutomationBudget()),
    orNull(api.listAutomation(null)),
    orNull(api.getAutomationCalendar(31)),
    orNull(api.getPlatformCatalog()),
  ]);
  const projects = overview && Array.isArray(overview.projects) ? overview.projects : [];
  return {
    overview: { ...EMPTY_OVERVIEW, ...overview, projects, totals: { ...EMPTY_OVERVIEW.totals, ...overview?.totals } },
    configs: Array.isArray(configs) ? configs : [],
    budget,
    tasks: tasks === null ? null : Array.isArray(tasks.tasks) ? tasks.tasks : [],
    calendar,
    catalog: Array.isArray(catalog) ? catalog : [],
  };
}
