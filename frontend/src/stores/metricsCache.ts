import { create } from 'zustand';
import type { ProjectMetrics } from '../api/types';

interface CachedMetrics {
  metrics: ProjectMetrics;
  fetchedAt: number;
}

interface MetricsCacheState {
  byProject: Record<string, CachedMetrics>;
  put: (projectId: string, metrics: ProjectMetrics) => void;
}

/** Dashboard metrics per project, kept for this run so a page switch shows them at once. */
export const useMetricsCache = create<MetricsCacheState>((set) => ({
  byProject: {},
  put: (projectId, metrics) =>
    set((s) => ({ byProject: { ...s.byProject, [projectId]: { metrics, fetchedAt: Date.now() } } })),
}));
