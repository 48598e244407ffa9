// The content factory's API: its commands with their camelCase argument keys.
import { invoke } from '../lib/bridge';

type Opt<T> = T | null | undefined;

export const cfApi = {
  addInternalLink: (projectId: string, link: unknown) => invoke('cf_add_internal_link', { projectId, link }),
  addMaterial: (projectId: string, content: string, source: string, verified: boolean) =>
    invoke('cf_add_material', { projectId, content, source, verified }),
  addTopicsToPool: (projectId: string, questions: string[]) => invoke('cf_add_topics_to_pool', { projectId, questions }),
  beforeAfterCompare: (projectId: string, questions: string[]) =>
    invoke('cf_before_after_compare', { projectId, questions }),
  defaultRulepack: () => invoke('cf_default_rulepack'),
  deleteConceptCard: (projectId: string, term: string) => invoke('cf_delete_concept_card', { projectId, term }),
  deleteInternalLink: (projectId: string, path: string) => invoke('cf_delete_internal_link', { projectId, path }),
  deleteLintHistory: (projectId: string, id: string) => invoke('cf_delete_lint_history', { projectId, id }),
  deleteMaterial: (projectId: string, content: string) => invoke('cf_delete_material', { projectId, content }),
  exportDocx: (title: string, body: string, outputPath: string) => invoke('cf_export_docx', { title, body, outputPath }),
  exportMarkdown: (title: string, body: string, outputPath: string) =>
    invoke('cf_export_markdown', { title, body, outputPath }),
  exportPlainText: (title: string, body: string, outputPath: string) =>
    invoke('cf_export_plain_text', { title, body, outputPath }),
  gapTopics: (projectId: string) => invoke('cf_gap_topics', { projectId }),
  getBrandProfile: (projectId: string) => invoke('cf_get_brand_profile', { projectId }),
  getLintHistory: (projectId: string, id: string) => invoke('cf_get_lint_history', { projectId, id }),
  getRulepack: () => invoke('cf_get_rulepack'),
  lintFile: (path: string) => invoke('cf_lint_file', { path }),
  lintText: (body: string) => invoke('cf_lint_text', { body }),
  listConceptCards: (projectId: string) => invoke('cf_list_concept_cards', { projectId }),
  listDrafts: (projectId: string, limit?: Opt<number>) => invoke('cf_list_drafts', { projectId, limit }),
  listInternalLinks: (projectId: string) => invoke('cf_list_internal_links', { projectId }),
  listLintHistory: (projectId: string, limit?: Opt<number>) => invoke('cf_list_lint_history', { projectId, limit }),
  listMaterials: (projectId: string) => invoke('cf_list_materials', { projectId }),
  pickMaterials: (a: {
    projectId: string;
    keywords: string[];
    brandJson: string;
    internalLinksJson: string;
    materialsJson: string;
    conceptCardsJson: string;
  }) => invoke('cf_pick_materials', a),
  platformTones: () => invoke('cf_platform_tones'),
  resetRulepack: () => invoke('cf_reset_rulepack'),
  rulepackExport: (pack: unknown, path: string) => invoke('cf_rulepack_export', { pack, path }),
  rulepackFromJson: (json: string) => invoke('cf_rulepack_from_json', { json }),
  rulepackImport: (path: string) => invoke('cf_rulepack_import', { path }),
  rulepackToJson: (pack: unknown) => invoke('cf_rulepack_to_json', { pack }),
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
    invoke('cf_topic_suggestions', { missingQuestions, hijackedQuestions }),
  topicSuggestionsForProject: (projectId: string) => invoke('cf_topic_suggestions_for_project', { projectId }),
  upsertConceptCard: (projectId: string, term: string, definition: string) =>
    invoke('cf_upsert_concept_card', { projectId, term, definition }),
};
