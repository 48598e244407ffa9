// Keeps one writer per table: every INSERT, UPDATE, DELETE or REPLACE statement of src/ stands in
// the one file the table below names, its repository in database/ or, for a table only one room
// uses, that room's store file named in docs/ARCHITECTURE.md. A new table gets a row here first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef VELTORA_SOURCE_DIR
#error "VELTORA_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

// Table -> the one file (relative to src/) that writes it.
using WriterTable = std::map<std::string, std::string>;

WriterTable src_writers() {
  return {
      {"schema_migrations", "database/migrator.cpp"},
      {"app_settings", "database/settings.cpp"},
      {"projects", "database/repos/projects.cpp"},
      {"question_pool", "database/repos/question_pool.cpp"},
      {"question_groups", "database/repos/question_groups.cpp"},
      {"provider_keys", "database/repos/provider_keys.cpp"},
      {"probe_runs", "database/repos/probe_runs.cpp"},
      {"answer_snapshots", "database/repos/answer_snapshots.cpp"},
      {"analysis_results", "database/repos/analysis_results.cpp"},
      {"calibration_runs", "database/repos/calibration_runs.cpp"},
      {"content_items", "database/repos/content_items.cpp"},
      {"brand_knowledge", "database/repos/brand_knowledge.cpp"},
      {"site_audits", "database/repos/site_audits.cpp"},
      {"site_verifications", "database/repos/site_verifications.cpp"},
      {"automation_tasks", "database/repos/automation.cpp"},
      {"automation_runs", "database/repos/automation.cpp"},
      // The content factory's own tables.
      {"cf_brand_profiles", "content_factory/asset_store.cpp"},
      {"cf_materials", "content_factory/asset_store.cpp"},
      {"cf_internal_links", "content_factory/asset_store.cpp"},
      {"cf_concept_cards", "content_factory/asset_store.cpp"},
      {"cf_drafts", "content_factory/drafts.cpp"},
      // The traffic import's own tables.
      {"traffic_imports", "traffic/traffic_store.cpp"},
      {"traffic_bot_days", "traffic/traffic_store.cpp"},
      {"traffic_ref_days", "traffic/traffic_store.cpp"},
      {"traffic_extras", "traffic/traffic_store.cpp"},
      {"traffic_top_paths", "traffic/traffic_store.cpp"},
  };
}

struct Write {
  std::string file;  // relative to src/
  int line;
  std::string table;
};

// The tables a source text writes. SQL keywords are upper case and table names lower case in this
// code, so "DO UPDATE SET" of an upsert is no write of a table named "SET"; between verb and table
// may stand white space and the quotes of adjacent string literals, also across lines. Lines that
// are comments are skipped (a header may show a statement as an example).
std::vector<Write> writes_in(const std::string& file, const std::string& source) {
  static const std::regex kWrite(
      R"re(^(?:INSERT(?:\s+OR\s+[A-Z]+)?\s+INTO|REPLACE\s+INTO|UPDATE(?:\s+OR\s+[A-Z]+)?|DELETE\s+FROM)[\s"]+([a-z_][a-z0-9_]*))re");
  std::string text;
  {
    std::istringstream in(source);
    for (std::string line; std::getline(in, line);) {
      const auto first = line.find_first_not_of(" \t");
      const bool comment =
          first != std::string::npos && (line.compare(first, 2, "//") == 0 || line.compare(first, 1, "*") == 0);
      text += comment ? std::string() : line;
      text += '\n';
    }
  }
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<Write> out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if ((c != 'I' && c != 'U' && c != 'D' && c != 'R') || (at > 0 && is_word(text[at - 1]))) continue;
    // A statement's head is short: the match is tried on a bounded window only.
    const std::string window = text.substr(at, 160);
    std::smatch m;
    if (!std::regex_search(window, m, kWrite)) continue;
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    out.push_back({file, line, m[1]});
    at += static_cast<std::size_t>(m.length(0)) - 1;
  }
  return out;
}

