// Shapes of command results, as the wrappers of src/api type them; the contract test compares them
// with what the program answers.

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

/** A round running in the program, with the events that rebuild its progress. */
export interface LiveProbeRound {
  taskId: string;
  projectId: string;
  kind: 'manual' | 'resume' | string;
  startedAt: number;
  events: ProbeProgressEvent[];
}

/** A report export of this run of the program, named by the page's task id. */
export interface ReportJob {
  taskId: string;
  projectId: string;
  brief: boolean;
  startedAt: number;
  /** 'waiting' while other reports take the program's turns. */
  status: 'waiting' | 'running' | 'done' | 'failed' | string;
  path: string;
  error: string;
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
  // The model of the platform's web-search variant; empty when it has none.
  webVariant: string;
  calibrated: boolean;
  mentionAgreementPct: number | null;
  calibreNote: string;
  defaultModel: string;
  baseUrl: string;
}

export interface ProviderConfig {
  provider: string;
  maskedKey: string;
  hasKey: boolean;
  model: string;
  baseUrl: string;
  paused: boolean;
  /** null never tested, 0 the last test failed, 1 it passed. */
  lastTestOk: number | null;
  /** Present (true) when a key is stored but the master key to read it cannot be loaded. */
  keyUnreadable?: boolean;
}

export interface ConnectionTestResult {
  ok: boolean;
  latencyMs: number;
  message: string;
}

export interface ProbeCostLine {
  platformId: string;
  calls: number;
  estCost: number | null;
  breakdown: string;
}

export interface ProbeCostEstimate {
  lines: ProbeCostLine[];
  total: number | null;
}

export interface HomeProvider {
  provider: string;
  score: number | null;
  mentionRate: number | null;
  samples: number;
}

export interface HomeProject {
  id: string;
  name: string;
  brandName: string;
  score: number | null;
  previousScore: number | null;
  mentionRate: number | null;
  samples: number;
  enabledQuestions: number;
  lastProbeAt: number | null;
  firstProbeAt?: number | null;
  providers: HomeProvider[];
}

export interface HomeOverview {
  projects: HomeProject[];
  totals: { projectCount: number; enabledQuestions: number; pendingAnalysis: number };
}

export interface AutomationBudget {
  budget: number | null;
  spent: number | null;
}

export interface AutomationTaskEntry {
  id: string;
  projectId: string;
  kind: string;
  cron: string;
  enabled: boolean;
  // The list's further facts; the home page reads only the fields above.
  lastRunAt?: number | null;
  lastStatus?: string;
  estPerRun?: number | null;
  runsPerMonth?: number;
  url?: string | null;
}

/** A task made from one sentence; `replaced` is the schedule the project's task of that kind had before. */
export interface NlCreatedTask {
  id: string;
  kind: string;
  cron: string;
  runsPerMonth: number;
  label: string;
  replaced: { cron: string; enabled: boolean } | null;
}

/** A spreadsheet import: the rows left out are named with the spreadsheet's row numbers (the first 50 of `skippedCount`). */
export interface ExcelImportResult {
  imported: number;
  skipped: { row: number; reason: string }[];
  skippedCount: number;
}

export interface AutomationCalendar {
  days: number;
  items: { id: string; projectId: string; kind: string; cron: string; fires: number[] }[];
}

/** The figures of one platform (or one platform and question type, or one day). */
export interface StatsRow {
  provider: string;
  questionType?: string;
  date?: string;
  mentionRate: number | null;
  avgRank: number | null;
  sentiment: number | null;
  firstRate: number | null;
  top3Rate: number | null;
  positiveRate: number | null;
  samples: number;
  score?: number | null;
}

export interface ScoreSummary {
  overall: number | null;
  samples: number;
  byProvider: StatsRow[];
}

