// Keeps the rooms of src/ layered: every `#include "room/…"` of a file must name its own room or one
// below it that the table lets it use, and no two rooms may reach each other through their includes.
// A new room gets a row here before its first file lands.

#include <gtest/gtest.h>

#include <algorithm>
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

struct Room {
  std::string name;
  // What the room may include besides itself: a room name allows all of it, a header path just that file.
  std::vector<std::string> may_include;
};
// Lowest room first; a row names only rooms above it in this list.
using RoomTable = std::vector<Room>;

RoomTable src_rooms() {
  // Every domain room may use the floor, which holds the process services (runtime, events, AI task
  // registry, fault record, close-to-tray flag, embedded assets).
  const std::vector<std::string> floor = {"core", "auth", "database", "platforms", "ai", "process"};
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
      {"platforms", {"core"}},
      {"ai", {"core", "auth", "database", "platforms"}},
      {"siteaudit", feature({})},
      {"scheduler", feature({})},
      {"probe", feature({})},
      {"projects", feature({"scheduler/webhook.h", "siteaudit"})},
      {"metrics", feature({"probe"})},
      // Topic suggestions start from the latest figures per question.
      {"content_factory", feature({"metrics/insights.h"})},
      // Calibration compares against the same run sets the dashboards use; the variant probe spends
      // under the automation budget.
      {"analysis", feature({"probe", "metrics/run_sets.h", "scheduler/runs.h"})},
      // The registry reads stored name lists the way the verdicts do; the cited-source analysis
      // joins the source map with the top-cited list and the analysis texts; brand discovery asks a
      // platform through the probing adapter.
      {"sources", feature({"analysis/verdict.h", "analysis/source_material.h", "analysis/texts.h",
                           "metrics/answers.h", "probe"})},
      {"traffic", feature({})},
      {"updates", feature({})},
      // The report font is the front end's interface font, read from the embedded assets; report
      // generation reads the figures, the source map and the cited-source analysis; the audit
      // documents read stored audits.
      {"reports", feature({"probe", "process/assets.h", "metrics/project_metrics.h", "sources/source_map.h",
                           "sources/source_analysis.h", "siteaudit"})},
      // Brand knowledge reads web sites as the audit does, asks the model as question generation does,
      // and runs the fact check as a probe round under the automation budget.
      {"knowledge", feature({"probe", "analysis/gen_request.h", "analysis/verdict.h", "siteaudit", "scheduler/runs.h"})},
      // The automation chains that join the scheduler to probing, analysis, metrics and the site
      // audit; the report run writes the report and mails it with the SMTP settings.
      {"automation", feature({"probe", "analysis", "metrics", "scheduler", "siteaudit", "reports/generate.h",
                              "projects/settings.h", "projects/settings_values.h"})},
      // The command router, its context and the plug-in facilities: what the shell and the commands share.
      {"router", {"core", "process", "database", "scheduler"}},
      {"commands", feature({"probe", "analysis", "metrics", "projects", "siteaudit", "scheduler", "sources", "traffic",
                            "content_factory", "automation", "reports", "knowledge", "updates", "router"})},
      // The console programs' room: database bootstrap, MCP protocol, read and write tools.
      {"cli", feature({"probe", "analysis", "metrics", "projects", "siteaudit", "scheduler", "sources", "traffic",
                       "content_factory"})},
      {"shell", {"core", "process", "auth", "database", "scheduler", "automation", "router", "commands"}},
      // The preview window hands its scheme's requests to the one report preview handler.
      {"desktop", {"core", "process", "database", "scheduler", "router", "shell", "commands/report_preview.h"}},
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

// Includes of another room; one without a folder is generated at build time, beside the file.
bool crosses_rooms(const Include& inc) {
  return inc.target.find('/') != std::string::npos && room_of(inc.target) != room_of(inc.file);
}

// The first cycle among the rooms the includes join, as "a -> b -> a"; empty when there is none.
std::string first_room_cycle(const std::vector<Include>& graph) {
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& inc : graph) {
    if (crosses_rooms(inc)) edges[room_of(inc.file)].insert(room_of(inc.target));
  }
  enum class Mark { Unseen, OnPath, Done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::string found;
  auto visit = [&](auto&& self, const std::string& room) -> void {
    marks[room] = Mark::OnPath;
    path.push_back(room);
    for (const auto& next : edges[room]) {
      if (!found.empty()) break;
      if (marks[next] == Mark::OnPath) {
        auto from = std::find(path.begin(), path.end(), next);
        for (auto it = from; it != path.end(); ++it) found += *it + " -> ";
        found += next;
      } else if (marks[next] == Mark::Unseen) {
        self(self, next);
      }
    }
    path.pop_back();
    marks[room] = Mark::Done;
  };
  for (const auto& [room, targets] : edges) {
    if (found.empty() && marks[room] == Mark::Unseen) visit(visit, room);
  }
  return found;
}

// Every way the includes break the table, one text each; empty when the layering holds.
std::vector<std::string> layering_faults(const RoomTable& table, const std::vector<Include>& graph) {
  std::vector<std::string> faults;
  std::map<std::string, std::size_t> level;
  for (std::size_t i = 0; i < table.size(); ++i) level[table[i].name] = i;

  for (std::size_t i = 0; i < table.size(); ++i) {
    for (const auto& allowed : table[i].may_include) {
      auto target = level.find(room_of(allowed));
      if (target == level.end() || target->second >= i) {
        faults.push_back("the row of \"" + table[i].name + "\" names \"" + allowed + "\", which is not below it");
      }
    }
  }

  for (const auto& inc : graph) {
    if (!crosses_rooms(inc)) continue;
    const std::string where = "src/" + inc.file + ":" + std::to_string(inc.line) + ": ";
    const std::string room = room_of(inc.file);
    auto own = level.find(room);
    if (own == level.end()) {
      faults.push_back(where + "room \"" + room + "\" has no row in the layering table");
      continue;
    }
    auto target = level.find(room_of(inc.target));
    if (target != level.end() && target->second > own->second) {
      faults.push_back(where + "room \"" + room + "\" includes \"" + inc.target + "\" of a room above it");
      continue;
    }
    const auto& row = table[own->second].may_include;
    const bool allowed = std::any_of(row.begin(), row.end(), [&](const std::string& a) {
      return a == room_of(inc.target) || a == inc.target;
    });
    if (!allowed) faults.push_back(where + "room \"" + room + "\" may not include \"" + inc.target + "\"");
  }

  if (std::string cycle = first_room_cycle(graph); !cycle.empty()) {
    faults.push_back("the rooms include each other: " + cycle);
  }
  return faults;
}

TEST(Layering, EveryIncludeOfSrcStaysWithinItsRoomsReach) {
  const auto includes = includes_under(fs::path(VELTORA_SOURCE_DIR) / "src");
  ASSERT_GT(includes.size(), 100u) << "the source tree was not found";
  for (const auto& fault : layering_faults(src_rooms(), includes)) ADD_FAILURE() << fault;
}

bool any_fault_says(const std::vector<std::string>& faults, const std::string& text) {
  return std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.find(text) != f.npos; });
}

