// The open-interface commands through a real bridge, with the user's home and configuration
// folders in a temporary folder and the program's own path pointed at a staged installation.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_paths.h"
#include "core/clock.h"
#include "projects/project_bridge.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::updates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// Keeps the final newline, so expected outputs below end in "\n".
std::string run(const std::string& command) { return veltora::testing::run_command(command).out; }

// Each test gets its own home, configuration folder and program path, so the commands never touch
// the real host files of the user running the tests.
class OpenapiCommands : public testing::ProjectBridgeTest {
 protected:
  // Only the home folder is created. The program path is set, but nothing exists there until a
  // test writes it, which is the state the "without the program" test needs.
  OpenapiCommands() : ProjectBridgeTest({openapi_commands()}) {
    fs::create_directories(home());
    set_program_dir(temp() / "app" / "bin");
  }
  // The path is global to the process, so it is cleared for the tests that follow.
  ~OpenapiCommands() override { test_hooks::set_program_path({}); }

  fs::path home() const { return temp() / "home"; }
  fs::path config() const { return temp() / "config"; }
  // The file "veltora" need not exist: the tests create only its neighbours, which are looked up
  // in the same folder.
  void set_program_dir(const fs::path& dir) { test_hooks::set_program_path(dir / "veltora"); }
  // The host configuration files as the table places them under the temporary folders.
  std::map<std::string, fs::path> host_files() const {
    // Only kavro lies under the configuration folder; the other three are in the home folder. The
    // map is sorted by key, so its order differs from the order in which the status lists the
    // hosts.
    return {{"kavro", config() / "com.pindleai.desktop" / "mcp.json"},
            {"zcode", home() / ".zcode" / "cli" / "config.json"},
            {"qwen", home() / ".qwen" / "settings.json"},
            {"codebuddy", home() / ".codebuddy" / "mcp.json"}};
  }
  // Reads the table directly, past the commands. "(none)" tells a missing row apart from a stored
  // "false".
  std::string stored_switch() {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT value FROM app_settings WHERE key = 'openapi_write_enabled'");
    return st.step() ? st.text(0) : std::string("(none)");
  }

  // Held as members so the variables are already set when the constructor body and the tests run.
  // They rely on temp() from the base class, which is built first.
  ScopedEnv home_env_{"HOME", home().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", config().string()};
};

TEST_F(OpenapiCommands, StatusReportsTheProgramsAndEachHostUnderEitherLayout) {
  const fs::path bin = temp() / "app" / "bin";
  fs::create_directories(bin);
  // An empty file is enough for the program to count as available, since the status only needs it
  // to be there.
  write_file(bin / "cv_mcp", "");
  // Each host is put into a different state: kavro has nothing, zcode an entry, qwen only a
  // folder, and codebuddy an entry that is a string.
  const auto files = host_files();
  fs::create_directories(files.at("zcode").parent_path());
  write_file(files.at("zcode"), R"({"mcpServers":{"veltora":{"command":"/x/cv_mcp"}}})");  // the other layout
  fs::create_directories(files.at("qwen").parent_path());                                   // folder, no file
  fs::create_directories(files.at("codebuddy").parent_path());
  write_file(files.at("codebuddy"), R"({"mcpServers":{"veltora":"/x/cv_mcp"}})");  // no object

  const json status = ok("openapi_status");
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["binDir"], bin.string());
  EXPECT_EQ(status["cvMcpPath"], (bin / "cv_mcp").string());
  // The path of cv is answered although this test never creates that file.
  EXPECT_EQ(status["cvPath"], (bin / "cv").string());
  EXPECT_EQ(status["writeEnabled"], false);
  EXPECT_EQ(status["contractVersion"], "1.0");
  // "detected" is already true when the folder exists, as for qwen. "installed" needs an object as
  // the entry, which is why codebuddy's string does not count, while zcode's object does even
  // under the layout it does not normally use.
  const json expected_hosts = json::array({
      {{"id", "kavro"}, {"name", "KAVRO购销助手"}, {"nested", false}, {"configPath", files.at("kavro").string()},
       {"detected", false}, {"installed", false}},
      {{"id", "zcode"}, {"name", "ZCode（智谱）"}, {"nested", true}, {"configPath", files.at("zcode").string()},
       {"detected", true}, {"installed", true}},
      {{"id", "qwen"}, {"name", "千问 Code（阿里）"}, {"nested", false}, {"configPath", files.at("qwen").string()},
       {"detected", true}, {"installed", false}},
      {{"id", "codebuddy"}, {"name", "CodeBuddy（腾讯）"}, {"nested", false},
       {"configPath", files.at("codebuddy").string()}, {"detected", true}, {"installed", false}},
  });
  EXPECT_EQ(status["hosts"], expected_hosts);

