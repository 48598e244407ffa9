// The real program started headless: boot line and log file, the UI line and bridge.json, a second
// start handing over to the first, a database start-up failure that still serves, and a database
// another program holds.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "database/failure_policy.h"
#include "database/pool.h"
#include "database/startup.h"
#include "headless_run.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "shell/bridge_server.h"
#include "shell/command_table.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessRun;
using testing::read_file;
using testing::run_headless;
using testing::TempDir;

json call(const HeadlessRun& run, const std::string& name, int* status = nullptr, const std::string& args = "{}") {
  httplib::Client c("127.0.0.1", run.port);
  c.set_read_timeout(60, 0);
  auto res = c.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", run.token}}, args, "application/json");
  if (!res) return "no answer";
  if (status) *status = res->status;
  return json::parse(res->body);
}

// The answer's text as sent, member order included.
std::string call_text(const HeadlessRun& run, const std::string& name) {
  httplib::Client c("127.0.0.1", run.port);
  c.set_read_timeout(60, 0);
  auto res = c.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", run.token}}, "{}", "application/json");
  return res ? res->body : "no answer";
}

TEST(Startup, BootLineLogFileUiLineAndBridgeFile) {
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  json bridge_file;
  fs::perms bridge_perms{};
  std::string diag;
  json reports;
  HeadlessRun run = run_headless({"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"},
                                 [&](const HeadlessRun& r) {
                                   bridge_file = json::parse(read_file(data / "bridge.json"));
                                   bridge_perms = fs::status(data / "bridge.json").permissions();
                                   diag = call_text(r, "get_diag_info");
                                   reports = call(r, "reports_folder");
                                 });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO veltora_lib: )"
                                                    R"(\[Boot\] Veltora v0\.1\.52 数据目录 )" +
                                                    data.string() + "\n")))
      << run.out;
  EXPECT_EQ(bridge_file, json({{"port", run.port}, {"token", run.token}, {"pid", bridge_file["pid"]}}));
  // The services are attached and said so, as the desktop's setup hook does.
  EXPECT_NE(run.out.find(" INFO veltora_lib: [App] 数据库初始化完成，自动化任务已按表挂接\n"), std::string::npos) << run.out;
  EXPECT_EQ(bridge_perms, fs::perms::owner_read | fs::perms::owner_write);
  // Members in their declared order, as the page and a script see them.
  EXPECT_EQ(diag, R"({"version":"0.1.52","dataDir":)" + json(data.string()).dump() +
                      R"(,"logPath":)" + json((data / "logs" / "app.log").string()).dump() + "}");
  EXPECT_FALSE(fs::exists(data / "bridge.json"));  // removed at the clean exit
  // The reports folder is made when asked for, private to the user.
  EXPECT_EQ(reports, (data / "reports").string());
  EXPECT_EQ(fs::status(data / "reports").permissions(), fs::perms::owner_all);

  // The UI line goes to standard output only; the log file never holds the token.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(data / "logs")) {
    EXPECT_TRUE(std::regex_match(entry.path().filename().string(), std::regex(R"(app\.log\.\d{4}-\d\d-\d\d)")));
    EXPECT_EQ(read_file(entry.path()).find(run.token), std::string::npos);
    ++files;
  }
  EXPECT_EQ(files, 1u);
  EXPECT_FALSE(fs::exists(data / "panic.log"));
}

// Either stop signal ends the program on its own, with its log line, and takes bridge.json with it.
TEST(Startup, SigintAndSigtermEndItAndRemoveTheBridgeFile) {
  for (int stop_signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stop_signal);
    TempDir tmp;
    const fs::path data = tmp.path() / "veltora";
    bool had_file = false;
    HeadlessRun run = run_headless({"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"},
                                   [&](const HeadlessRun&) { had_file = fs::exists(data / "bridge.json"); }, stop_signal);
    ASSERT_TRUE(run.served) << run.out << run.err;
    EXPECT_FALSE(run.killed) << run.out;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(had_file);
    EXPECT_FALSE(fs::exists(data / "bridge.json"));
    EXPECT_NE(run.out.find("[App] 收到退出信号，正在退出"), std::string::npos) << run.out;
  }
}

// On a fresh data folder the first saved key creates the master key (in the private key file when no
// keyring is on the bus) and is stored only encrypted.
TEST(Startup, FirstSavedKeyCreatesTheMasterKey) {
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  const std::string key = "sk-first-key-0123456789abcdef";
  int save_status = 0;
  json configs;
  run_headless({"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"}, [&](const HeadlessRun& r) {
    httplib::Client c("127.0.0.1", r.port);
    json args = {{"provider", "deepseek"}, {"apiKey", key}, {"model", ""}, {"baseUrl", ""}};
    auto res = c.Post("/ipc/set_provider_key", {{"X-Veltora-Token", r.token}}, args.dump(), "application/json");
    if (res) save_status = res->status;
    configs = call(r, "get_provider_configs");
  });
  EXPECT_EQ(save_status, 200) << configs;
  ASSERT_TRUE(fs::exists(data / ".crypto_key"));
  EXPECT_EQ(fs::file_size(data / ".crypto_key"), 32u);
  EXPECT_EQ(fs::status(data / ".crypto_key").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const char* file : {"corvane.db", "corvane.db-wal"}) {
    if (fs::exists(data / file)) {
      EXPECT_EQ(read_file(data / file).find(key), std::string::npos) << file;
    }
  }
  bool has_key = false;
  for (const auto& entry : configs) {
    if (entry.value("provider", "") == "deepseek") has_key = entry.value("hasKey", false);
  }
  EXPECT_TRUE(has_key) << configs;
}