TEST(Layering, CyclesAndUpwardIncludesAreRefused) {
  const RoomTable ordered = {{"low", {}}, {"mid", {"low"}}, {"top", {"mid", "low/one.h"}}};
  // A table that wrongly lets two rooms use each other: only the cycle check stops the graph.
  const RoomTable tangled = {{"low", {"mid"}}, {"mid", {"low"}}};
  struct Case {
    const char* what;
    const RoomTable& table;
    std::vector<Include> graph;
    const char* fault;  // a text one fault contains; null when the graph is sound
  };
  const Case cases[] = {
      {"downward includes", ordered, {{"mid/a.cpp", 1, "low/one.h"}, {"top/b.cpp", 1, "mid/a.h"}}, nullptr},
      {"own room and generated files", ordered, {{"low/a.cpp", 1, "low/b.h"}, {"low/a.cpp", 2, "gen.h"}}, nullptr},
      {"a header the row names", ordered, {{"top/b.cpp", 1, "low/one.h"}}, nullptr},
      {"an upward include", ordered, {{"mid/a.cpp", 3, "top/b.h"}}, "src/mid/a.cpp:3: room \"mid\" includes \"top/b.h\" of a room above it"},
      {"a cycle over an upward include", ordered, {{"mid/a.cpp", 1, "low/one.h"}, {"low/one.cpp", 1, "mid/a.h"}},
       "the rooms include each other: low -> mid -> low"},
      {"a cycle the table allows", tangled, {{"low/a.cpp", 1, "mid/b.h"}, {"mid/b.cpp", 1, "low/a.h"}},
       "the rooms include each other: low -> mid -> low"},
      {"a row naming a room above", tangled, {}, "the row of \"low\" names \"mid\", which is not below it"},
      {"a cycle through three rooms", tangled,
       {{"low/a.cpp", 1, "mid/b.h"}, {"mid/b.cpp", 1, "top/c.h"}, {"top/c.cpp", 1, "low/a.h"}},
       "the rooms include each other: low -> mid -> top -> low"},
      {"a lower room the row does not name", ordered, {{"top/b.cpp", 1, "low/two.h"}}, "may not include \"low/two.h\""},
      {"a room without a row", ordered, {{"new/a.cpp", 1, "low/one.h"}}, "room \"new\" has no row"},
  };
  for (const auto& c : cases) {
    const auto faults = layering_faults(c.table, c.graph);
    if (c.fault == nullptr) {
      EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
    } else {
      EXPECT_TRUE(any_fault_says(faults, c.fault)) << c.what << ": expected \"" << c.fault << "\"";
    }
  }
}

