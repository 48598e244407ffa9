// The content factory's API: its commands with their camelCase argument keys.
import { invoke } from '../lib/bridge';

type Opt<T> = T | null | undefined;

export type LintSeverity = 'HARD' | 'BUSINESS' | 'MEDIUM' | 'SOFT' | 'WARN';

export interface LintFinding {
  rule_id: string;
  severity: LintSeverity | string;
  message: string;
  line_no: number;
  excerpt: string;
  suggest: string;
}

export interface LintReport {
  score?: number;
  grade?: string;
  stats: {
    body_chars: number;
    avg_sentence_len: number;
    prose_colons: number;
    dashes: number;
    bold_total: number;
    headings: number;
    tables: number;
  };
  findings: LintFinding[];
  /** Why the built-in rule pack stood in for the saved one; only when it did. */
  rule_pack_note?: string;
}

export interface LintHistoryItem {
  id: string;
  title: string;
  hardCount: number;
  warnCount: number;
  wordCount: number;
  createdAt: string;
}

export interface LintHistoryEntry {
  id: string;
  title: string;
  body: string;
  lint: unknown;
  wordCount: number;
  createdAt: string;
}

export interface RulePackRule {
  id: string;
  severity: string;
  desc: string;
  pattern: string;
  enabled: boolean;
  [key: string]: unknown;
}

export interface RulePack {
  groups: { id: string; name: string; enabled: boolean; rules: RulePackRule[]; [key: string]: unknown }[];
  business_claims: { id: string; desc: string; enabled: boolean; [key: string]: unknown }[];
  style: { enabled: boolean; prose_colon: boolean; ordinal_run: boolean; connect_words: string[]; [key: string]: unknown };
  [key: string]: unknown;
}

export interface BrandProfile {
  name: string;
  product_boundary: string;
  disclaimer: string;
  pricing: string;
  free_tier: string;
  platforms: string[];
  forbidden_phrases: string[];
}

export interface InternalLink {
  title: string;
  path: string;
  kind: string;
}

export interface Material {
  content: string;
  source: string;
  verified: boolean;
}

export interface ConceptCard {
  term: string;
  definition: string;
}

export interface TopicSuggestion {
  question: string;
  reason: string;
  suggested_form: string;
}

/** A topic the project's answers leave open; the one topic list with a camel-case form key. */
export interface GapTopic {
  question: string;
  reason: string;
  suggestedForm: string;
}

/** A saved draft or lint check, newest first. */
export interface DraftListing {
  id: string;
  topicTitle: string;
  topicKind: string;
  providerId: string;
  wordCount: number;
  createdAt: string;
}

export interface PlatformTone {
  id: string;
  label: string;
}

/** The materials and concept cards that match the keywords, as one prompt block. */
export interface MaterialPick {
  promptBlock: string;
  materialCount: number;
  conceptCount: number;
}

export interface BeforeAfter {
  question: string;
  rounds: { runDate: number; mentionRate: number }[]; // runDate: the run's creation time, Unix seconds
}

export interface ExportResult {
  path: string;
  format: string;
  size_bytes: number;
}

export const cfApi = {
  addInternalLink: (projectId: string, link: unknown) => invoke('cf_add_internal_link', { projectId, link }),
  addMaterial: (projectId: string, content: string, source: string, verified: boolean) =>
    invoke('cf_add_material', { projectId, content, source, verified }),
  addTopicsToPool: (projectId: string, questions: string[]) => invoke<{ added: number; total: number }>('cf_add_topics_to_pool', { projectId, questions }),
  beforeAfterCompare: (projectId: string, questions: string[]) =>
    invoke<BeforeAfter[]>('cf_before_after_compare', { projectId, questions }),
  defaultRulepack: () => invoke<RulePack>('cf_default_rulepack'),
  deleteConceptCard: (projectId: string, term: string) => invoke('cf_delete_concept_card', { projectId, term }),
  deleteInternalLink: (projectId: string, path: string) => invoke('cf_delete_internal_link', { projectId, path }),
  deleteLintHistory: (projectId: string, id: string) => invoke('cf_delete_lint_history', { projectId, id }),
  deleteMaterial: (projectId: string, content: string) => invoke('cf_delete_material', { projectId, content }),
  exportDocx: (title: string, body: string, outputPath: string) => invoke<ExportResult>('cf_export_docx', { title, body, outputPath }),
  exportMarkdown: (title: string, body: string, outputPath: string) =>
    invoke<ExportResult>('cf_export_markdown', { title, body, outputPath }),
  exportPlainText: (title: string, body: string, outputPath: string) =>
    invoke('cf_export_plain_text', { title, body, outputPath }),
  gapTopics: (projectId: string) => invoke<GapTopic[]>('cf_gap_topics', { projectId }),
  getBrandProfile: (projectId: string) => invoke<BrandProfile | null>('cf_get_brand_profile', { projectId }),
  getLintHistory: (projectId: string, id: string) => invoke<LintHistoryEntry | null>('cf_get_lint_history', { projectId, id }),
  getRulepack: () => invoke<RulePack>('cf_get_rulepack'),
  lintFile: (path: string) => invoke<string>('cf_lint_file', { path }),
  lintText: (body: string) => invoke<string>('cf_lint_text', { body }),
  listConceptCards: (projectId: string) => invoke<ConceptCard[]>('cf_list_concept_cards', { projectId }),
  listDrafts: (projectId: string, limit?: Opt<number>) => invoke<DraftListing[]>('cf_list_drafts', { projectId, limit }),
  listInternalLinks: (projectId: string) => invoke<InternalLink[]>('cf_list_internal_links', { projectId }),
  listLintHistory: (projectId: string, limit?: Opt<number>) => invoke<LintHistoryItem[]>('cf_list_lint_history', { projectId, limit }),
  listMaterials: (projectId: string) => invoke<Material[]>('cf_list_materials', { projectId }),
  pickMaterials: (a: {
    projectId: string;
    keywords: string[];
    brandJson: string;
    internalLinksJson: string;
    materialsJson: string;
    conceptCardsJson: string;
  }) => invoke<MaterialPick>('cf_pick_materials', a),
  platformTones: () => invoke<PlatformTone[]>('cf_platform_tones'),
  resetRulepack: () => invoke<RulePack>('cf_reset_rulepack'),
  rulepackExport: (pack: unknown, path: string) => invoke('cf_rulepack_export', { pack, path }),
  rulepackFromJson: (json: string) => invoke<RulePack>('cf_rulepack_from_json', { json }),
  rulepackImport: (path: string) => invoke<RulePack>('cf_rulepack_import', { path }),
  rulepackToJson: (pack: unknown) => invoke<string>('cf_rulepack_to_json', { pack }),
  saveBrandProfile: (projectId: string, profile: unknown) => invoke('cf_save_brand_profile', { projectId, profile }),
  saveDraft: (d: {
    projectId: string;
    topicTitle: string;
    topicKind: string;
    providerId: string;
    body: string;
    lintJson: string;
    wordCount: number;
  }) => invoke('cf_save_draft', d),
  saveRulepack: (pack: unknown) => invoke('cf_save_rulepack', { pack }),
  topicSuggestions: (missingQuestions: string[], hijackedQuestions: string[]) =>
    invoke<TopicSuggestion[]>('cf_topic_suggestions', { missingQuestions, hijackedQuestions }),
  topicSuggestionsForProject: (projectId: string) => invoke<TopicSuggestion[]>('cf_topic_suggestions_for_project', { projectId }),
  upsertConceptCard: (projectId: string, term: string, definition: string) =>
    invoke('cf_upsert_concept_card', { projectId, term, definition }),
};
