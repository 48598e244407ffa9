// The general API: every backend command except the content factory's, with its camelCase argument keys.
// Pages call the backend only through this object and `cfApi`.
import { invoke, isBrowserTab } from '../lib/bridge';
import { usePathPrompt } from '../stores/pathPrompt';
import type {
  AppPrefs,
  ExcelImportResult,
  NlCreatedTask,
  AutomationBudget,
  AutomationCalendar,
  AutomationTaskEntry,
  CardAnalysis,
  ConnectionTestResult,
  DiagInfo,
  HomeOverview,
  KnowledgeEntry,
  KnowledgeGenResult,
  OpenapiStatus,
  OpenapiWriteSwitch,
  ProbeCostEstimate,
  ProjectDetail,
  ProjectMetrics,
  ProviderConfig,
  QuestionGenResult,
  SiteVerification,
  SmtpSettings,
  PlatformCatalogEntry,
  ProbeRunLine,
  LiveProbeRound,
  ReportJob,
  ProjectEntry,
  QuestionItem,
  AutomationActivity,
  UpdateCheckResult,
  UpdateConfig,
  BrandInsights,
  CalibrationRun,
  CompetitorStats,
  DetailRow,
  DiagnosisRecord,
  FactCheckPlan,
  FactCheckResult,
  QuestionMatrix,
  SourceAnalysis,
  SourceMap,
  TopCitedUrls,
  VariantPreparation,
  VariantReport,
  ResumableRound,
  CalibrationQuestions,
  CitationRegistry,
  SourceAuthority,
  ContentItem,
  AuditComparison,
  AuditDetail,
  SiteScope,
  AuditListItem,
  AutomationRun,
  PanelConfig,
  PanelTestLine,
  TrafficAnalysis,
  TrafficImport,
} from './types';

type Opt<T> = T | null | undefined;

export interface FileDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

function askPath(kind: 'open' | 'save', options: FileDialogOptions): Promise<string | null> {
  return usePathPrompt.getState().ask({
    kind,
    title: options.title ?? (kind === 'open' ? '打开文件' : '保存文件'),
    defaultPath: options.defaultPath ?? '',
    filters: (options.filters ?? []).map((f) => `${f.name}：${f.extensions.map((e) => `*.${e}`).join(' ')}`),
    accept: (options.filters ?? []).flatMap((f) => f.extensions.map((e) => `.${e}`)).join(','),
  });
}

