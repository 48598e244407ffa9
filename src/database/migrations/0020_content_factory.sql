CREATE TABLE IF NOT EXISTS cf_brand_profiles (
    project_id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    product_boundary TEXT NOT NULL DEFAULT '',
    disclaimer TEXT NOT NULL DEFAULT '',
    pricing TEXT NOT NULL DEFAULT '',
    free_tier TEXT NOT NULL DEFAULT '',
    platforms TEXT NOT NULL DEFAULT '[]',
    forbidden_phrases TEXT NOT NULL DEFAULT '[]',
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS cf_internal_links (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    title TEXT NOT NULL,
    path TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'learn'
);

CREATE TABLE IF NOT EXISTS cf_materials (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    content TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT '',
    verified INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS cf_concept_cards (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    term TEXT NOT NULL,
    definition TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS cf_drafts (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    topic_title TEXT NOT NULL,
    topic_kind TEXT NOT NULL DEFAULT 'scenario',
    provider_id TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL,
    lint_report TEXT NOT NULL DEFAULT '{}',
    word_count INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_cf_links_project ON cf_internal_links(project_id);
CREATE INDEX IF NOT EXISTS idx_cf_materials_project ON cf_materials(project_id);
CREATE INDEX IF NOT EXISTS idx_cf_concepts_project ON cf_concept_cards(project_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_cf_concepts_term ON cf_concept_cards(project_id, term);
CREATE INDEX IF NOT EXISTS idx_cf_drafts_project ON cf_drafts(project_id);