  // A relative XDG_CONFIG_HOME is not used: the desktop host falls back to ~/.config.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(ok("openapi_status")["hosts"][0]["configPath"], (home() / ".config" / "com.pindleai.desktop" / "mcp.json").string());
}

TEST_F(OpenapiCommands, WithoutTheProgramStatusIsStillCompleteAndInstallingRefuses) {
  const json status = ok("openapi_status");
  EXPECT_EQ(status["available"], false);
  // The paths are null, not empty strings, while the list of hosts stays complete.
  EXPECT_TRUE(status["binDir"].is_null() && status["cvMcpPath"].is_null() && status["cvPath"].is_null());
  ASSERT_EQ(status["hosts"].size(), 4u);
  EXPECT_EQ(status["hosts"][3]["id"], "codebuddy");

  const std::string missing = "未找到接口程序（cv-mcp）——本安装缺少开放接口组件，请升级安装包";
  EXPECT_EQ(error("openapi_install_host", {{"host", "qwen"}}), missing);
  // The program is checked before the host's name: an unknown host gets the same message until
  // cv_mcp exists, and only then is the name itself refused.
  EXPECT_EQ(error("openapi_install_host", {{"host", "nohost"}}), missing);
  fs::create_directories(temp() / "app" / "bin");
  write_file(temp() / "app" / "bin" / "cv_mcp", "");
  EXPECT_EQ(error("openapi_install_host", {{"host", "nohost"}}), "未知宿主：nohost");
  // A refused installation leaves no folder behind.
  EXPECT_FALSE(fs::exists(home() / ".qwen"));
}

TEST_F(OpenapiCommands, TheSwitchIsStoredForTheMcpServerAndOnlyExactTrueIsOn) {
  // With nothing stored, the switch is off, the budget is 20 and the spending is 0.
  EXPECT_EQ(ok("openapi_get_write_switch"), json::parse(R"({"enabled":false,"monthBudgetYuan":20.0,"monthSpentYuan":0.0})"));
  EXPECT_EQ(ok("openapi_set_write_switch", {{"enabled", true}}).dump(), R"({"enabled":true})");
  EXPECT_EQ(stored_switch(), "true");
  EXPECT_EQ(ok("openapi_status")["writeEnabled"], true);
  EXPECT_EQ(ok("openapi_get_write_switch")["enabled"], true);
  // Runs only where the sqlite3 tool is installed. A separate process reads the database file, so
  // the value must have been committed and not just be visible on the test's own connections.
  if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
    EXPECT_EQ(run("sqlite3 '" + (data_dir() / "corvane.db").string() +
                  "' \"SELECT value FROM app_settings WHERE key = 'openapi_write_enabled'\""),
              "true\n");
  }

  EXPECT_EQ(ok("openapi_set_write_switch", {{"enabled", false}}).dump(), R"({"enabled":false})");
  EXPECT_EQ(stored_switch(), "false");  // turned off, not deleted
  // Near misses are written straight into the table, past the command. A difference in case, a
  // leading space or a "1" all read as off.
  for (const char* value : {"TRUE", " true", "True", "1"}) {
    pool.execute("UPDATE app_settings SET value = ? WHERE key = 'openapi_write_enabled'", std::string(value));
    EXPECT_EQ(ok("openapi_status")["writeEnabled"], false) << value;
    EXPECT_EQ(ok("openapi_get_write_switch")["enabled"], false) << value;
  }
  // A string in place of a boolean is refused, and the row keeps the "1" from the last round of
  // the loop.
  EXPECT_NE(call("openapi_set_write_switch", {{"enabled", "yes"}}).status, 200);
  EXPECT_EQ(stored_switch(), "1");
}

