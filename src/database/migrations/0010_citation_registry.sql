-- Content tasks are retired; their runs go with them through the cascade.
DELETE FROM automation_tasks WHERE kind = 'content';

ALTER TABLE site_verifications ADD COLUMN scope_json TEXT NOT NULL DEFAULT '{}';
