CREATE TABLE traffic_extras (
    import_id TEXT PRIMARY KEY REFERENCES traffic_imports(id) ON DELETE CASCADE,
    bot_status TEXT NOT NULL DEFAULT '{}',
    all_status TEXT NOT NULL DEFAULT '{}',
    bot_hours TEXT NOT NULL DEFAULT '[]',
    top_dirs TEXT NOT NULL DEFAULT '[]'
);