export interface ProjectMetrics {
  score: ScoreSummary;
  previousScore: ScoreSummary | null;
  latest: StatsRow[];
  byType: StatsRow[];
  previousByType: StatsRow[];
  byDay: StatsRow[];
  sentimentDist: {
    positive?: number;
    neutral?: number;
    negative?: number;
    perProvider?: { provider: string; positive: number; neutral: number; negative: number }[];
  };
  sentimentAspects: Record<string, string>[];
  // Cited domains per platform, most cited first.
  domains: { provider: string; domain: string; count: number }[];
  stability?: unknown[];
  calibre?: unknown[];
  calibrations?: CalibrationRun[];
  firstProbeAt: number | null;
}

export interface CardAnalysis {
  text: string;
  source: 'llm' | 'rule' | string;
  provider?: string;
  generatedAt?: number;
  cached?: boolean;
}

export interface ProjectDetail {
  id: string;
  name: string;
  brandName: string;
  aliases: string[];
  competitors: string[];
  website: string;
  description: string;
}

export interface QuestionGenResult {
  provider: string;
  providerName: string;
  model: string;
  questions: { question: string; type: string }[];
  counts: Record<string, number>;
  warnings: string[];
}

export interface SiteVerification {
  domain: string;
  verified: boolean;
  verifiedAt?: number | null;
  fileName?: string;
  filePath?: string | null;
}

export interface KnowledgeEntry {
  id: string;
  category: string;
  title: string;
  content: string;
  sortOrder: number;
}

export interface KnowledgeGenResult {
  entries: { category: string; title: string; content: string }[];
  warnings: string[];
  siteReachable: boolean;
  provider: string;
  providerName: string;
  model: string;
}

export interface SmtpSettings {
  host: string;
  port: number;
  user: string;
  hasPass: boolean;
  reportTo: string;
}

export interface AppPrefs {
  close_to_tray: boolean;
  notifications_enabled: boolean;
}

export interface OpenapiHost {
  id: string;
  name: string;
  nested: boolean;
  configPath: string | null;
  detected: boolean;
  installed: boolean;
}

export interface OpenapiStatus {
  available: boolean;
  binDir: string | null;
  cvMcpPath: string | null;
  cvPath: string | null;
  writeEnabled: boolean;
  hosts: OpenapiHost[];
  contractVersion: string;
}

export interface OpenapiWriteSwitch {
  enabled: boolean;
  monthBudgetYuan: number | null;
  monthSpentYuan: number | null;
}

/** One manual calibration check of a platform (list_calibration, and the metrics' latest five). */
export interface CalibrationRun {
  id: string;
  provider: string;
  questionCount: number;
  agreeCount: number;
  agreementPct: number | null;
  createdAt: number;
}

export interface SourceAnalysis {
  text: string;
  source: 'llm' | 'rule' | string;
  provider?: string;
  generatedAt?: number;
  cached?: boolean;
}

export interface DiagnosisRecord {
  text: string;
  source: 'llm' | 'rule' | string;
  provider?: string;
  generatedAt: number;
  samples: number;
}

export interface VariantPreparation {
  original: string;
  variants: string[];
  platforms: string[];
  totalQuestions: number;
  estCost: number;
}

export interface VariantReport {
  results: { platform: string; agreed: boolean; details: { question: string; mentioned: boolean }[] }[];
  agreementPct: number;
  agreedCount: number;
  totalPlatforms: number;
  totalQuestions: number;
  cost: number;
}

export interface PortraitQuote {
  quote?: string;
  platform?: string;
}

export interface BrandInsights {
  insights: {
    tags?: (PortraitQuote & { dimension?: string; verdict?: string })[];
    comparisons?: PortraitQuote[];
    misconceptions?: (PortraitQuote & { claim?: string })[];
  };
  provider?: string;
  trend: {
    changes: { dimension: string; from: string; to: string; direction: string }[];
    misconceptionsDelta: number;
    hasPrevious: boolean;
  } | null;
  generatedAt: number;
  samples: number;
}

