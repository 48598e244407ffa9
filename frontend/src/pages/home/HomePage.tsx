import { RefreshCw } from 'lucide-react';
import { useCallback, useState } from 'react';
import { ReadFailure } from '../../components/ReadFailure';
import { btnSecondary } from '../../components/ui';
import { useRead } from '../../hooks/useRead';
import { homeStage, type HomeStage } from '../../lib/home';
import { useProbe } from '../../stores/probe';
import { PageFrame } from '../PageFrame';
import { loadHome, type HomeData } from './homeData';
import { MultiOverview } from './MultiOverview';
import { NoProvider } from './NoProvider';
import { Onboarding } from './Onboarding';
import { SingleOverview } from './SingleOverview';

export function HomePage() {
  const dataVersion = useProbe((s) => s.dataVersion);
  const home = useRead(loadHome, '', dataVersion);
  const [refreshing, setRefreshing] = useState(false);
  const load = useCallback(async () => {
    setRefreshing(true);
    await home.reload();
    setRefreshing(false);
  }, [home.reload]);
  const busy = refreshing || home.loading;

  return (
    <PageFrame
      page="home"
      subtitle="所有品牌的 AI 可见性一览与探测系统健康状态。"
      actions={
        <button type="button" className={btnSecondary} disabled={busy} onClick={() => void load()}>
          <RefreshCw className={`h-4 w-4 ${busy ? 'animate-spin' : ''}`} />
          刷新
        </button>
      }
    >
      {home.error && <ReadFailure className="mb-4 text-sm" lead="总览加载失败：" error={home.error} onRetry={() => void load()} />}
      {home.data ? (
        <HomeBody data={home.data} reload={load} />
      ) : (
        !home.error && <p className="py-16 text-center text-sm text-muted-foreground">正在加载总览…</p>
      )}
    </PageFrame>
  );
}

function HomeBody({ data, reload }: { data: HomeData; reload: () => Promise<void> }) {
  const projects = data.overview.projects;
  const stage: HomeStage = homeStage(projects, data.configs);
  if (stage === 'onboarding') return <Onboarding data={data} />;
  if (stage === 'no-provider') return <NoProvider data={data} />;
  if (stage === 'single') return <SingleOverview project={projects[0]} />;
  return <MultiOverview data={data} reload={reload} />;
}
