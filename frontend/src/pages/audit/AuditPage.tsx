import { TabBar } from '../../components/TabBar';
import { useHashTab } from '../../hooks/useHashTab';
import { useProjects } from '../../stores/project';
import { PageFrame } from '../PageFrame';
import { ContentReviewTab } from './ContentReviewTab';
import { GeoFilesTab } from './GeoFilesTab';
import { SiteAuditTab } from './SiteAuditTab';

type AuditTab = 'audit' | 'geo' | 'review';

const TABS: { id: AuditTab; label: string }[] = [
  { id: 'audit', label: '官网体检' },
  { id: 'geo', label: 'GEO 物料' },
  { id: 'review', label: '内容优化' },
];

function NoProject() {
  return <p className="rounded-xl border border-dashed border-border-strong px-6 py-12 text-center text-sm text-muted-foreground">请先选择项目</p>;
}

export function AuditPage() {
  const projectId = useProjects((s) => s.activeId);
  const [tab, setTab] = useHashTab(TABS);
  return (
    <PageFrame page="audit" title="GEO 优化" subtitle="体检官网对 AI 的友好度；生成 llms.txt / FAQ 等物料；内容发布前优化。">
      <TabBar tabs={TABS} tab={tab} onChange={setTab} />
      {tab === 'audit' && <SiteAuditTab projectId={projectId} />}
      {tab === 'geo' && (projectId ? <GeoFilesTab projectId={projectId} /> : <NoProject />)}
      {tab === 'review' && (projectId ? <ContentReviewTab /> : <NoProject />)}
    </PageFrame>
  );
}
