// Shapes of command results that the frame reads. Pages add the shapes they read next to their own code.

export interface ProjectEntry {
  id: string;
  name: string;
  brandName: string;
}

export interface QuestionItem {
  id: string;
  question: string;
  questionType: string;
  enabled: boolean;
  group: string;
}

export interface UpdateConfig {
  auto_check_on_startup: boolean;
  last_check_time: number | null;
  skip_version: string | null;
}

export interface UpdateCheckResult {
  has_update: boolean;
  current_version: string;
  latest_version: string;
  release_notes: string;
  download_url: string;
  file_size: number;
  checksum: string;
  mandatory: boolean;
}

export interface UpdateDownloadProgress {
  downloaded?: number;
  total?: number;
  percentage?: number;
  status?: 'downloading' | 'verifying' | 'completed' | string;
  error?: string | null;
}

export interface DiagInfo {
  version: string;
  dataDir: string;
  logPath: string;
}

export interface ProbeRunLine {
  platform_id: string;
  status: string;
  ok_calls: number;
  failed_calls?: number;
  est_cost: number;
}

export interface ActivityPlatform {
  ok: number;
  failed: number;
  total: number;
  status: string;
  question?: string;
}

export interface AutomationActivity {
  activityId: string;
  taskId: string;
  projectId: string;
  projectName: string;
  kind: 'probe' | 'audit' | 'report' | string;
  phase: string;
  startedAt: number;
  note: string;
  finished: boolean;
  platforms: Record<string, ActivityPlatform>;
}

export interface ProbeProgressEvent {
  taskId?: string;
  platform: string;
  event: 'platform_start' | 'call_done' | 'platform_done' | string;
  totalCalls?: number;
  questions?: number;
  samples?: number;
  isResume?: boolean;
  okCalls?: number;
  failedCalls?: number;
  questionIndex?: number;
  questionTotal?: number;
  sample?: number;
  question?: string;
  lastError?: string;
  status?: string;
}

export interface PlatformCatalogEntry {
  id: string;
  name: string;
  tier: string;
  webVariant: boolean;
  calibrated: boolean;
  mentionAgreementPct: number | null;
  calibreNote: string;
  defaultModel: string;
  baseUrl: string;
}