std::vector<Write> writes_under(const fs::path& src) {
  std::vector<Write> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    auto found = writes_in(fs::relative(entry.path(), src).generic_string(), text.str());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// Every way the writes break the table, one text each; empty when each table has its one writer.
std::vector<std::string> writer_faults(const WriterTable& table, const std::vector<Write>& writes) {
  std::vector<std::string> faults;
  for (const auto& w : writes) {
    const std::string where = "src/" + w.file + ":" + std::to_string(w.line) + ": ";
    auto row = table.find(w.table);
    if (row == table.end()) {
      faults.push_back(where + "table \"" + w.table + "\" has no writer row");
    } else if (row->second != w.file) {
      faults.push_back(where + "writes \"" + w.table + "\", whose one writer is src/" + row->second);
    }
  }
  return faults;
}

TEST(TableWriters, EveryTableOfSrcIsWrittenFromItsOneFile) {
  const auto writes = writes_under(fs::path(VELTORA_SOURCE_DIR) / "src");
  ASSERT_GT(writes.size(), 30u) << "the source tree was not found";
  for (const auto& fault : writer_faults(src_writers(), writes)) ADD_FAILURE() << fault;
}

TEST(TableWriters, EveryWriterRowNamesAFileThatWritesIt) {
  const fs::path src = fs::path(VELTORA_SOURCE_DIR) / "src";
  std::set<std::string> written;
  for (const auto& w : writes_under(src)) written.insert(w.table);
  for (const auto& [table, file] : src_writers()) {
    EXPECT_TRUE(fs::is_regular_file(src / file)) << table << " -> " << file;
    EXPECT_TRUE(written.count(table)) << "nothing writes \"" << table << "\"; drop its row";
  }
}

// A repository file is named after the table it writes: `repos/<table>.cpp`, or `repos/<prefix>.cpp`
// for the tables `<prefix>_…` it writes together (automation: automation_tasks, automation_runs).
bool named_after(const std::string& file, const std::string& table) {
  const std::string dir = "database/repos/";
  if (file.rfind(dir, 0) != 0) return true;
  const std::string stem = fs::path(file).stem().string();
  return stem == table || table.rfind(stem + "_", 0) == 0;
}

TEST(TableWriters, EachRepositoryIsNamedAfterTheTableItWrites) {
  for (const auto& [table, file] : src_writers()) {
    EXPECT_TRUE(named_after(file, table)) << "src/" << file << " writes \"" << table << "\"; name it repos/" << table
                                          << ".cpp";
  }
  EXPECT_FALSE(named_after("database/repos/question_edits.cpp", "question_pool"));
  EXPECT_FALSE(named_after("database/repos/automation.cpp", "automations"));
  EXPECT_TRUE(named_after("database/repos/automation.cpp", "automation_runs"));
  EXPECT_TRUE(named_after("content_factory/drafts.cpp", "cf_drafts"));
}

bool any_fault_says(const std::vector<std::string>& faults, const std::string& text) {
  return std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.find(text) != f.npos; });
}

TEST(TableWriters, ASecondWriterIsCaught) {
  const WriterTable table = {{"items", "database/repos/items.cpp"}, {"notes", "notes/store.cpp"}};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // (file, text)
    const char* fault;  // a text one fault contains; null when the sources are sound
  };
  const Case cases[] = {
      {"the repository's own writes",
       {{"database/repos/items.cpp",
         "pool.execute(\"INSERT INTO items (id) VALUES (?)\", id);\n"
         "pool.execute(\"UPDATE items SET n = ? WHERE id = ?\", n, id);\n"
         "pool.execute(\"DELETE FROM items WHERE id = ?\", id);\n"}},
       nullptr},
      {"reads anywhere", {{"metrics/figures.cpp", "conn->prepare(\"SELECT n FROM items WHERE id = ?\");\n"}}, nullptr},
      {"an upsert names its table once",
       {{"notes/store.cpp", "\"INSERT INTO notes (k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v\"\n"}},
       nullptr},
      {"a statement shown in a comment", {{"database/sqlite.h", "//   conn->execute(\"UPDATE items SET n = 1\");\n"}},
       nullptr},
      {"an update beside the repository",
       {{"database/repos/items.cpp", "\"INSERT INTO items (id) VALUES (?)\"\n"},
        {"analysis/pass.cpp", "x;\n  conn.execute(\"UPDATE items SET n = ? WHERE id = ?\", n, id);\n"}},
       "src/analysis/pass.cpp:2: writes \"items\", whose one writer is src/database/repos/items.cpp"},
      {"a second file of the repository room",
       {{"database/repos/other.cpp", "\"DELETE FROM items WHERE id = ?\"\n"}},
       "src/database/repos/other.cpp:1: writes \"items\""},
      {"a replace in another room", {{"cli/tools.cpp", "\"INSERT OR REPLACE INTO notes (k) VALUES (?)\"\n"}},
       "src/cli/tools.cpp:1: writes \"notes\", whose one writer is src/notes/store.cpp"},
      {"a bare replace", {{"cli/tools.cpp", "\"REPLACE INTO items (id) VALUES (?)\"\n"}}, "writes \"items\""},
      {"a table split from its verb across literals",
       {{"cli/tools.cpp", "\"UPDATE \"\n    \"items SET n = 0\"\n"}},
       "src/cli/tools.cpp:1: writes \"items\""},
      {"the same, on one line", {{"cli/more.cpp", "\"DELETE FROM \" \"items\"\n"}}, "src/cli/more.cpp:1: writes \"items\""},
      {"a table without a row", {{"notes/store.cpp", "\"INSERT INTO drafts (id) VALUES (?)\"\n"}},
       "table \"drafts\" has no writer row"},
  };
  for (const auto& c : cases) {
    std::vector<Write> writes;
    for (const auto& [file, text] : c.files) {
      auto found = writes_in(file, text);
      writes.insert(writes.end(), found.begin(), found.end());
    }
    const auto faults = writer_faults(table, writes);
    if (c.fault == nullptr) {
      EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
    } else {
      EXPECT_TRUE(any_fault_says(faults, c.fault)) << c.what << ": expected \"" << c.fault << "\"";
    }
  }
}

}  // namespace
