CREATE TABLE site_verifications (
    id TEXT PRIMARY KEY,
    domain TEXT NOT NULL UNIQUE,
    token TEXT NOT NULL,
    verified_at INTEGER,
    created_at INTEGER NOT NULL
);
