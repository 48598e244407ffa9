-- Answers keep the text and type of their question, so deleting a question no longer deletes them.
-- The migrator runs this rebuild with foreign-key enforcement off and checks the keys before it
-- commits: dropping the old table must not cascade into analysis_results.
CREATE TABLE answer_snapshots_new (
    id TEXT PRIMARY KEY,
    run_id TEXT NOT NULL REFERENCES probe_runs(id) ON DELETE CASCADE,
    question_id TEXT REFERENCES question_pool(id) ON DELETE SET NULL,
    question_text TEXT NOT NULL DEFAULT '',
    question_type TEXT NOT NULL DEFAULT 'brand',
    sample_index INTEGER NOT NULL DEFAULT 0,
    content TEXT NOT NULL,
    citations TEXT NOT NULL DEFAULT '[]',
    usage_json TEXT NOT NULL DEFAULT '{}',
    raw_json TEXT,
    created_at INTEGER NOT NULL
);

INSERT INTO answer_snapshots_new
    (rowid, id, run_id, question_id, question_text, question_type, sample_index, content, citations,
     usage_json, raw_json, created_at)
SELECT s.rowid, s.id, s.run_id, q.id, COALESCE(q.question, ''), COALESCE(q.question_type, 'brand'),
       s.sample_index, s.content, s.citations, s.usage_json, s.raw_json, s.created_at
FROM answer_snapshots s
LEFT JOIN question_pool q ON q.id = s.question_id;

DROP TABLE answer_snapshots;
ALTER TABLE answer_snapshots_new RENAME TO answer_snapshots;

CREATE INDEX IF NOT EXISTS idx_answer_snapshots_run ON answer_snapshots(run_id);
CREATE INDEX IF NOT EXISTS idx_answer_snapshots_question ON answer_snapshots(question_id);
