import type { ProjectMetrics } from '../../api/types';
import { BrandPortrait } from './BrandPortrait';
import { CompetitorBoard } from './CompetitorBoard';
import { FactCheck } from './FactCheck';
import { LatestTable } from './LatestTable';
import { QuestionMatrix } from './QuestionMatrix';

interface TabProps {
  projectId: string;
  metrics: ProjectMetrics;
  version: number;
}

/** The tab "竞品与问题": portrait, competitor board, question matrix, fact check and the latest round. */
export function CompetitionTab({ projectId, metrics, version }: TabProps) {
  const samples = metrics.score?.samples ?? 0;
  return (
    <div className="space-y-4">
      <BrandPortrait projectId={projectId} samples={samples} version={version} />
      <CompetitorBoard projectId={projectId} version={version} />
      <QuestionMatrix projectId={projectId} version={version} />
      <FactCheck projectId={projectId} />
      <LatestTable metrics={metrics} />
    </div>
  );
}