export interface CompetitorStats {
  configured: boolean;
  samples?: number;
  brandMentions?: number;
  brandMentionRate?: number | null;
  competitors?: { name: string; mentionRate: number | null; mentions: number; hijacks: number }[];
  sov?: number | null;
  winRate?: number | null;
  wins?: number;
  losses?: number;
  hijacks?: number;
  hijackedQuestions?: { questionId: string; question: string; hijacks: number; platforms: Record<string, number> }[];
}

export interface MatrixCell {
  samples: number;
  mentioned: number;
  rate: number | null;
  avgRank?: number | null;
}

export interface QuestionMatrix {
  providers: string[];
  rows: { questionId: string; question: string; cells: Record<string, MatrixCell>; total: MatrixCell }[];
}

export interface FactCheckPlan {
  questions: string[];
  estCost: number;
  platforms: string[];
}

export interface FactCheckResult {
  discrepancies: { platform?: string; question?: string; claim?: string; evidence?: string; correction?: string }[];
  correctCount: number;
  totalAnswers: number;
  cost: number;
}

export interface DomainStat {
  domain: string;
  citations: number;
  share: number;
  providers: string[];
}

export interface SourceMap {
  empty: boolean;
  totalCitations?: number;
  groups?: { category: string; total: number; domainCount: number; domains: { domain: string; count: number; share: number; providers: string[] }[] }[];
  ownSite?: { domain: string; stat: DomainStat } | null;
  competitorSites?: { name: string; stat: DomainStat }[];
  topDomains?: { rank: number; domain: string; count: number; share: number; providers: string[]; owner: string; ownerName: string | null }[];
  providerCount?: number;
  providerMatrix?: { provider: string; total: number; categories: { category: string; count: number; domainCount: number; domains: { domain: string; count: number }[] }[] }[];
  trend?: { week: string; own: number; comps: Record<string, number> }[];
}

export interface TopCitedUrls {
  items: { url: string; host: string; count: number }[];
  uniqueUrls: number;
  totalRefs: number;
  citedTotal: number;
}

export interface ManualOverride {
  brand_mentioned?: boolean;
  mention_rank?: number | null;
  note?: string;
  sentiment?: string;
}

/** One answer of get_question_detail with its verdict (empty sentiment and null details before analysis). */
export interface DetailRow {
  snapshotId: string;
  provider: string;
  question: string;
  sample: number;
  content: string;
  createdAt: number;
  citations: unknown;
  group: string;
  sentiment: string;
  mentioned: boolean;
  rank: number | null;
  details: { evidence?: string; competitors?: string[]; method?: string } | null;
  manualOverride: ManualOverride | null;
}


/** The resume offer of a project's last round: its runs with gaps on platforms that have a key. */
export interface ResumableRound {
  anchorAt: number;
  runs: { runId: string; provider: string; captured: number; expected: number; missing: number; createdAt: number }[];
  missingTotal: number;
  estCost: number | null;
}

/** Questions drawn for a manual calibration check. */
export interface CalibrationQuestions {
  questions: { id: string; question: string }[];
}

/** One execution of an automation task, newest first; `detail` is the task kind's own record. */
export interface AutomationRun {
  id: string;
  status: string;
  summary: string;
  detail: unknown;
  cost: number | null;
  startedAt: number;
  finishedAt: number | null;
}

// ---- site audit ----

export interface AuditListItem {
  id: string;
  url: string;
  isCompetitor: boolean;
  score: number | null;
  hasAi: boolean;
  createdAt: number;
}

export type CheckStatus = 'pass' | 'warn' | 'fail';

export interface AuditCheck {
  id: string;
  group: string;
  title: string;
  status: CheckStatus | string;
  detail: string;
  fix: string;
  weight: number;
}

export interface AuditGroup {
  key: string;
  label: string;
  score: number;
  weight: number;
}

export interface PolicyItem {
  id: string;
  priority: string;
  category: string;
  title: string;
  detail: string;
  advice: string;
  related_check: string | null;
}