export const api = {
  // Shell
  ping: () => invoke<string>('ping'),
  getDiagInfo: () => invoke<DiagInfo>('get_diag_info'),
  reportsFolder: () => invoke<string>('reports_folder'),
  aiGenerateCancel: (taskId: string) => invoke('ai_generate_cancel', { taskId }),

  // Shell facilities: application identity and the opener.
  appVersion: () => invoke<string>('plugin:app|version'),
  openUrl: (url: string) => invoke('plugin:opener|open_url', { url }),
  revealItemInDir: (path: string) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  // A browser tab has no dialogs: it asks for a path instead.
  openFileDialog: (options: FileDialogOptions) =>
    isBrowserTab()
      ? askPath('open', options)
      : invoke<string | string[] | null>('plugin:dialog|open', { options: { multiple: false, directory: false, ...options } }),
  saveFileDialog: (options: FileDialogOptions) =>
    isBrowserTab() ? askPath('save', options) : invoke<string | null>('plugin:dialog|save', { options }),
  autostartIsEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  autostartEnable: () => invoke('plugin:autostart|enable'),
  autostartDisable: () => invoke('plugin:autostart|disable'),

  // Projects, question pool and settings
  listProjects: () => invoke<ProjectEntry[]>('list_projects'),
  getProject: (projectId: string) => invoke<ProjectDetail>('get_project', { projectId }),
  createProject: (name: string, brandName: string) => invoke<string>('create_project', { name, brandName }),
  updateProject: (p: { projectId: string } & Omit<ProjectDetail, 'id'>) => invoke('update_project', p),
  deleteProject: (projectId: string) => invoke('delete_project', { projectId }),
  listQuestions: (projectId: string) => invoke<QuestionItem[]>('list_questions', { projectId }),
  addQuestion: (projectId: string, question: string, questionType?: Opt<string>, group?: Opt<string>) =>
    invoke('add_question', { projectId, question, questionType, group }),
  renameQuestion: (id: string, question: string) => invoke('rename_question', { id, question }),
  setQuestionType: (id: string, questionType: string) => invoke('set_question_type', { id, questionType }),
  setQuestionGroup: (id: string, group: string) => invoke('set_question_group', { id, group }),
  setQuestionEnabled: (id: string, enabled: boolean) => invoke('set_question_enabled', { id, enabled }),
  deleteQuestion: (id: string) => invoke('delete_question', { id }),
  clearQuestions: (projectId: string) => invoke<number>('clear_questions', { projectId }),
  listQuestionGroups: (projectId: string) => invoke<string[]>('list_question_groups', { projectId }),
  addQuestionGroup: (projectId: string, name: string) => invoke<boolean>('add_question_group', { projectId, name }),
  setQuestionGroupEnabled: (projectId: string, group: Opt<string>, enabled: boolean) =>
    invoke<number>('set_question_group_enabled', { projectId, group, enabled }),
  aiGenerateQuestions: (a: {
    projectId: string;
    avoid?: Opt<string[]>;
    spec?: Opt<{ type: string; count: number }[]>;
    group?: Opt<string>;
    taskId: string;
  }) => invoke<QuestionGenResult>('ai_generate_questions', a),
  importQuestions: (projectId: string, text: string, questionType?: Opt<string>, group?: Opt<string>) =>
    invoke<number>('import_questions', { projectId, text, questionType, group }),
  importQuestionsExcel: (projectId: string, filePath: string) =>
    invoke<ExcelImportResult>('import_questions_excel', { projectId, filePath }),
  generateQuestionTemplate: (savePath?: Opt<string>) => invoke<string>('generate_question_template', { savePath }),
  setParserSetting: (provider: string) => invoke('set_parser_setting', { provider }),
  getParserSetting: () => invoke<string>('get_parser_setting'),
  setWebhookSettings: (url: string, enabled: boolean) => invoke('set_webhook_settings', { url, enabled }),
  getWebhookSettings: () => invoke<{ url: string; enabled: boolean }>('get_webhook_settings'),
  testWebhook: () => invoke('test_webhook'),
  setSmtpSettings: (s: { host: string; port: number; user: string; pass: string; reportTo: string }) =>
    invoke('set_smtp_settings', s),
  getSmtpSettings: () => invoke<SmtpSettings>('get_smtp_settings'),
  setWhiteLabelSettings: (name: string, footer: string) => invoke('set_white_label_settings', { name, footer }),
  getWhiteLabelSettings: () => invoke<{ name: string; footer: string }>('get_white_label_settings'),
  acceptEula: () => invoke('accept_eula'),
  getEulaAccepted: () => invoke<number | null>('get_eula_accepted'),
  setAppPref: (key: string, value: boolean) => invoke('set_app_pref', { key, value }),
  getAppPrefs: () => invoke<AppPrefs>('get_app_prefs'),
  setManualOverride: (o: {
    snapshotId: string;
    mentioned: boolean;
    rank?: Opt<number>;
    sentiment: string;
    note: string;
  }) => invoke('set_manual_override', o),
  countPendingAnalysis: () => invoke<number>('count_pending_analysis'),
  analyzePending: (batchLimit?: Opt<number>) => invoke<number>('analyze_pending', { batchLimit }),

  // Probing
  getPlatformCatalog: () => invoke<PlatformCatalogEntry[]>('get_platform_catalog'),
  estimateProbeCost: (platformIds: string[], questionCount: number, sampleCount: number) =>
    invoke<ProbeCostEstimate>('estimate_probe_cost', { platformIds, questionCount, sampleCount }),
  getProviderConfigs: () => invoke<ProviderConfig[]>('get_provider_configs'),
  setProviderKey: (provider: string, apiKey: string, model: string, baseUrl: string) =>
    invoke('set_provider_key', { provider, apiKey, model, baseUrl }),
  setProviderPaused: (provider: string, paused: boolean) => invoke('set_provider_paused', { provider, paused }),
  clearProviderConfig: (provider: string) => invoke('clear_provider_config', { provider }),
  testProviderConnection: (provider: string, apiKey: Opt<string>, model: string, baseUrl?: Opt<string>) =>
    invoke<ConnectionTestResult>('test_provider_connection', { provider, apiKey, model, baseUrl }),
  discoverModels: (provider: string, apiKey?: Opt<string>, baseUrl?: Opt<string>) =>
    invoke<string[]>('discover_models', { provider, apiKey, baseUrl }),
  startProbeRun: (a: {
    projectId: string;
    platformIds: string[];
    questions: string[];
    sampleCount?: Opt<number>;
    taskId: string;
  }) => invoke<ProbeRunLine[]>('start_probe_run', a),
  cancelProbeRun: (taskId: string) => invoke('cancel_probe_run', { taskId }),
  getResumableRound: (projectId: string) => invoke<ResumableRound | null>('get_resumable_round', { projectId }),
  resumeProbeRound: (projectId: string, taskId: string) =>
    invoke<ProbeRunLine[]>('resume_probe_round', { projectId, taskId }),
  prepareVariantProbe: (projectId: string, question: string, variantCount?: Opt<number>) =>
    invoke<VariantPreparation>('prepare_variant_probe', { projectId, question, variantCount }),
  runVariantProbe: (projectId: string, question: string, variants: string[]) =>
    invoke<VariantReport>('run_variant_probe', { projectId, question, variants }),

  // Answer analysis and diagnosis
  analyzeMetricCard: (projectId: string, metricKey: string, metricLabel: string, dataJson: string, refresh?: Opt<boolean>) =>
    invoke<CardAnalysis>('analyze_metric_card', { projectId, metricKey, metricLabel, dataJson, refresh }),
  analyzeSourceData: (projectId: string, kind: string, refresh?: Opt<boolean>) =>
    invoke<SourceAnalysis>('analyze_source_data', { projectId, kind, refresh }),
  generateDiagnosis: (projectId: string) => invoke<DiagnosisRecord>('generate_diagnosis', { projectId }),
  getDiagnosis: (projectId: string) => invoke<DiagnosisRecord | null>('get_diagnosis', { projectId }),
  getCalibrationQuestions: (projectId: string, count?: Opt<number>) =>
    invoke<CalibrationQuestions>('get_calibration_questions', { projectId, count }),
  listCalibration: (projectId: string) => invoke<CalibrationRun[]>('list_calibration', { projectId }),
  submitCalibration: (projectId: string, provider: string, entries: unknown) =>
    invoke('submit_calibration', { projectId, provider, entries }),

  // Metrics, overview and insights
  exportCsv: (projectId: string) => invoke<string>('export_csv', { projectId }),
  exportDetailCsv: (f: {
    projectId: string;
    provider?: Opt<string>;
    sentiment?: Opt<string>;
    mentioned?: Opt<string>;
    query?: Opt<string>;
    group?: Opt<string>;
    sinceTs?: Opt<number>;
  }) => invoke<string>('export_detail_csv', f),
  getBrandInsights: (projectId: string, force?: Opt<boolean>) => invoke<BrandInsights>('get_brand_insights', { projectId, force }),
  getCompetitorStats: (projectId: string) => invoke<CompetitorStats>('get_competitor_stats', { projectId }),
  getHomeOverview: () => invoke<HomeOverview>('get_home_overview'),
  getMetrics: (projectId: string) => invoke<ProjectMetrics>('get_metrics', { projectId }),
  getQuestionDetail: (projectId: string, limit: number, offset?: Opt<number>) =>
    invoke<DetailRow[]>('get_question_detail', { projectId, limit, offset }),
  getQuestionMatrix: (projectId: string) => invoke<QuestionMatrix>('get_question_matrix', { projectId }),
  topCitedUrls: (projectId: string, limit?: Opt<number>, host?: Opt<string>, provider?: Opt<string>) =>
    invoke<TopCitedUrls>('top_cited_urls', { projectId, limit, host, provider }),

  // Source map and content tracking
  addContentItem: (projectId: string, url: string, title: Opt<string>, note: string) =>
    invoke('add_content_item', { projectId, url, title, note }),
  discoverBrandSources: (projectId: string) => invoke('discover_brand_sources', { projectId }),
  getCitationRegistry: (projectId: string, sinceTs?: Opt<number>) =>
    invoke<CitationRegistry>('get_citation_registry', { projectId, sinceTs }),
  getCompetitorSites: (projectId: string) => invoke<Record<string, string>>('get_competitor_sites', { projectId }),
  getSourceAuthority: (projectId: string) => invoke<SourceAuthority | null>('get_source_authority', { projectId }),
  getSourceMap: (projectId: string) => invoke<SourceMap>('get_source_map', { projectId }),
  listContentItems: (projectId: string) => invoke<ContentItem[]>('list_content_items', { projectId }),
  removeContentItem: (itemId: string) => invoke('remove_content_item', { itemId }),
  reviewContent: (text: string) => invoke('review_content', { text }),
  rewriteContent: (text: string, fixes: string[]) => invoke('rewrite_content', { text, fixes }),
  scoreSourceAuthority: (projectId: string) => invoke<SourceAuthority>('score_source_authority', { projectId }),
  setCompetitorSites: (projectId: string, sites: Record<string, string>) => invoke('set_competitor_sites', { projectId, sites }),

  // Reports
  exportReport: (projectId: string, brief?: Opt<boolean>, taskId?: Opt<string>) =>
    invoke<string>('export_report', { projectId, brief, taskId }),
  listReportJobs: () => invoke<ReportJob[]>('list_report_jobs'),
  openReportPreview: (path: string) => invoke('open_report_preview', { path }),

  // Site audit
  checkSiteVerification: (url: string) => invoke<SiteVerification>('check_site_verification', { url }),
  compareAudits: (ownAuditId: string, competitorAuditId: string) =>
    invoke<AuditComparison>('compare_audits', { ownAuditId, competitorAuditId }),
  createSiteVerification: (url: string) => invoke<SiteVerification>('create_site_verification', { url }),
  exportAuditCompare: (baseId: string, targetId: string) => invoke<string>('export_audit_compare', { baseId, targetId }),
  exportSiteAudit: (auditId: string) => invoke<string>('export_site_audit', { auditId }),
  getSiteAudit: (auditId: string) => invoke<AuditDetail>('get_site_audit', { auditId }),
  getSiteScope: (url: string) => invoke<SiteScope>('get_site_scope', { url }),
  getSiteVerification: (url: string) => invoke<SiteVerification>('get_site_verification', { url }),
  listSiteAudits: (projectId: string, limit?: Opt<number>) => invoke<AuditListItem[]>('list_site_audits', { projectId, limit }),
  runSiteAudit: (projectId: string, url: string, isCompetitor?: Opt<boolean>) =>
    invoke('run_site_audit', { projectId, url, isCompetitor }),
  setSiteScope: (url: string, allowPaths: string[], denyPaths: string[], maxPages: number) =>
    invoke('set_site_scope', { url, allowPaths, denyPaths, maxPages }),

  // Brand knowledge and generators
  addKnowledge: (projectId: string, category: string, title: string, content: string) =>
    invoke<KnowledgeEntry>('add_knowledge', { projectId, category, title, content }),
  aiGenerateKnowledge: (projectId: string, categories: string[], docPath: Opt<string>, taskId: string) =>
    invoke<KnowledgeGenResult>('ai_generate_knowledge', { projectId, categories, docPath, taskId }),
  deleteKnowledge: (id: string) => invoke('delete_knowledge', { id }),
  generateGeoAssets: (projectId: string) => invoke('generate_geo_assets', { projectId }),
  listKnowledge: (projectId: string) => invoke<KnowledgeEntry[]>('list_knowledge', { projectId }),
  prepareFactCheck: (projectId: string) => invoke<FactCheckPlan>('prepare_fact_check', { projectId }),
  runFactCheck: (projectId: string, questions: string[]) => invoke<FactCheckResult>('run_fact_check', { projectId, questions }),
  saveGeoAssets: (projectId: string, llmsTxt: string, faqJsonld: string) =>
    invoke('save_geo_assets', { projectId, llmsTxt, faqJsonld }),
  savePolicyAssets: (url: string, robotsTxt?: Opt<string>, llmsTxt?: Opt<string>) =>
    invoke('save_policy_assets', { url, robotsTxt, llmsTxt }),
  updateKnowledge: (id: string, category: string, title: string, content: string) =>
    invoke('update_knowledge', { id, category, title, content }),

  // Automation and scheduling
  listRunningProbes: () => invoke<LiveProbeRound[]>('list_running_probes'),
  getAutomationActivity: () => invoke<AutomationActivity[]>('get_automation_activity'),
  getAutomationBudget: () => invoke<AutomationBudget>('get_automation_budget'),
  getAutomationCalendar: (days?: Opt<number>) => invoke<AutomationCalendar>('get_automation_calendar', { days }),
  listAutomation: (projectId?: Opt<string>) => invoke<{ tasks: AutomationTaskEntry[] }>('list_automation', { projectId }),
  listAutomationRuns: (taskId: string, limit?: Opt<number>) => invoke<AutomationRun[]>('list_automation_runs', { taskId, limit }),
  nlCreateAutomation: (projectId: string, text: string) => invoke<NlCreatedTask>('nl_create_automation', { projectId, text }),
  runAutomationNow: (taskId: string) => invoke('run_automation_now', { taskId }),
  setAutomationBudget: (yuan: number) => invoke('set_automation_budget', { yuan }),
  setAutomationTask: (projectId: string, kind: string, cron: string, enabled: boolean, url?: Opt<string>) =>
    invoke('set_automation_task', { projectId, kind, cron, enabled, url }),

  // Server panel and traffic analysis
  classifyBtLogs: () => invoke('classify_bt_logs'),
  deleteTrafficImport: (importId: string) => invoke('delete_traffic_import', { importId }),
  explainBtLogsAi: (refresh?: Opt<boolean>) => invoke('explain_bt_logs_ai', { refresh }),
  getBtPanelConfig: () => invoke<PanelConfig>('get_bt_panel_config'),
  getBtPanelTestLog: () => invoke<PanelTestLine[]>('get_bt_panel_test_log'),
  getTrafficAnalysis: (importId: string) => invoke<TrafficAnalysis>('get_traffic_analysis', { importId }),
  importTrafficLog: (projectId: string, filePath: string) => invoke('import_traffic_log', { projectId, filePath }),
  listBtLogs: () => invoke('list_bt_logs'),
  listTrafficImports: (projectId: string) => invoke<TrafficImport[]>('list_traffic_imports', { projectId }),
  pullBtLog: (projectId: string, remoteName: string) => invoke('pull_bt_log', { projectId, remoteName }),
  saveBtPanelConfig: (url: string, key: string, insecure?: Opt<boolean>) =>
    invoke('save_bt_panel_config', { url, key, insecure }),
  testBtPanel: (url?: Opt<string>, key?: Opt<string>, insecure?: Opt<boolean>) =>
    invoke('test_bt_panel', { url, key, insecure }),

  // Updates and agent-host setup
  checkForUpdate: () => invoke<UpdateCheckResult>('check_for_update'),
  downloadUpdate: (url: string, checksum: string) => invoke<string>('download_update', { url, checksum }),
  getUpdateConfig: () => invoke<UpdateConfig>('get_update_config'),
  hasUpdateSource: () => invoke<boolean>('has_update_source'),
  installUpdate: (filePath: string) => invoke('install_update', { filePath }),
  setUpdateConfig: (config: UpdateConfig) => invoke('set_update_config', { config }),
  skipVersion: (version: string) => invoke('skip_version', { version }),
  openReleasePage: (url: string) => invoke('open_release_page', { url }),
  openapiGetWriteSwitch: () => invoke<OpenapiWriteSwitch>('openapi_get_write_switch'),
  openapiInstallHost: (host: string) => invoke<{ configPath: string; created: boolean }>('openapi_install_host', { host }),
  openapiSetWriteSwitch: (enabled: boolean) => invoke('openapi_set_write_switch', { enabled }),
  openapiStatus: () => invoke<OpenapiStatus>('openapi_status'),
};
