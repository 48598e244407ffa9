// A database the program cannot write, behind a real bridge: a write answers what failed and what to
// do, then SQLite's own text.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "project_bridge.h"
#include "router/command_router.h"

namespace veltora::testing {
namespace {

using nlohmann::json;

class ReadOnlyDatabase : public ProjectBridgeTest {};

TEST_F(ReadOnlyDatabase, AWriteSaysWhatFailedBeforeSQLitesText) {
  auto read_only = db::DbPool::open(db::PoolOptions::read_only(data_dir() / "corvane.db"));
  auto state = std::make_shared<AppState>(AppState{read_only, nullptr});
  CommandRouter router({project_commands()}, state, spawn_detached);
  EventHub hub;
  BridgeOptions options;
  options.route = [&](CommandCall& call) { return router.route(call); };
  options.events = &hub;
  BridgeServer server(std::move(options));
  server.start();

  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60, 0);
  auto res = client.Post("/ipc/create_project", {{"X-Veltora-Token", server.token()}},
                         json{{"name", "只读"}, {"brandName", "品牌"}}.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 200);
  EXPECT_EQ(json::parse(res->body),
            "数据库文件只读，无法写入，请检查数据目录的权限和所在磁盘后重试：attempt to write a readonly database");
  // Reads still answer.
  auto listed = client.Post("/ipc/list_projects", {{"X-Veltora-Token", server.token()}}, "{}", "application/json");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200) << listed->body;
  server.stop();
}

}  // namespace
}  // namespace veltora::testing
