ALTER TABLE projects ADD COLUMN competitor_sites TEXT NOT NULL DEFAULT '{}';
