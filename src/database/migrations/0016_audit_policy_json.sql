ALTER TABLE site_audits ADD COLUMN policy_json TEXT;
