CREATE TABLE automation_tasks (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    kind TEXT NOT NULL DEFAULT 'probe',
    cron TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    config_json TEXT NOT NULL DEFAULT '{}',
    last_run_at INTEGER,
    last_status TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    UNIQUE (project_id, kind)
);

CREATE INDEX idx_automation_tasks_project ON automation_tasks(project_id);

CREATE TABLE automation_runs (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES automation_tasks(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    summary TEXT NOT NULL DEFAULT '',
    detail_json TEXT NOT NULL DEFAULT '{}',
    cost REAL NOT NULL DEFAULT 0,
    started_at INTEGER NOT NULL,
    finished_at INTEGER
);

CREATE INDEX idx_automation_runs_task ON automation_runs(task_id, started_at DESC);