TEST_F(OpenapiCommands, TheMonthsSpendingIsRoundedToThreeDecimals) {
  // Inserted in the order project, task, run, because each row refers to the one before it. The
  // run starts now, so its cost belongs to the current month.
  pool.execute("INSERT OR IGNORE INTO projects (id, name, brand_name, created_at, updated_at) VALUES ('p1', 'p', 'b', 1, 1)");
  pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, created_at) VALUES ('t1', 'p1', 'probe', '0 0 8 * * 1', 0)");
  pool.execute("INSERT INTO automation_runs (id, task_id, status, cost, started_at) VALUES ('r1', 't1', 'success', ?, ?)",
               1.23456, unix_now());
  pool.execute("INSERT OR REPLACE INTO app_settings(key, value) VALUES('automation_budget_yuan', '55.5')");
  // The cost 1.23456 rounds to 1.235. The budget is stored as text and answered as the number
  // 55.5.
  EXPECT_EQ(ok("openapi_get_write_switch"), json::parse(R"({"enabled":false,"monthBudgetYuan":55.5,"monthSpentYuan":1.235})"));
  // JSON has no infinity, so a budget stored as "inf" is answered as null.
  pool.execute("UPDATE app_settings SET value = 'inf' WHERE key = 'automation_budget_yuan'");
  EXPECT_TRUE(ok("openapi_get_write_switch")["monthBudgetYuan"].is_null());
}

TEST_F(OpenapiCommands, TheInstalledProgramIsWrittenIntoEveryHostAndRuns) {
  const fs::path prefix = temp() / "prefix";
  // Installs the real build into a temporary prefix, so the test covers the programs and the
  // folder layout a user would receive.
  const std::string install = "cmake --install '" + std::string(VELTORA_BINARY_DIR) + "' --prefix '" + prefix.string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  // Must come before the status and the installations, since the path written into every host file
  // is derived from it.
  set_program_dir(prefix / "bin");

  const json status = ok("openapi_status");
  ASSERT_EQ(status["available"], true);
  EXPECT_EQ(status["cvMcpPath"], (prefix / "bin" / "cv_mcp").string());
  EXPECT_TRUE(fs::exists(status["cvPath"].get<std::string>()));

  for (const auto& [host, file] : host_files()) {
    SCOPED_TRACE(host);
    const json first = ok("openapi_install_host", {{"host", host}});
    // The extra parentheses are needed because the macro would otherwise split the braced list at
    // its commas.
    EXPECT_EQ(first, (json{{"ok", true},
                           {"host", host},
                           {"configPath", file.string()},
                           {"created", true},
                           {"cvMcpPath", (prefix / "bin" / "cv_mcp").string()}}));
    const std::string bytes = read_file(file);
    // Installing again reports that no file was created and must leave the file identical byte for
    // byte.
    EXPECT_EQ(ok("openapi_install_host", {{"host", host}})["created"], false);
    EXPECT_EQ(read_file(file), bytes);

    const json doc = json::parse(bytes);
    // zcode keeps its servers under mcp.servers, the other hosts under a top-level mcpServers.
    const json& entry = host == "zcode" ? doc["mcp"]["servers"]["veltora"] : doc["mcpServers"]["veltora"];
    // Runs the command exactly as the host file names it, which proves that the written path leads
    // to a working program.
    EXPECT_EQ(run("'" + entry["command"].get<std::string>() + "' --version"), "0.1.52\n");
  }
  const json after = ok("openapi_status");
  // Every host is now both detected and installed, including those whose folders did not exist
  // before.
  for (const json& host : after["hosts"]) {
    EXPECT_EQ(host["detected"], true) << host["id"];
    EXPECT_EQ(host["installed"], true) << host["id"];
  }
}

}  // namespace
}  // namespace veltora::updates

#endif
