import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import { TabBar } from '../../components/TabBar';
import { useHashParam } from '../../hooks/useHashParam';
import { useHashTab } from '../../hooks/useHashTab';
import { usePendingWatcher } from '../../hooks/usePendingWatcher';
import { ReadFailure } from '../../components/ReadFailure';
import { errorText } from '../../lib/bridge';
import { EMPTY_METRICS } from '../../lib/dashboard';
import { successText } from '../../lib/message';
import { showMessage } from '../../stores/message';
import { useMetricsCache } from '../../stores/metricsCache';
import { useProbe } from '../../stores/probe';
import { useProjects } from '../../stores/project';
import { PageFrame } from '../PageFrame';
import { CalibreTab } from './CalibreTab';
import { CompetitionTab } from './CompetitionTab';
import { DetailView } from './DetailView';
import { DashboardActions } from './DashboardActions';
import { ExportProgress, ReportOutcomes } from './ExportProgress';
import { NegativeAlert } from './NegativeAlert';
import { Overview } from './Overview';
import { useReportExport } from './useReportExport';

type Tab = 'overview' | 'competition' | 'calibre';

const TABS: { id: Tab; label: string }[] = [
  { id: 'overview', label: '总览' },
  { id: 'competition', label: '竞品与问题' },
  { id: 'calibre', label: '口径与信源' },
];

export function DashboardPage() {
  const projectId = useProjects((s) => s.activeId);
  const projectName = useProjects((s) => s.projects.find((p) => p.id === s.activeId)?.name ?? '');
  const metrics = useMetricsCache((s) => (projectId ? s.byProject[projectId]?.metrics : undefined));
  const putMetrics = useMetricsCache((s) => s.put);
  const dataVersion = useProbe((s) => s.dataVersion);
  const [refreshing, setRefreshing] = useState(true);
  // The last read's failure; the metrics shown (if any) stay those of the last read that worked.
  const [readError, setReadError] = useState({ projectId: '', text: '' });
  // The tab and an open detail view live in the address, so Back closes the detail view before it
  // leaves the page.
  const [tab, setTab] = useHashTab(TABS);
  const [detailParam, setDetailParam] = useHashParam('detail');
  const detail = detailParam === 'page';
  // The side panel from the negative banner opens on negative answers.
  const panel = detailParam === 'panel';
  const exports = useReportExport(projectId);
  const failure = readError.projectId === projectId ? readError.text : '';

  const fetchMetrics = useCallback(async (): Promise<boolean> => {
    if (!projectId) return false;
    setRefreshing(true);
    try {
      putMetrics(projectId, await api.getMetrics(projectId));
      setReadError({ projectId, text: '' });
      return true;
    } catch (e) {
      setReadError({ projectId, text: errorText(e) });
      return false;
    } finally {
      setRefreshing(false);
    }
  }, [projectId, putMetrics]);

  useEffect(() => {
    void fetchMetrics();
  }, [fetchMetrics]);

  // New data parsed elsewhere (probe, analysis queue, automation): fetch again and say so, unless the
  // progress dialog is open and says it already.
  const seenVersion = useRef(dataVersion);
  useEffect(() => {
    if (seenVersion.current === dataVersion) return;
    seenVersion.current = dataVersion;
    void fetchMetrics().then((ok) => ok && !useProbe.getState().modalOpen && showMessage(successText('探测新数据已解析入看板')));
  }, [dataVersion, fetchMetrics]);

  const closeDetail = useCallback(() => setDetailParam('', 'back'), [setDetailParam]);
  const closePanel = closeDetail;

  const pending = usePendingWatcher(() => {
    void fetchMetrics().then((ok) => ok && showMessage(successText('后台补析完成，看板已刷新')));
  });

  return (
    <PageFrame
      page="dashboard"
      title="可见性看板"
      subtitle="核心指标 = 提及率 / 首提率 / Top3 占位 / 名次 / 情绪（引用信源为 API 口径参考）"
      actions={
        <DashboardActions
          projectId={projectId}
          projectName={projectName}
          pending={pending}
          detail={detail}
          onToggleDetail={() => (detail ? closeDetail() : setDetailParam('page', 'push'))}
          exports={exports}
        />
      }
    >
      <ExportProgress exporting={exports.exporting} waiting={exports.waiting} />
      <ReportOutcomes exports={exports} />
      {detail && projectId ? (
        <DetailView projectId={projectId} version={dataVersion} mode="page" onClose={closeDetail} />
      ) : (
        <>
          {refreshing && metrics && (
            <p className="mb-3 text-xs text-muted-foreground">正在计算最新指标（数据都在，几秒后自动更新）…</p>
          )}
          {failure && !refreshing && (
            <ReadFailure className="mb-3 text-sm" lead="指标读取失败：" error={failure} onRetry={() => void fetchMetrics()} />
          )}
          <NegativeAlert negative={metrics?.sentimentDist?.negative ?? 0} onDetail={() => setDetailParam('panel', 'push')} />
          <TabBar tabs={TABS} tab={tab} onChange={setTab} />
          {!metrics && refreshing ? (
            <div className="flex justify-center py-16">
              <Loader2 className="h-5 w-5 animate-spin text-muted-foreground" />
            </div>
          ) : !metrics && failure ? null : tab === 'competition' ? (
            <CompetitionTab projectId={projectId} metrics={metrics ?? EMPTY_METRICS} version={dataVersion} />
          ) : tab === 'calibre' ? (
            <CalibreTab projectId={projectId} metrics={metrics ?? EMPTY_METRICS} version={dataVersion} />
          ) : (
            <Overview projectId={projectId} metrics={metrics ?? EMPTY_METRICS} version={dataVersion} />
          )}
        </>
      )}
      {panel && !detail && projectId && (
        <DetailView
          projectId={projectId}
          version={dataVersion}
          mode="panel"
          initialFilters={{ sentiment: 'negative' }}
          onClose={closePanel}
        />
      )}
    </PageFrame>
  );
}
