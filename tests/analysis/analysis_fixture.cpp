/*
 * Builds a throwaway, fully migrated database with its own encryption key, and offers short
 * helpers that insert rows and read single values. The constructor points the key lookup at a file
 * in the temporary directory through environment variables, then opens the pool. Keys stored by
 * set_key are encrypted with the same bytes as that file holds, so the code under test can decrypt
 * them. The insert helpers that create an id return it, so tests can link project, run, answer and
 * verdict.
 */
#include "analysis/analysis_fixture.h"

#include <array>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "core/uuid.h"
#include "database/migrator.h"

namespace veltora::analysis::test {

namespace {

const auth::MasterKey& test_key() {
  static const auth::MasterKey key = [] {
    auth::MasterKey k{};
    // Byte i is 0x40 + i, so the key is the same in every run and the key file always fits the
    // stored secrets.
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x40 + i);
    return k;
  }();
  return key;
}

db::DbPool open_migrated(const std::filesystem::path& dir) {
  auto pool = db::DbPool::open(db::PoolOptions::read_write(dir / "corvane.db"));
  auto conn = pool.acquire();
  // Migrations run before the pool is handed out, so the first insert already finds its tables.
  db::run_migrations(*conn, db::embedded_migrations());
  return pool;
}

std::filesystem::path write_key_file(const std::filesystem::path& dir) {
  auto path = dir / "test.key";
  const auto& k = test_key();
  veltora::testing::write_file(path, std::string(k.begin(), k.end()));
  return path;
}

}  // namespace

// Members are initialised in the order of their declaration, whatever the order written here, so
// dir_ has to be declared before the key file setting and the pool that use its path.
AnalysisDb::AnalysisDb()
    : key_file_("VLTR_LEGACY_KEY_FILE", write_key_file(dir_.path()).string()),
      keyring_("VLTR_KEYRING_SERVICE", "veltora-analysis-test-" + new_uuid_v4()),
      // No session bus: the key file is the store, whatever the machine runs.
      bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltora-analysis-test-bus"),
      pool_(open_migrated(dir_.path())) {
  // An earlier test in the same process may have left its key in the cache. Dropping it makes the
  // next lookup use the settings made above.
  auth::forget_cached_master_key();
}

AnalysisDb::~AnalysisDb() {
  // The pool is closed by hand so that the database file is no longer in use when the members, the
  // temporary directory among them, are destroyed.
  pool_.close();
  auth::forget_cached_master_key();
}

void AnalysisDb::add_project(const std::string& id, const std::string& brand, const std::string& aliases,
                             const std::string& competitors) {
  pool_.execute(
      "INSERT INTO projects (id, name, brand_name, aliases, competitors, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 1, 1)",
      id, "项目" + id, brand, aliases, competitors);
}

std::string AnalysisDb::add_question(const std::string& project_id, const std::string& text, bool enabled) {
  std::string id = new_uuid_v4();
  pool_.execute(
      "INSERT INTO question_pool (id, project_id, question, enabled, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1)",
      id, project_id, text, enabled ? 1 : 0);
  return id;
}

std::string AnalysisDb::add_run(const std::string& project_id, const std::string& provider, int64_t created_at) {
  std::string id = new_uuid_v4();
  pool_.execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES (?, ?, ?, 'm', ?)", id,
                project_id, provider, created_at);
  return id;
}

std::string AnalysisDb::add_answer(const std::string& run_id, const std::string& content,
                                   const std::optional<std::string>& question_id, int64_t created_at) {
  std::string id = new_uuid_v4();
  pool_.execute("INSERT INTO answer_snapshots (id, run_id, question_id, content, created_at) VALUES (?, ?, ?, ?, ?)",
                id, run_id, question_id, content, created_at);
  return id;
}

void AnalysisDb::set_key(const std::string& provider, const std::string& key, const std::string& base_url,
                         const std::string& model) {
  // A second call for the same provider replaces key, model and address together, so an argument
  // left at its default overwrites the earlier value.
  pool_.execute(
      "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES (?, ?, ?, ?, 1) "
      "ON CONFLICT(provider) DO UPDATE SET api_key_enc = excluded.api_key_enc, model = excluded.model, "
      "base_url = excluded.base_url",
      provider, auth::encrypt_secret(test_key(), key), model, base_url);
}

void AnalysisDb::add_verdict(const std::string& snapshot_id, bool mentioned) {
  pool_.execute("INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, created_at) VALUES (?, ?, ?, 1)",
                new_uuid_v4(), snapshot_id, mentioned ? 1 : 0);
}

// Reads the first column of the first row. The query must give at least one row, as COUNT(*) does
// even on an empty table.
int64_t AnalysisDb::scalar(const std::string& sql) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(sql);
  st.step();
  return st.int64(0);
}

std::string AnalysisDb::text(const std::string& sql) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(sql);
  st.step();
  return st.text(0);
}

}  // namespace veltora::analysis::test
