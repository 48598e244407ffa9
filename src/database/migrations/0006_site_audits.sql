CREATE TABLE site_audits (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    url TEXT NOT NULL,
    is_competitor INTEGER NOT NULL DEFAULT 0,
    score REAL NOT NULL DEFAULT 0,
    groups_json TEXT NOT NULL DEFAULT '[]',
    checks_json TEXT NOT NULL DEFAULT '[]',
    ai_json TEXT,
    created_at INTEGER NOT NULL
);

CREATE INDEX idx_site_audits_project ON site_audits(project_id, created_at DESC);
