ALTER TABLE provider_keys ADD COLUMN paused INTEGER NOT NULL DEFAULT 0;
ALTER TABLE provider_keys ADD COLUMN last_test_ok INTEGER;
ALTER TABLE provider_keys ADD COLUMN last_test_at INTEGER;
