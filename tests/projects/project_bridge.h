/*
 * Starts a database, puts a command router over chosen command groups and serves it over HTTP, so
 * a test's command makes the same trip as a real request. A call goes through post() to the
 * server, whose route callback passes it to the router, and the JSON reply comes back to the test.
 * The call helpers differ in the status they expect and the form they return. Members are built in
 * declaration order, which start-up relies on: directory, environment, database, then router and
 * server.
 */
#pragma once
// The project and settings commands behind a real bridge server on 127.0.0.1, over a database made
// by the program's own start-up in a temporary data directory (with a private master key file).

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "auth/vault.h"
#include "commands/groups.h"
#include "database/startup.h"
#include "process/events.h"
#include "process/runtime.h"
#include "router/app_state.h"
#include "shell/bridge_server.h"
#include "support/test_support.h"

namespace veltora::testing {

// Status 0 with a null body means that no HTTP response arrived.
struct BridgeAnswer {
  int status = 0;
  nlohmann::json body;
};

class ProjectBridgeTest : public ::testing::Test {
 protected:
  ProjectBridgeTest() : ProjectBridgeTest({project_commands(), settings_commands()}) {}
  // A bridge over other command groups.
  explicit ProjectBridgeTest(std::vector<std::span<const CommandEntry>> groups)
      : db_(start_database(dir_.path() / "xdg" / "veltora")), pool(db_.pool) {
    state_ = std::make_shared<AppState>(AppState{db_.pool, scheduler::built_scheduler(db_.scheduler)});
    router_ = std::make_unique<CommandRouter>(std::move(groups), state_, spawn_detached);
    BridgeOptions options;
    // Captures this, so the router must outlive the server; server_ is declared last and is
    // therefore destroyed first.
    options.route = [this](CommandCall& call) { return router_->route(call); };
    options.events = &hub_;
    server_ = std::make_unique<BridgeServer>(std::move(options));
    server_->start();
  }
  ~ProjectBridgeTest() override {
    server_->stop();
    auth::forget_cached_master_key();
  }

  std::filesystem::path data_dir() const { return dir_.path() / "xdg" / "veltora"; }
  const std::filesystem::path& temp() const { return dir_.path(); }

  BridgeAnswer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto res = post(name, args);
    if (!res) return {0, nullptr};
    return {res->status, nlohmann::json::parse(res->body)};
  }
  // The answer's text as sent (member order included) of a call that must succeed.
  std::string ok_text(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    // Returns the raw body because nlohmann::json sorts object keys, which would lose the order
    // that was sent.
    auto res = post(name, args);
    EXPECT_TRUE(res && res->status == 200) << name << " " << args.dump();
    return res ? res->body : "";
  }
  // The result of a call that must succeed.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = call(name, args);
    EXPECT_EQ(answer.status, 200) << name << " " << args.dump() << " -> " << answer.body.dump();
    return answer.body;
  }
  // The error text of a call that must fail.
  std::string error(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = call(name, args);
    EXPECT_NE(answer.status, 200) << name << " " << args.dump() << " -> " << answer.body.dump();
    // A string body is returned without its JSON quotes, so tests can compare it with the plain
    // message.
    return answer.body.is_string() ? answer.body.get<std::string>() : answer.body.dump();
  }

 private:
  httplib::Result post(const std::string& name, const nlohmann::json& args) {
    // Each call has its own client, so threads can send commands at the same time without sharing
    // a connection.
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60, 0);
    return client.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", server_->token()}}, args.dump(),
                       "application/json");
  }
  TempDir dir_;
  // The overrides come after dir_, whose path they use, and before db_, whose start-up must see
  // them.
  ScopedEnv xdg_{"XDG_DATA_HOME", (dir_.path() / "xdg").string()};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv service_{"VLTR_KEYRING_SERVICE", "veltora-test"};
  ScopedEnv key_file_{"VLTR_LEGACY_KEY_FILE", (dir_.path() / "master.key").string()};
  db::DatabaseState db_;

  static db::DatabaseState start_database(const std::filesystem::path& data_dir) {
    // The cache outlives a fixture within the process, and a key kept from an earlier test would
    // not belong to this test's key file.
    auth::forget_cached_master_key();
    auth::set_master_key_creation(true);
    std::filesystem::create_directories(data_dir);
    auto db = db::init_database(data_dir, scheduler::new_scheduler_object);
    // Throwing here ends the fixture's construction, so no test body runs without a database.
    if (!db) throw std::runtime_error("database start-up failed");
    return std::move(*db);
  }

 protected:
  db::DbPool& pool;

 private:
  std::shared_ptr<AppState> state_;
  std::unique_ptr<CommandRouter> router_;
  EventHub hub_;
  std::unique_ptr<BridgeServer> server_;
};

}  // namespace veltora::testing
