#include "repo_fixture.h"

namespace veltora::db::testing {
namespace {

// TEMPORARY-SCHEMA: the tables the repositories touch, as the schema defines them.
constexpr const char* kSchema = R"(
CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, brand_name TEXT NOT NULL,
  aliases TEXT NOT NULL DEFAULT '[]', competitors TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, website TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
  competitor_sites TEXT NOT NULL DEFAULT '{}');
CREATE TABLE question_pool (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  question TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'general', enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, question_type TEXT NOT NULL DEFAULT 'brand');
CREATE TABLE probe_runs (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  provider TEXT NOT NULL, model TEXT NOT NULL, web_variant TEXT, sample_count INTEGER NOT NULL DEFAULT 3,
  question_count INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'pending',
  total_tokens_in INTEGER NOT NULL DEFAULT 0, total_tokens_out INTEGER NOT NULL DEFAULT 0,
  estimated_cost REAL NOT NULL DEFAULT 0, started_at INTEGER, finished_at INTEGER, created_at INTEGER NOT NULL);
CREATE TABLE answer_snapshots (id TEXT PRIMARY KEY, run_id TEXT NOT NULL REFERENCES probe_runs(id) ON DELETE CASCADE,
  question_id TEXT REFERENCES question_pool(id) ON DELETE SET NULL, question_text TEXT NOT NULL DEFAULT '',
  question_type TEXT NOT NULL DEFAULT 'brand', sample_index INTEGER NOT NULL DEFAULT 0, content TEXT NOT NULL,
  citations TEXT NOT NULL DEFAULT '[]', usage_json TEXT NOT NULL DEFAULT '{}', raw_json TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE analysis_results (id TEXT PRIMARY KEY,
  snapshot_id TEXT NOT NULL REFERENCES answer_snapshots(id) ON DELETE CASCADE,
  brand_mentioned INTEGER NOT NULL DEFAULT 0, mention_rank INTEGER, sentiment TEXT NOT NULL DEFAULT 'neutral',
  cited_urls TEXT NOT NULL DEFAULT '[]', details_json TEXT NOT NULL DEFAULT '{}', manual_override_json TEXT,
  manual_overridden_at INTEGER, created_at INTEGER NOT NULL);
CREATE TABLE provider_keys (provider TEXT PRIMARY KEY, api_key_enc TEXT NOT NULL, model TEXT NOT NULL DEFAULT '',
  base_url TEXT NOT NULL DEFAULT '', updated_at INTEGER NOT NULL, paused INTEGER NOT NULL DEFAULT 0,
  last_test_ok INTEGER, last_test_at INTEGER);
CREATE TABLE site_audits (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  url TEXT NOT NULL, is_competitor INTEGER NOT NULL DEFAULT 0, score REAL NOT NULL DEFAULT 0,
  groups_json TEXT NOT NULL DEFAULT '[]', checks_json TEXT NOT NULL DEFAULT '[]', ai_json TEXT,
  created_at INTEGER NOT NULL, policy_json TEXT);
CREATE TABLE site_verifications (id TEXT PRIMARY KEY, domain TEXT NOT NULL UNIQUE, token TEXT NOT NULL,
  verified_at INTEGER, created_at INTEGER NOT NULL, scope_json TEXT NOT NULL DEFAULT '{}');
CREATE TABLE calibration_runs (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  provider TEXT NOT NULL, question_count INTEGER NOT NULL, agree_count INTEGER NOT NULL, agreement_pct REAL NOT NULL,
  details_json TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL);
CREATE TABLE brand_knowledge (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  category TEXT NOT NULL DEFAULT '品牌事实', title TEXT NOT NULL DEFAULT '', content TEXT NOT NULL DEFAULT '',
  sort_order INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
)";

}  // namespace

RepoDb::RepoDb() : pool_(DbPool::open(PoolOptions::read_write(dir_.path() / "corvane.db"))) {
  auto conn = pool_.acquire();
  conn->exec_script(kSchema);
}

void RepoDb::add_project(const std::string& id) {
  pool_.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, 'P', 'B', 1, 1)", id);
}

std::string RepoDb::scalar(const std::string& sql) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(sql);
  if (!st.step()) return "(no row)";
  return st.text(0);
}

}  // namespace veltora::db::testing
