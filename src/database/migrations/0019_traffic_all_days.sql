ALTER TABLE traffic_extras ADD COLUMN all_days TEXT NOT NULL DEFAULT '[]';
