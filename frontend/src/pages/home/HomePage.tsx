import { RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { btnSecondary } from '../../components/ui';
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
  const [data, setData] = useState<HomeData | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);

  const load = useCallback(async () => {
    const mine = ++seq.current;
    setLoading(true);
    const next = await loadHome();
    if (mine !== seq.current) return;
    setData(next);
    setLoading(false);
  }, []);

  useEffect(() => {
    void load();
  }, [load, dataVersion]);

  return (
    <PageFrame
      page="home"
      subtitle="所有品牌的 AI 可见性一览与探测系统健康状态。"
      actions={
        <button type="button" className={btnSecondary} disabled={loading} onClick={() => void load()}>
          <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} />
          刷新
        </button>
      }
    >
      {data ? <HomeBody data={data} reload={load} /> : <p className="py-16 text-center text-sm text-muted-foreground">正在加载总览…</p>}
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
