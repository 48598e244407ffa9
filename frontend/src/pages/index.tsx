import type { ComponentType } from 'react';
import type { PageId } from '../lib/pages';
import { AuditPage } from './audit/AuditPage';
import { AutomationPage } from './automation/AutomationPage';
import { ContentFactoryPage } from './contentFactory/ContentFactoryPage';
import { DashboardPage } from './dashboard/DashboardPage';
import { HomePage } from './home/HomePage';
import { ProjectPage } from './project/ProjectPage';
import { registerPlatformGuides } from './settings/guides';
import { SettingsPage } from './settings/SettingsPage';
import { SourcesPage } from './sources/SourcesPage';

registerPlatformGuides();

export const PAGE_COMPONENTS: Record<PageId, ComponentType> = {
  home: HomePage,
  dashboard: DashboardPage,
  project: ProjectPage,
  audit: AuditPage,
  source: SourcesPage,
  automation: AutomationPage,
  'content-factory': ContentFactoryPage,
  settings: SettingsPage,
};
