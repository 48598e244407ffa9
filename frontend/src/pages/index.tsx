import type { ComponentType } from 'react';
import { AppearanceSection } from '../components/AppearanceSection';
import { AutomationIndicator } from '../components/Automation';
import type { PageId } from '../lib/pages';
import { NotYetAvailable, PageFrame } from './PageFrame';

function simplePage(page: PageId): ComponentType {
  return function Page() {
    return (
      <PageFrame page={page}>
        <NotYetAvailable />
      </PageFrame>
    );
  };
}

function DashboardPage() {
  return (
    <PageFrame page="dashboard" actions={<AutomationIndicator />}>
      <NotYetAvailable />
    </PageFrame>
  );
}

function SettingsPage() {
  return (
    <PageFrame page="settings">
      <div className="space-y-4">
        <AppearanceSection />
        <NotYetAvailable />
      </div>
    </PageFrame>
  );
}

export const PAGE_COMPONENTS: Record<PageId, ComponentType> = {
  home: simplePage('home'),
  dashboard: DashboardPage,
  project: simplePage('project'),
  audit: simplePage('audit'),
  source: simplePage('source'),
  automation: simplePage('automation'),
  'content-factory': simplePage('content-factory'),
  settings: SettingsPage,
};
