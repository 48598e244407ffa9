import { useEffect, useState } from 'react';
import { api } from './api/general';
import { EulaDialog } from './components/Agreement';
import { AutomationDialog } from './components/Automation';
import { GlobalMessage } from './components/MessageDialog';
import { PlatformGuideHost } from './components/PlatformGuideHost';
import { ProbeIndicator, ProbeProgressDialog } from './components/ProbeProgress';
import { Sidebar } from './components/Sidebar';
import { UpdateNotice } from './components/UpdateNotice';
import { PAGES, type PageId } from './lib/pages';
import { startUpdateCheck } from './live/updateCheck';
import { PAGE_COMPONENTS } from './pages';
import { usePageRequest } from './stores/pageRequest';
import { useProjects } from './stores/project';
import { startTheme } from './stores/theme';

async function readVersion(): Promise<string> {
  try {
    return await api.appVersion();
  } catch {
    return (await api.getDiagInfo()).version;
  }
}

export function App() {
  const [page, setPage] = useState<PageId>('home');
  const [version, setVersion] = useState('');
  const [eulaNeeded, setEulaNeeded] = useState(false);
  const activeId = useProjects((s) => s.activeId);
  const pendingPage = usePageRequest((s) => s.pendingPage);

  // Start-up order: theme, projects, version, agreement, update check.
  useEffect(() => {
    const stopTheme = startTheme();
    void useProjects.getState().load();
    readVersion().then(setVersion, () => undefined);
    api.getEulaAccepted().then(
      (at) => setEulaNeeded(at === null || at === undefined),
      () => setEulaNeeded(false),
    );
    const stopUpdates = startUpdateCheck();
    return () => {
      stopTheme();
      stopUpdates();
    };
  }, []);

  useEffect(() => {
    const next = usePageRequest.getState().takePendingPage();
    if (next) setPage(next);
  }, [pendingPage]);

  const Page = PAGE_COMPONENTS[page];
  const key = PAGES[page].recreate ? `${page}:${activeId}` : page;

  return (
    <div className="flex h-full">
      <Sidebar page={page} onOpen={setPage} version={version} />
      <main className="min-w-0 flex-1 overflow-y-auto">
        <UpdateNotice />
        <Page key={key} />
      </main>
      <ProbeProgressDialog />
      <ProbeIndicator />
      <AutomationDialog />
      <PlatformGuideHost />
      <GlobalMessage />
      {eulaNeeded && <EulaDialog onDone={() => setEulaNeeded(false)} />}
    </div>
  );
}
