// Keeps the rooms of src/ layered: every `#include "room/…"` of a file must name its own room or one
// that the table below lets it use. A new room gets a row here before its first file lands.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef VELTORA_SOURCE_DIR
#error "VELTORA_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

// What each room may include besides itself: a room name allows all of it, a header path just that file.
// Lower rooms come first; nothing in a row may name a room further down.
std::map<std::string, std::vector<std::string>> allowed_rooms() {
  // Every domain room may use the floor, which holds the process services (runtime, events, AI task
  // registry, fault record, close-to-tray flag, embedded assets); only the programs' top rooms
  // (commands, desktop, bin) reach the shell.
  const std::vector<std::string> floor = {"core", "auth", "database", "ai", "process"};
  auto feature = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = floor;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  return {
      {"core", {}},
      {"process", {"core"}},
      {"auth", {"core"}},
      // The border failure policy records database errors and faults in the fault record.
      {"database", {"core", "auth", "process/panic_log.h"}},
      // The platform catalogue is plain data that names the parser platforms' endpoints.
      {"ai", {"core", "auth", "database", "probe/catalog.h"}},
      // The audit documents embed the front end's font from the asset table.
      // The audit exports share the reports room's white label and font.
      {"siteaudit", feature({"reports/blocks.h", "reports/inputs.h"})},
      {"scheduler", feature({})},
      {"content_factory", feature({"metrics/insights.h"})},
      {"probe", feature({})},
      {"projects", feature({"scheduler/webhook.h", "siteaudit"})},
      {"metrics", feature({"probe"})},
      // Calibration compares against the same run sets the dashboards use.
      {"analysis", feature({"probe", "metrics/run_sets.h"})},
      // The registry reads stored name lists the way the verdicts do; the cited-source analysis
      // joins the source map with the top-cited list and the analysis texts; brand discovery asks a
      // platform through the probing adapter.
      {"sources", feature({"analysis/verdict.h", "analysis/source_material.h", "analysis/texts.h",
                           "metrics/answers.h", "probe"})},
      {"traffic", feature({})},
      {"updates", feature({})},
      // The report font is the front end's interface font, read from the embedded assets; report
      // generation reads the figures, the source map and the cited-source analysis.
      {"reports", feature({"probe", "process/assets.h", "metrics/project_metrics.h", "sources/source_map.h",
                           "sources/source_analysis.h"})},
      // Brand knowledge reads web sites as the audit does, asks the model as question generation does,
      // and runs the fact check as a probe round under the automation budget.
      {"knowledge", feature({"probe", "analysis/gen_request.h", "analysis/verdict.h", "siteaudit", "scheduler/runs.h"})},
      // The automation chains that join the scheduler to probing, analysis and metrics; the report
      // run writes the report and mails it with the SMTP settings.
      {"automation", feature({"probe", "analysis", "metrics", "scheduler", "reports/generate.h", "projects/settings.h",
                              "projects/settings_values.h"})},
      {"commands", feature({"probe", "analysis", "metrics", "projects", "siteaudit", "scheduler", "sources", "traffic",
                            "content_factory", "automation", "reports", "knowledge", "updates",
                            "shell/app_state.h", "shell/command_router.h", "shell/plugins.h"})},
      // The console programs' room: database bootstrap, MCP protocol, read and write tools.
      {"cli", feature({"probe", "analysis", "metrics", "projects", "siteaudit", "scheduler", "sources", "traffic",
                       "content_factory"})},
      {"shell", {"core", "process", "auth", "database", "scheduler", "automation", "commands"}},
      // The preview window hands its scheme's requests to the one report preview handler.
      {"desktop", {"core", "process", "database", "scheduler", "shell", "commands/report_preview.h"}},
      // The MCP server finds the session bus before its first thread starts; the console programs
      // keep the key file beside their database; the desktop program applies a downloaded release
      // in its own mode.
      {"bin", {"core", "process", "shell", "cli", "auth/session_bus.h", "auth/vault.h", "updates/installation.h"}},
  };
}

struct Include {
  std::string file;  // relative to src/
  int line;
  std::string target;
};

std::vector<Include> includes_under(const fs::path& src) {
  static const std::regex kQuoted(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      std::smatch m;
      if (std::regex_search(text, m, kQuoted)) {
        out.push_back({fs::relative(entry.path(), src).generic_string(), line, m[1]});
      }
    }
  }
  return out;
}

std::string room_of(const std::string& path) { return path.substr(0, path.find('/')); }

// Empty when allowed, else why not.
std::string check(const std::map<std::string, std::vector<std::string>>& table, const Include& inc) {
  const std::string room = room_of(inc.file);
  if (inc.target.find('/') == std::string::npos) return {};  // generated at build time, beside the file
  const std::string target_room = room_of(inc.target);
  if (target_room == room) return {};
  auto row = table.find(room);
  if (row == table.end()) return "room \"" + room + "\" has no row in the layering table";
  for (const auto& allowed : row->second) {
    if (allowed == target_room || allowed == inc.target) return {};
  }
  return "room \"" + room + "\" may not include \"" + inc.target + "\"";
}

TEST(Layering, EveryIncludeStaysWithinItsRoomsReach) {
  const auto table = allowed_rooms();
  const auto includes = includes_under(fs::path(VELTORA_SOURCE_DIR) / "src");
  ASSERT_GT(includes.size(), 100u) << "the source tree was not found";
  for (const auto& inc : includes) {
    const std::string why = check(table, inc);
    EXPECT_TRUE(why.empty()) << "src/" << inc.file << ":" << inc.line << ": " << why;
  }
}

TEST(Layering, TheCheckRefusesWhatTheTableDoesNotAllow) {
  const auto table = allowed_rooms();
  struct Case {
    Include inc;
    bool allowed;
  };
  const Case cases[] = {
      {{"database/repos/questions.cpp", 1, "probe/round.h"}, false},
      {{"core/clock.cpp", 1, "shell/logging.h"}, false},
      {{"metrics/insights.cpp", 1, "analysis/verdict.h"}, false},
      {{"ai/model_client.cpp", 1, "probe/adapter.h"}, false},  // only the catalogue of that room
      {{"ai/model_client.cpp", 1, "probe/catalog.h"}, true},
      {{"metrics/insights.cpp", 1, "ai/model_client.h"}, true},
      {{"newroom/thing.cpp", 1, "core/clock.h"}, false},
      {{"newroom/thing.cpp", 1, "newroom/other.h"}, true},
      {{"process/assets.cpp", 1, "embedded_assets.h"}, true},
      {{"metrics/insights.cpp", 1, "process/runtime.h"}, true},
      {{"metrics/insights.cpp", 1, "shell/bridge_server.h"}, false},  // the shell is the top of the program
      {{"process/runtime.cpp", 1, "database/pool.h"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(table, c.inc).empty(), c.allowed) << c.inc.file << " -> " << c.inc.target;
  }
}

TEST(Layering, NoRowNamesARoomThatDoesNotExist) {
  const fs::path src = fs::path(VELTORA_SOURCE_DIR) / "src";
  for (const auto& [room, allowed] : allowed_rooms()) {
    EXPECT_TRUE(fs::is_directory(src / room)) << room;
    for (const auto& target : allowed) EXPECT_TRUE(fs::exists(src / target)) << room << " -> " << target;
  }
}

}  // namespace
