import type { ComponentType } from 'react';
import type { PageId } from '../lib/pages';
import { ContentFactoryPage } from './contentFactory/ContentFactoryPage';
import { DashboardPage } from './dashboard/DashboardPage';
import { HomePage } from './home/HomePage';
import { AuditPage } from './audit/AuditPage';
import { AutomationPage } from './automation/AutomationPage';
import { NotYetAvailable, PageFrame } from './PageFrame';
import { ProjectPage } from './project/ProjectPage';
import { registerPlatformGuides } from './settings/guides';
import { SettingsPage } from './settings/SettingsPage';
import { SourcesPage } from './sources/SourcesPage';

registerPlatformGuides();

function simplePage(page: PageId): ComponentType {
  return function Page() {
    return (
      <PageFrame page={page}>
        <NotYetAvailable />
      </PageFrame>
    );
  };
}

export const PAGE_COMPONENTS: Record<PageId, ComponentType> = {
  home: HomePage,
  dashboard: DashboardPage,
  project: ProjectPage,
<<<<<<< HEAD
  audit: simplePage('audit'),
  source: SourcesPage,
  automation: simplePage('automation'),
  'content-factory': ContentFactoryPage,
=======
  audit: AuditPage,
  source: simplePage('source'),
  automation: AutomationPage,
  'content-factory': simplePage('content-factory'),
>>>>>>> optauto
  settings: SettingsPage,
};
