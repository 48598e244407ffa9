import { useEffect, useState } from 'react';
import { TabBar } from '../../components/TabBar';
import { useHashTab } from '../../hooks/useHashTab';
import { usePageRequest } from '../../stores/pageRequest';
import { useProjects } from '../../stores/project';
import { PageFrame } from '../PageFrame';
import { CalibrationTab } from './CalibrationTab';
import { RankingTab } from './RankingTab';
import { RegistrationTab } from './RegistrationTab';
import { RegistryTab } from './RegistryTab';
import { TrafficTab } from './TrafficTab';

type Tab = 'registry' | 'topcited' | 'registration' | 'calibration' | 'traffic';

const TABS: { id: Tab; label: string }[] = [
  { id: 'registry', label: '信源明细' },
  { id: 'topcited', label: '引用排行' },
  { id: 'registration', label: '登记与代查' },
  { id: 'calibration', label: '口径校准' },
  { id: 'traffic', label: '流量分析' },
];

const isTab = (t: string | null): t is Tab => TABS.some((x) => x.id === t);

export function SourcesPage() {
  const projectId = useProjects((s) => s.activeId);
  const brandName = useProjects((s) => s.projects.find((p) => p.id === s.activeId)?.brandName ?? '');
  const [tab, setTab] = useHashTab(TABS);
  const [calibrateNow, setCalibrateNow] = useState(false);

  // Another page may have asked for a tab, and for the calibration dialog at once.
  useEffect(() => {
    const requests = usePageRequest.getState();
    const wanted = requests.takeSourceTab();
    const start = requests.takeStartCalibration();
    if (start) {
      setTab('calibration');
      setCalibrateNow(true);
    } else if (isTab(wanted)) setTab(wanted);
  }, [setTab]);

  let body;
  if (tab === 'calibration') {
    body = <CalibrationTab projectId={projectId} openNow={calibrateNow} onOpened={() => setCalibrateNow(false)} />;
  } else if (!projectId) {
    body = (
      <div className="rounded-xl border border-dashed border-border-strong px-6 py-12 text-center text-sm text-muted-foreground">
        请先选择项目
      </div>
    );
  } else if (tab === 'registry') body = <RegistryTab projectId={projectId} brandName={brandName} />;
  else if (tab === 'topcited') body = <RankingTab projectId={projectId} />;
  else if (tab === 'registration') body = <RegistrationTab projectId={projectId} />;
  else body = <TrafficTab projectId={projectId} />;

  return (
    <PageFrame page="source" title="信源与校准" subtitle="AI 引用了哪些内容、被引最多的是哪些文章、口径准不准、你的内容被引用了吗。">
      <TabBar tabs={TABS} tab={tab} onChange={setTab} />
      <div key={projectId ?? ''}>{body}</div>
    </PageFrame>
  );
}