TEST(Startup, FilterColourAndMissingDataDirectory) {
  TempDir tmp;
  const std::string xdg = "XDG_DATA_HOME=" + tmp.path().string();
  HeadlessRun quiet = run_headless({"NO_COLOR=1", "VLTR_LOG=warn", xdg});
  EXPECT_TRUE(quiet.served);
  EXPECT_EQ(quiet.out.find("[Boot]"), std::string::npos) << quiet.out;
  EXPECT_NE(run_headless({"NO_COLOR=", xdg}).out.find("\x1b["), std::string::npos);  // empty: colour

  // No data directory: no boot line, the database start-up says why, and the program still serves.
  int status = 0;
  json pong;
  HeadlessRun homeless = run_headless({"NO_COLOR=1"}, {"--headless"},
                                      [&](const HeadlessRun& r) { pong = call(r, "ping", &status); });
  ASSERT_TRUE(homeless.served) << homeless.out;
  EXPECT_EQ(homeless.exit_code, 0);
  EXPECT_EQ(homeless.out.find("[Boot]"), std::string::npos);
  EXPECT_NE(homeless.out.find("[App] 数据库初始化失败: 无法定位系统应用数据目录"), std::string::npos) << homeless.out;
  EXPECT_EQ(homeless.out.find("自动化任务已按表挂接"), std::string::npos) << homeless.out;
  EXPECT_EQ(pong, "pong");
  EXPECT_EQ(homeless.err, "");
}

