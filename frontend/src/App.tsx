import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { api } from './api/general';
import { EulaDialog } from './components/Agreement';
import { ErrorBoundary } from './components/ErrorBoundary';
import { AutomationDialog } from './components/Automation';
import { GlobalMessage } from './components/MessageDialog';
import { PathPromptHost } from './components/PathPromptHost';
import { PlatformGuideHost } from './components/PlatformGuideHost';
import { ProbeIndicator, ProbeProgressDialog } from './components/ProbeProgress';
import { Sidebar } from './components/Sidebar';
import { TokenScreen } from './components/TokenScreen';
import { UpdateNotice } from './components/UpdateNotice';
import { bridgeAccess, onAccessChange } from './lib/bridge';
import { PAGES, pageFromHash, pageHash, type PageId } from './lib/pages';
import { followRunningRound } from './live/runningRounds';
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
  const access = useSyncExternalStore(onAccessChange, bridgeAccess);
  // The page lives in the address hash, so reload stays on it and Back returns to the page before.
  const [page, setPage] = useState<PageId>(() => pageFromHash(window.location.hash) ?? 'home');
  const openPage = useCallback((next: PageId) => {
    setPage(next);
    if (pageFromHash(window.location.hash) !== next) window.history.pushState(null, '', pageHash(next));
  }, []);
  useEffect(() => {
    if (pageFromHash(window.location.hash) === null) window.history.replaceState(window.history.state, '', pageHash(page));
    const follow = () => {
      const named = pageFromHash(window.location.hash);
      if (named) setPage(named);
    };
    window.addEventListener('popstate', follow);
    window.addEventListener('hashchange', follow);
    return () => {
      window.removeEventListener('popstate', follow);
      window.removeEventListener('hashchange', follow);
    };
    // Only the first page is written without a history entry; later ones go through openPage.
  }, []);
  const [version, setVersion] = useState('');
  const [eulaNeeded, setEulaNeeded] = useState(false);
  const activeId = useProjects((s) => s.activeId);
  const pendingPage = usePageRequest((s) => s.pendingPage);

  // Start-up order: theme, projects, version, agreement, update check.
  useEffect(() => {
    if (bridgeAccess() !== 'ok') return;
    const stopTheme = startTheme();
    // A round still running in the program (this page before a reload, another tab) is followed again.
    void useProjects
      .getState()
      .load()
      .finally(() => void followRunningRound());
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
    if (next) openPage(next);
  }, [pendingPage, openPage]);

  if (access !== 'ok') return <TokenScreen access={access} />;

  const Page = PAGE_COMPONENTS[page];
  const key = PAGES[page].recreate ? `${page}:${activeId}` : page;

  return (
    <div className="flex h-full">
      <Sidebar page={page} onOpen={openPage} version={version} />
      <main className="min-w-0 flex-1 overflow-y-auto">
        <UpdateNotice />
        <ErrorBoundary key={key} name={`page ${page}`}>
          <Page />
        </ErrorBoundary>
      </main>
      <ProbeProgressDialog />
      <ProbeIndicator />
      <AutomationDialog />
      <PlatformGuideHost />
      <PathPromptHost />
      <GlobalMessage />
      {eulaNeeded && <EulaDialog onDone={() => setEulaNeeded(false)} />}
    </div>
  );
}
