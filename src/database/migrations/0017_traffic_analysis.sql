CREATE TABLE traffic_imports (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL DEFAULT 0,
    total_lines INTEGER NOT NULL DEFAULT 0,
    parsed_lines INTEGER NOT NULL DEFAULT 0,
    crawler_hits INTEGER NOT NULL DEFAULT 0,
    referrer_hits INTEGER NOT NULL DEFAULT 0,
    first_ts INTEGER,
    last_ts INTEGER,
    created_at INTEGER NOT NULL
);

CREATE INDEX idx_traffic_imports_project ON traffic_imports(project_id, created_at DESC);

CREATE TABLE traffic_bot_days (
    import_id TEXT NOT NULL REFERENCES traffic_imports(id) ON DELETE CASCADE,
    day TEXT NOT NULL,
    bot TEXT NOT NULL,
    vendor TEXT NOT NULL,
    hits INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (import_id, day, bot)
);

CREATE INDEX idx_traffic_bot_days_import ON traffic_bot_days(import_id);

CREATE TABLE traffic_ref_days (
    import_id TEXT NOT NULL REFERENCES traffic_imports(id) ON DELETE CASCADE,
    day TEXT NOT NULL,
    source TEXT NOT NULL,
    hits INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (import_id, day, source)
);

CREATE INDEX idx_traffic_ref_days_import ON traffic_ref_days(import_id);

CREATE TABLE traffic_top_paths (
    import_id TEXT NOT NULL REFERENCES traffic_imports(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    key TEXT NOT NULL,
    path TEXT NOT NULL,
    hits INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (import_id, kind, key, path)
);

CREATE INDEX idx_traffic_top_paths_import ON traffic_top_paths(import_id);