// A data folder with a place but no way to be made there (a file in its way): no serving without
// bridge.json, which a second start would look for; the log and the exit say which path.
TEST(Startup, ADataFolderThatCannotBeMadeEndsAHeadlessStart) {
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  testing::write_file(data, "a file where the data folder belongs");
  HeadlessRun run = run_headless({"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()});
  const std::string reason = "数据目录创建失败（" + data.string() + "）：File exists";
  EXPECT_FALSE(run.served) << run.out;
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.out.find("ERROR veltora_lib: [App] 数据目录不可用: " + reason + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "Veltora: " + reason + "\n");
  EXPECT_EQ(read_file(data), "a file where the data folder belongs");
}

TEST(Startup, SecondStartPrintsWhereTheFirstServesAndLeaves) {
  TempDir tmp;
  const std::vector<std::string> env{"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string()};
  HeadlessRun second;
  HeadlessRun first = run_headless(env, {"--headless"}, [&](const HeadlessRun&) { second = run_headless(env); });
  ASSERT_TRUE(first.served);
  EXPECT_TRUE(second.served);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.port, first.port);
  EXPECT_EQ(second.token, first.token);
  // After the first one ended, a new start serves by itself again.
  HeadlessRun third = run_headless(env);
  EXPECT_TRUE(third.served);
  EXPECT_NE(third.token, first.token);
}

TEST(Startup, DatabaseFromANewerReleaseStillServes) {
  TempDir tmp;
  const std::vector<std::string> env{"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()};
  ASSERT_TRUE(run_headless(env).served);
  {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(tmp.path() / "veltora" / "corvane.db"));
    pool.execute("INSERT INTO schema_migrations VALUES (23, 'future', CURRENT_TIMESTAMP, 1, zeroblob(48), 1)");
    pool.close();
  }
  // The update server's address leads to a closed port on this machine: no lookup, no request out.
  std::vector<std::string> run_env = env;
  run_env.push_back("VELTORA_TEST_CONNECT_TO=updates.veltora.invalid:443:127.0.0.1:" +
                    std::to_string(testing::free_loopback_port()));
  json pong, tones, default_pack, update_config, update_check, skip, materials;
  int check_status = 0, skip_status = 0, materials_status = 0;
  HeadlessRun run = run_headless(run_env, {"--headless"}, [&](const HeadlessRun& r) {
    pong = call(r, "ping");
    tones = call(r, "cf_platform_tones");
    default_pack = call(r, "cf_default_rulepack");
    update_config = call(r, "get_update_config");
    update_check = call(r, "check_for_update", &check_status);
    skip = call(r, "skip_version", &skip_status, R"({"version":"9.9.9"})");
    materials = call(r, "cf_list_materials", &materials_status, R"({"projectId":"p"})");
  });
  ASSERT_TRUE(run.served) << run.out;
  EXPECT_NE(run.out.find("[App] 数据库初始化失败: migration 23 was applied to this database but is unknown"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(pong, "pong");
  // Commands that take no managed value keep answering without the database.
  EXPECT_EQ(tones.size(), 3u) << tones;
  EXPECT_TRUE(default_pack.is_object()) << default_pack;
  EXPECT_EQ(update_config, json({{"auto_check_on_startup", true}, {"last_check_time", nullptr}, {"skip_version", nullptr}}));
  EXPECT_EQ(check_status, 400);
  ASSERT_TRUE(update_check.is_string());
  EXPECT_FALSE(update_check.get<std::string>().starts_with("state not managed")) << update_check;
  EXPECT_EQ(skip_status, 400);
  EXPECT_EQ(skip, "应用尚未初始化完成，请重启后再试");
  // Those that need it still answer the not-managed text.
  EXPECT_EQ(materials_status, 400);
  EXPECT_EQ(materials,
            "state not managed for field `pool` on command `cf_list_materials`. You must call `.manage()` before "
            "using this command");
  // The service steps of the setup hook are skipped without the application state.
  EXPECT_EQ(run.out.find("[Scheduler]"), std::string::npos);
}

// Another program holding the database (an agent in the middle of a write, a backup tool, a database
// shell left open) through the busy time-out: the start ends instead of serving without its database,
// and says why on standard error and in the log; once the holder is done a start serves again.
TEST(Startup, ADatabaseAnotherProgramHoldsEndsTheStartSayingWhy) {
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  const std::vector<std::string> env{"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()};
  ASSERT_TRUE(run_headless(env).served);
  const std::string reason = std::string(kDatabaseHeldSentence) + "：database is locked";
  {
    testing::WriteLockHolder holder(data / "corvane.db");
    ASSERT_TRUE(holder.held());
    HeadlessRun run = run_headless(env);
    EXPECT_FALSE(run.served) << run.out;
    EXPECT_EQ(run.exit_code, 101) << run.out << run.err;
    EXPECT_EQ(run.err, "Veltora: " + reason + "\n");
    const std::string line = "ERROR veltora_lib: [App] 数据库初始化失败: " + reason + "\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    std::string file_lines;
    for (const auto& entry : fs::directory_iterator(data / "logs")) file_lines += read_file(entry.path());
    EXPECT_NE(file_lines.find(line), std::string::npos) << file_lines;
    EXPECT_FALSE(fs::exists(data / "panic.log"));
  }
  EXPECT_TRUE(run_headless(env).served);
}

// A page write that meets the lock another program holds answers what to do before SQLite's text;
// the log keeps the cause, the fault record nothing. Once the holder is done the same write succeeds.
TEST(Startup, APageWriteOnADatabaseAnotherProgramHoldsSaysWhyAndRecordsNoFault) {
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  const std::string args = R"({"name":"新项目","brandName":"新品牌"})";
  int held_status = 0, free_status = 0;
  json held_answer, free_answer;
  HeadlessRun run = run_headless({"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"},
                                 [&](const HeadlessRun& r) {
                                   testing::WriteLockHolder holder(data / "corvane.db");
                                   ASSERT_TRUE(holder.held());
                                   held_answer = call(r, "create_project", &held_status, args);
                                   holder.release();
                                   free_answer = call(r, "create_project", &free_status, args);
                                 });
  ASSERT_TRUE(run.served) << run.out;
  EXPECT_EQ(held_status, 400);
  EXPECT_EQ(held_answer, std::string(kDatabaseHeldSentence) + "：database is locked");
  EXPECT_EQ(free_status, 200) << free_answer;
  EXPECT_NE(run.out.find("ERROR veltora_lib: [App] 命令 create_project 数据库操作失败: database is locked（SQLite 5）"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err.find("panic="), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(data / "panic.log"));
}

// With no managed values, every command of the application's table that takes `state` or `pool`
// answers the state-not-managed text naming its field. (Commands without one are not called: some reach
// the network or the desktop.)
TEST(Startup, WithoutManagedValuesStateAndPoolCommandsAnswerNotManaged) {
  install_command_router(nullptr);
  BridgeServer server;
  server.start();
  httplib::Client c("127.0.0.1", server.port());
  for (const CommandEntry* entry : command_router().entries()) {
    if (entry->managed == Managed::None) continue;
    auto res = c.Post(("/ipc/" + std::string(entry->name)).c_str(), {{"X-Veltora-Token", server.token()}}, "{}",
                      "application/json");
    ASSERT_TRUE(res) << entry->name;
    const std::string expected_field = entry->managed == Managed::State ? "state" : "pool";
    const std::string text = "state not managed for field `" + expected_field + "` on command `" +
                             std::string(entry->name) + "`. You must call `.manage()` before using this command";
    EXPECT_EQ(res->status, 400) << entry->name;
    EXPECT_EQ(json::parse(res->body), text) << entry->name;
  }
}

}  // namespace
}  // namespace veltora