/** What the site's robots.txt says to one known AI crawler. */
export interface BotVerdict {
  ua: string;
  vendor: string;
  tier: string;
  verdict: string;
  affects: string;
}

export interface AuditPolicy {
  engine?: string;
  items?: PolicyItem[];
  bot_verdicts?: BotVerdict[];
  robots_current?: string | null;
  robots_suggested?: string | null;
  llms_current?: string | null;
  llms_suggested?: string | null;
}

export interface AuditReview {
  score?: number | null;
  strengths?: string[];
  fixes?: string[];
}

export interface AuditDetail {
  id: string;
  url: string;
  isCompetitor: boolean;
  score: number | null;
  groups: AuditGroup[] | null;
  checks: AuditCheck[] | null;
  ai: AuditReview | null;
  policy: AuditPolicy | null;
  createdAt: number;
  /** Only a fresh run says how many pages it read. */
  pages?: number;
}

export interface CompareSide {
  url: string;
  score: number | null;
  groups: AuditGroup[] | null;
  createdAt: number;
}

export interface CompareRow {
  id: string;
  title: string | null;
  group: string | null;
  own: { status: string | null; detail: string | null };
  competitor: { status: string | null; detail: string | null };
}

export interface AuditComparison {
  own: CompareSide;
  competitor: CompareSide;
  checks: CompareRow[];
}

/** A domain's crawl scope; only a verified domain with a stored scope has the paths. */
export interface SiteScope {
  domain: string;
  verified: boolean;
  allowPaths?: string[];
  denyPaths?: string[];
  maxPages?: number;
  maxPagesCap?: number;
}

// ---- sources and traffic ----

export interface RegistryItem {
  url: string;
  domain: string;
  category: string;
  owner: 'own' | 'competitor' | 'third' | string;
  competitorName: string | null;
  count: number;
  providers: string[];
  firstSeen: number;
  lastSeen: number;
  /** "own" for the brand, else a competitor's name. */
  brandHits: Record<string, number>;
}

export interface CitationRegistry {
  empty: boolean;
  totalUrls?: number;
  items: RegistryItem[];
}

/** The parser model's last authority scoring, as it answered; null before the first. */
export interface SourceAuthority {
  scores?: { domain: string; authority: 'high' | 'medium' | 'low' | string; reason?: string }[];
}

/** An article of the user's registered for citation tracking. */
export interface ContentItem {
  id: string;
  url: string;
  title: string | null;
  note: string;
  domain: string;
  citationsMatched: number;
  lastStatus: string;
  lastCheckedAt: number | null;
  addedAt: number;
}

export interface PanelConfig {
  url: string;
  hasKey: boolean;
  insecure: boolean;
}

/** One connection test of the server panel, newest first. */
export interface PanelTestLine {
  time: number;
  target: string;
  ok: boolean;
  message: string;
}

export interface TrafficImport {
  id: string;
  fileName: string;
  fileSize: number;
  parsedLines: number;
  crawlerHits: number;
  referrerHits: number;
  lastTs: number | null;
  createdAt: number;
}

export interface TrafficAnalysis {
  importId: string;
  fileName: string;
  totalLines: number;
  parsedLines: number;
  crawlerHits: number;
  referrerHits: number;
  firstTs: number | null;
  lastTs: number | null;
  createdAt: number;
  bots: { bot: string; cn: string; vendor: string; hits: number }[];
  botDaily: { day: string; bot: string; hits: number }[];
  topBotPaths: { bot: string; cn: string; path: string; hits: number }[];
  referrers: { source: string; hits: number }[];
  refDaily: { day: string; source: string; hits: number }[];
  topLandings: { source: string; path: string; hits: number }[];
  extras: {
    botStatus: Record<string, number>;
    allStatus: Record<string, number>;
    botHours: number[];
    topDirs: { dir: string; hits: number }[];
    allDays: { day: string; hits: number }[];
  } | null;
}
