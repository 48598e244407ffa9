CREATE TABLE content_items (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    url TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    domain TEXT NOT NULL DEFAULT '',
    citations_matched INTEGER NOT NULL DEFAULT 0,
    last_status TEXT NOT NULL DEFAULT '',
    last_checked_at INTEGER,
    added_at INTEGER NOT NULL
);

CREATE INDEX idx_content_items_project ON content_items(project_id, added_at DESC);
