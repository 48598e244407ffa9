import type { DetailRow, ProjectMetrics, ProviderConfig } from '../api/types';
import { EMPTY_METRICS } from './dashboard';

/** A platform configuration with a key, unpaused and never tested, changed by `over`. */
export const providerConfig = (over: Partial<ProviderConfig> = {}): ProviderConfig => ({
  provider: 'kimi',
  maskedKey: 'sk-a...wxyz',
  hasKey: true,
  model: '',
  baseUrl: '',
  paused: false,
  lastTestOk: null,
  ...over,
});

/** One answer of the probe detail list, unanalysed-looking and neutral, changed by `over`. */
export const detailRow = (over: Partial<DetailRow> = {}): DetailRow => ({
  snapshotId: 's',
  provider: 'kimi',
  question: '问题',
  sample: 1,
  content: '',
  createdAt: 0,
  citations: null,
  group: 'general',
  sentiment: 'neutral',
  mentioned: false,
  rank: null,
  details: null,
  manualOverride: null,
  ...over,
});

/** A metrics document of six samples and no rows: enough for a dashboard to draw its cards. */
export const projectMetrics = (over: Partial<ProjectMetrics> = {}): ProjectMetrics => ({
  ...EMPTY_METRICS,
  score: { overall: 50, samples: 6, byProvider: [] },
  ...over,
});