TEST(Layering, TheRoomsTableKeepsTheMapsRules) {
  struct Case {
    Include inc;
    bool allowed;
  };
  const Case cases[] = {
      {{"database/repos/questions.cpp", 1, "probe/round.h"}, false},
      {{"core/clock.cpp", 1, "shell/logging.h"}, false},
      {{"metrics/insights.cpp", 1, "analysis/verdict.h"}, false},
      {{"ai/model_client.cpp", 1, "probe/adapter.h"}, false},
      {{"ai/model_client.cpp", 1, "platforms/catalog.h"}, true},
      {{"metrics/insights.cpp", 1, "ai/model_client.h"}, true},
      {{"process/assets.cpp", 1, "embedded_assets.h"}, true},
      {{"metrics/insights.cpp", 1, "process/runtime.h"}, true},
      {{"metrics/insights.cpp", 1, "shell/bridge_server.h"}, false},  // the shell is the top of the program
      {{"metrics/insights.cpp", 1, "router/command_router.h"}, false},  // domain rooms know no commands
      {{"process/runtime.cpp", 1, "database/pool.h"}, false},
      {{"commands/projects.cpp", 1, "router/app_state.h"}, true},
      {{"commands/projects.cpp", 1, "shell/setup.h"}, false},
      {{"shell/command_table.cpp", 1, "commands/groups.h"}, true},
      {{"router/command_router.cpp", 1, "commands/groups.h"}, false},
      {{"siteaudit/fetcher.cpp", 1, "reports/blocks.h"}, false},
      {{"metrics/insights.cpp", 1, "content_factory/topics.h"}, false},
  };
  const auto table = src_rooms();
  for (const auto& c : cases) {
    EXPECT_EQ(layering_faults(table, {c.inc}).empty(), c.allowed) << c.inc.file << " -> " << c.inc.target;
  }
}

TEST(Layering, EveryRoomHasARowAndAPlaceOnTheMap) {
  const fs::path root(VELTORA_SOURCE_DIR);
  std::set<std::string> rows;
  for (const auto& [room, allowed] : src_rooms()) {
    rows.insert(room);
    EXPECT_TRUE(fs::is_directory(root / "src" / room)) << room;
    for (const auto& target : allowed) EXPECT_TRUE(fs::exists(root / "src" / target)) << room << " -> " << target;
  }
  std::ifstream in(root / "docs" / "ARCHITECTURE.md");
  std::set<std::string> mapped;
  static const std::regex kMapLine(R"re(^  ([a-z_]+) )re");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kMapLine)) mapped.insert(m[1]);
  }
  for (const auto& entry : fs::directory_iterator(root / "src")) {
    if (!entry.is_directory()) continue;
    const std::string room = entry.path().filename().string();
    EXPECT_TRUE(rows.count(room)) << "src/" << room << " has no row in the layering table";
    EXPECT_TRUE(mapped.count(room)) << "src/" << room << " is not on the map in docs/ARCHITECTURE.md";
  }
}

}  // namespace
