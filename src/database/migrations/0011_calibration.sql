CREATE TABLE calibration_runs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    question_count INTEGER NOT NULL,
    agree_count INTEGER NOT NULL,
    agreement_pct REAL NOT NULL,
    details_json TEXT NOT NULL DEFAULT '[]',
    created_at INTEGER NOT NULL
);

CREATE INDEX idx_calibration_project ON calibration_runs(project_id, created_at DESC);
