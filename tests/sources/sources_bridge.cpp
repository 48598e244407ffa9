/*
 * Builds a private environment and database for one test, puts the command router behind a local
 * HTTP server, and offers helpers to fill tables and send commands. Rows written by project(),
 * run() and parser_key() go directly through the pool that the server's state also uses, so a
 * later call() sees them. The constructor leaves the server running, and the destructor stops it
 * before the members it relies on are destroyed.
 */
#include "sources/sources_bridge.h"

#include <httplib.h>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "commands/groups.h"
#include "process/runtime.h"
#include "router/app_state.h"
#include "scheduler/scheduler.h"
#include "shell/bridge_server.h"

namespace veltora::sources::testing {

namespace {

db::DatabaseState start_database(const std::filesystem::path& data_dir) {
  // The master key is cached for the whole process, so one left by an earlier test must go first.
  // Creation is allowed because the new directory starts without a key.
  auth::forget_cached_master_key();
  auth::set_master_key_creation(true);
  std::filesystem::create_directories(data_dir);
  auto db = db::init_database(data_dir, scheduler::new_scheduler_object);
  if (!db) throw std::runtime_error("database start-up failed");
  return std::move(*db);
}

}  // namespace

// Members are initialised in the order the header declares them, not the order written here. db_
// must stay declared after dir_ and the environment overrides, because start_database() has to run
// with the test's own paths and settings already in place.
SourcesBridgeTest::SourcesBridgeTest()
    : xdg_("XDG_DATA_HOME", (dir_.path() / "xdg").string()),
      no_bus_("DBUS_SESSION_BUS_ADDRESS", std::nullopt),
      no_runtime_("XDG_RUNTIME_DIR", std::nullopt),
      service_("VLTR_KEYRING_SERVICE", "veltora-sources-test"),
      key_file_("VLTR_LEGACY_KEY_FILE", (dir_.path() / "master.key").string()),
      db_(start_database(dir_.path() / "xdg" / "veltora")) {
  state_ = std::make_shared<AppState>(AppState{db_.pool, scheduler::built_scheduler(db_.scheduler)});
  router_ = std::make_unique<CommandRouter>(std::vector<std::span<const CommandEntry>>{source_map_commands(), content_commands()}, state_,
                                            spawn_detached);
  BridgeOptions options;
  options.route = [this](CommandCall& call) { return router_->route(call); };
  options.events = &hub_;
  server_ = std::make_unique<BridgeServer>(std::move(options));
  server_->start();
}

SourcesBridgeTest::~SourcesBridgeTest() {
  // The route lambda holds `this` and the server holds a pointer to hub_, so the server stops
  // while router_ and hub_ still exist.
  server_->stop();
  auth::forget_cached_master_key();
}

void SourcesBridgeTest::project(const std::string& id, const std::string& website, const std::string& competitor_sites,
                                const std::string& brand, const std::string& aliases, const std::string& competitors) {
  db_.pool.execute(
      "INSERT INTO projects (id, name, brand_name, aliases, competitors, website, competitor_sites, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, 1)",
      id, "项目" + id, brand, aliases, competitors, website, competitor_sites);
}

std::vector<std::string> SourcesBridgeTest::run(const std::string& project_id, const std::string& provider,
                                                const std::vector<Answer>& answers) {
  // One counter serves runs, answers and verdicts, so no id repeats within a test. A first run
  // with two analysed answers gives run-1, answer-2, verdict-3, answer-4 and verdict-5.
  const std::string run_id = "run-" + std::to_string(++serial_);
  db_.pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES (?, ?, ?, 'm', 1)",
                   run_id, project_id, provider);
  std::vector<std::string> ids;
  for (const Answer& a : answers) {
    const std::string id = "answer-" + std::to_string(++serial_);
    db_.pool.execute(
        "INSERT INTO answer_snapshots (id, run_id, content, citations, created_at) VALUES (?, ?, ?, ?, ?)", id,
        run_id, a.content, a.citations, a.created_at);
    if (a.analysed) {
      db_.pool.execute(
          "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, created_at) VALUES (?, ?, 1, 1)",
          "verdict-" + std::to_string(++serial_), id);
    }
    ids.push_back(id);
  }
  return ids;
}

void SourcesBridgeTest::parser_key(const std::string& provider, const std::string& key, const std::string& base_url,
                                   const std::string& model) {
  db_.pool.execute(
      "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES (?, ?, ?, ?, 1)",
      provider, auth::encrypt_secret(auth::master_key_for_saving(), key), model, base_url);
}

std::pair<int, nlohmann::json> SourcesBridgeTest::call(const std::string& name, const nlohmann::json& args) {
  httplib::Client client("127.0.0.1", server_->port());
  client.set_read_timeout(60, 0);
  auto res = client.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", server_->token()}}, args.dump(),
                         "application/json");
  // Status 0 with a null body means that no HTTP response came back, which keeps a transport
  // failure apart from a refusal by the server.
  if (!res) return {0, nullptr};
  return {res->status, nlohmann::json::parse(res->body)};
}

nlohmann::json SourcesBridgeTest::ok(const std::string& name, const nlohmann::json& args) {
  auto [status, body] = call(name, args);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(status, 200) << name << " " << args.dump() << " -> " << body.dump();
  return body;
}

std::optional<std::string> SourcesBridgeTest::setting(const std::string& key) {
  auto conn = db_.pool.acquire();
  auto st = conn->prepare("SELECT value FROM app_settings WHERE key = ?");
  st.bind(1, key);
  // nullopt stands for a missing row, so a stored empty value stays distinct; scalar_text()
  // returns empty text for both.
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

std::string SourcesBridgeTest::scalar_text(const std::string& sql) {
  auto conn = db_.pool.acquire();
  auto st = conn->prepare(sql);
  if (!st.step()) return {};
  return st.text(0);
}

}  // namespace veltora::sources::testing
