CREATE TABLE IF NOT EXISTS cf_style_profiles (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    name TEXT NOT NULL,
    avg_sentence_len INTEGER NOT NULL DEFAULT 35,
    verbal_habits TEXT NOT NULL DEFAULT '[]',
    opening_pattern TEXT NOT NULL DEFAULT '',
    humor_style TEXT NOT NULL DEFAULT '',
    structure_preference TEXT NOT NULL DEFAULT '',
    paragraph_style TEXT NOT NULL DEFAULT '',
    source_count INTEGER NOT NULL DEFAULT 0,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_cf_style_project ON cf_style_profiles(project_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_cf_style_name ON cf_style_profiles(project_id, name);
