CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    brand_name TEXT NOT NULL,
    aliases TEXT NOT NULL DEFAULT '[]',
    competitors TEXT NOT NULL DEFAULT '[]',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS question_pool (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    question TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'general',
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS probe_runs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    web_variant TEXT,
    sample_count INTEGER NOT NULL DEFAULT 3,
    question_count INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending',
    total_tokens_in INTEGER NOT NULL DEFAULT 0,
    total_tokens_out INTEGER NOT NULL DEFAULT 0,
    estimated_cost REAL NOT NULL DEFAULT 0,
    started_at INTEGER,
    finished_at INTEGER,
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS answer_snapshots (
    id TEXT PRIMARY KEY,
    run_id TEXT NOT NULL REFERENCES probe_runs(id) ON DELETE CASCADE,
    question_id TEXT NOT NULL REFERENCES question_pool(id) ON DELETE CASCADE,
    sample_index INTEGER NOT NULL DEFAULT 0,
    content TEXT NOT NULL,
    citations TEXT NOT NULL DEFAULT '[]',
    usage_json TEXT NOT NULL DEFAULT '{}',
    raw_json TEXT,
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS analysis_results (
    id TEXT PRIMARY KEY,
    snapshot_id TEXT NOT NULL REFERENCES answer_snapshots(id) ON DELETE CASCADE,
    brand_mentioned INTEGER NOT NULL DEFAULT 0,
    mention_rank INTEGER,
    sentiment TEXT NOT NULL DEFAULT 'neutral',
    cited_urls TEXT NOT NULL DEFAULT '[]',
    details_json TEXT NOT NULL DEFAULT '{}',
    manual_override_json TEXT,
    manual_overridden_at INTEGER,
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS metrics_daily (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    date TEXT NOT NULL,
    provider TEXT NOT NULL,
    mention_rate REAL NOT NULL DEFAULT 0,
    avg_rank REAL,
    sentiment_positive REAL NOT NULL DEFAULT 0,
    sentiment_neutral REAL NOT NULL DEFAULT 0,
    sentiment_negative REAL NOT NULL DEFAULT 0,
    top_citations TEXT NOT NULL DEFAULT '[]',
    computed_at INTEGER NOT NULL,
    UNIQUE (project_id, date, provider)
);

CREATE INDEX IF NOT EXISTS idx_question_pool_project ON question_pool(project_id);
CREATE INDEX IF NOT EXISTS idx_probe_runs_project ON probe_runs(project_id);
CREATE INDEX IF NOT EXISTS idx_answer_snapshots_run ON answer_snapshots(run_id);
CREATE INDEX IF NOT EXISTS idx_answer_snapshots_question ON answer_snapshots(question_id);
CREATE INDEX IF NOT EXISTS idx_analysis_results_snapshot ON analysis_results(snapshot_id);
