import { AlertTriangle } from 'lucide-react';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary } from '../../components/ui';
import type { HomeData } from './homeData';
import { ProjectGrid } from './ProjectCard';
import { useNavigate } from './useNavigate';

/** Projects exist but no platform can probe: the way to the settings, and the compact cards. */
export function NoProvider({ data }: { data: HomeData }) {
  const go = useNavigate();
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-warning/40 bg-warning/10 p-4 text-sm">
        <span className="flex items-start gap-2">
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0 text-warning" />
          还没有配置任何 AI 平台（或已有 key 全部失效），探测无法进行。至少配置一家平台的 API key 才能开始监测。
        </span>
        <button type="button" className={btnPrimary} onClick={() => go('settings')}>
          去设置
        </button>
      </div>
      <SectionCard title="项目" subtitle={`${data.overview.projects.length} 个`}>
        <ProjectGrid data={data} full={false} />
      </SectionCard>
    </div>
  );
}
