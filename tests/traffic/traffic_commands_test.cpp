// The traffic commands through a real bridge over a database made by the program's own start-up: the
// import and its stored rows, the listing, the analysis document (checked against the same queries
// run by the sqlite3 tool) and the deletion.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "commands/groups.h"
#include "database/startup.h"
#include "projects/project_bridge.h"
#include "traffic/log_files.h"
#include "traffic/sqlite_tool.h"
#include "traffic/traffic_store.h"

namespace veltora::testing {
namespace {

using nlohmann::json;

// Each test drives the commands through the bridge and then reads the same database file with the
// sqlite3 tool, so a fault in the program's own reading code cannot hide a fault in what it
// stored. db_file() and rows() are public because expected_lists() is a free function and queries
// through them.
class TrafficCommands : public ProjectBridgeTest {
 protected:
  // The project commands are registered as well because some tests create projects of their own
  // with create_project.
  TrafficCommands() : ProjectBridgeTest({project_commands(), traffic_commands()}) {}

 public:
  // The tool opens this file from a separate process, so it sees only what the program has
  // committed.
  std::filesystem::path db_file() const { return data_dir() / db::kDatabaseFileName; }
  json rows(const std::string& sql) { return sqlite_rows(db_file(), sql); }

 protected:
  // The query has to name its single number n and yield a row. COUNT does so even when nothing
  // matches.
  int64_t count(const std::string& sql) { return rows(sql)[0]["n"].get<int64_t>(); }
  // Rows stored for one import across the five tables.
  int64_t stored_rows(const std::string& id) {
    // These four tables refer to the import by import_id, while traffic_imports carries the same
    // value as its own id and is therefore added separately below.
    int64_t total = 0;
    for (const char* table : {"traffic_bot_days", "traffic_ref_days", "traffic_top_paths", "traffic_extras"}) {
      total += count(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE import_id = '" + id + "'");
    }
    return total + count("SELECT COUNT(*) AS n FROM traffic_imports WHERE id = '" + id + "'");
  }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    auto path = temp() / name;
    write_file(path, text);
    return path;
  }
  // This goes through ok() and suits only imports expected to succeed; the test of refused imports
  // calls error() with the same two arguments.
  json import(const std::filesystem::path& path, const std::string& project = "default") {
    return ok("import_traffic_log", {{"projectId", project}, {"filePath", path.string()}});
  }
};

// One call makes one complete line, newline included, with status 200 and a time in March 2024 at
// a quarter past the hour. line_at(1, 0, ...) is stamped 01/Mar/2024:00:15:00 +0800, which is
// still 29 February in UTC. A referer of "-" stands for none.
std::string line_at(int day, int hour, const std::string& path, const std::string& referer, std::string_view agent) {
  char time[64];
  std::snprintf(time, sizeof time, "%02d/Mar/2024:%02d:15:00 +0800", day, hour);
  return combined_line(time, "GET " + path + " HTTP/1.1", "200", referer, agent) + "\n";
}

// The analysis lists as the reference queries give them, mapped to the document's members.
json expected_lists(TrafficCommands& t, const std::string& id, const std::map<std::string, std::string>& cn) {
  // The id is pasted into the SQL text, which works because the callers pass ids the program made.
  // cn must hold every crawler of the log under test, since at() throws for a name it lacks.
  const std::string where = " WHERE import_id = '" + id + "'";
  json out;
  out["bots"] = json::array();
  // The sum has no alias, so the tool names the column by its expression and the loop reads it as
  // r["SUM(hits)"].
  for (auto& r : t.rows("SELECT bot, vendor, SUM(hits) FROM traffic_bot_days" + where +
                        " GROUP BY bot, vendor ORDER BY SUM(hits) DESC")) {
    out["bots"].push_back({{"bot", r["bot"]}, {"cn", cn.at(r["bot"])}, {"vendor", r["vendor"]}, {"hits", r["SUM(hits)"]}});
  }
  // The column names already equal the document's members here, so the rows are used as they come,
  // without the mapping the other lists need.
  out["botDaily"] = t.rows("SELECT day, bot, hits FROM traffic_bot_days" + where + " ORDER BY day ASC, hits DESC");
  out["topBotPaths"] = json::array();
  // The table serves two lists: with kind 'bot' the key column is the crawler, with kind 'ref' it
  // is the source. The limit of 50 applies to all crawlers together, not to each one.
  for (auto& r : t.rows("SELECT key, path, hits FROM traffic_top_paths" + where +
                        " AND kind = 'bot' ORDER BY hits DESC LIMIT 50")) {
    out["topBotPaths"].push_back({{"bot", r["key"]}, {"cn", cn.at(r["key"])}, {"path", r["path"]}, {"hits", r["hits"]}});
  }
  out["referrers"] = json::array();
  for (auto& r : t.rows("SELECT source, SUM(hits) FROM traffic_ref_days" + where +
                        " GROUP BY source ORDER BY SUM(hits) DESC")) {
    out["referrers"].push_back({{"source", r["source"]}, {"hits", r["SUM(hits)"]}});
  }
  out["refDaily"] = t.rows("SELECT day, source, hits FROM traffic_ref_days" + where + " ORDER BY day ASC, hits DESC");
  out["topLandings"] = json::array();
  for (auto& r : t.rows("SELECT key, path, hits FROM traffic_top_paths" + where +
                        " AND kind = 'ref' ORDER BY hits DESC LIMIT 50")) {
    out["topLandings"].push_back({{"source", r["key"]}, {"path", r["path"]}, {"hits", r["hits"]}});
  }
  return out;
}

TEST_F(TrafficCommands, ImportStoresCountsThatTheAnalysisShows) {
  // 1000 parsed lines: 10 crawler hits, 2 referrals, the rest plain visits; plus a blank and a bad line.
  std::string log;
  // Neither crawler nor referral: these lines only raise the totals. Because 24 is a multiple of
  // 3, hour 0 always falls on day 1 and hour 23 on day 3, so the log spans exactly 1 March 00:15
  // to 3 March 23:15, the two timestamps expected below.
  for (int i = 0; i < 988; ++i) log += line_at(1 + i % 3, i % 24, "/page" + std::to_string(i % 7), "-", kBrowser);
  for (int i = 0; i < 6; ++i) log += line_at(2, 9, "/blog/p" + std::to_string(i % 2), "-", "GPTBot/1.1");
  // These carry both a crawler agent and an AI referer. The agent wins: they count among the 10
  // crawler hits and leave the referral count at 2.
  for (int i = 0; i < 4; ++i) log += line_at(3, 22, "/docs/x", "https://chatgpt.com/", "ClaudeBot/1.0");
  log += line_at(1, 10, "/from-ai?x=1", "https://www.Perplexity.ai/search", kBrowser);
  log += line_at(2, 11, "/from-ai", "https://chat.deepseek.com/", kBrowser);
  // The log so far ends in a newline, so this adds one empty line and one unreadable one. Both
  // count as read but not as parsed: 1002 against 1000.
  log += "\nnot a log line\n";
  auto path = write("access.log", log);

  json summary = import(path);
  EXPECT_EQ(summary["totalLines"], 1002);
  EXPECT_EQ(summary["parsedLines"], 1000);
  EXPECT_EQ(summary["crawlerHits"], 10);
  EXPECT_EQ(summary["referrerHits"], 2);
  const std::string id = summary["importId"];
  EXPECT_EQ(id.size(), 36u);

  json stored = rows("SELECT file_name, file_size, total_lines, first_ts, last_ts FROM traffic_imports");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["file_name"], path.string());  // as passed, folders included
  EXPECT_EQ(stored[0]["file_size"], static_cast<int64_t>(log.size()));
  EXPECT_EQ(stored[0]["first_ts"], 1709223300);  // 2024-03-01 00:15 +0800
  EXPECT_EQ(stored[0]["last_ts"], 1709478900);   // 2024-03-03 23:15 +0800

  json doc = ok("get_traffic_analysis", {{"importId", id}});
  json lists = expected_lists(*this, id, {{"GPTBot", "GPT 采集"}, {"ClaudeBot", "Claude 采集"}});
  // Only the members built by expected_lists() are compared here; the rest of the document is
  // checked one by one below.
  for (auto& [key, value] : lists.items()) EXPECT_EQ(doc[key], value) << key;
  EXPECT_EQ(doc["bots"][0], (json{{"bot", "GPTBot"}, {"cn", "GPT 采集"}, {"hits", 6}, {"vendor", "OpenAI（ChatGPT 训练采集）"}}));
  EXPECT_EQ(doc["referrers"].size(), 2u);
  // The row keeps the whole path, but the document shows only its last component.
  EXPECT_EQ(doc["fileName"], "access.log");
  EXPECT_EQ(doc["totalLines"], 1002);
  EXPECT_EQ(doc["firstTs"], 1709223300);

  json extras = doc["extras"];
  // botStatus covers the 10 crawler hits alone, allStatus all 1000 parsed lines.
  EXPECT_EQ(extras["botStatus"], (json{{"2xx", 10}}));
  EXPECT_EQ(extras["allStatus"], (json{{"2xx", 1000}}));
  json hours = json::array();
  // Hours are those written in the log: the six hits at 09:15 +0800 belong to slot 9, not to slot
  // 1 as they would in UTC. Hours without hits are present as 0.
  for (int h = 0; h < 24; ++h) hours.push_back(h == 9 ? 6 : h == 22 ? 4 : 0);
  EXPECT_EQ(extras["botHours"], hours);
  EXPECT_EQ(extras["topDirs"], json::parse(R"([{"dir":"/blog","hits":6},{"dir":"/docs","hits":4}])"));
  // Grouped by UTC day, the early lines of 1 March would fall on 29 February and make a fourth
  // day.
  EXPECT_EQ(extras["allDays"].size(), 3u);
  EXPECT_EQ(extras["allDays"][0]["day"], "2024-03-01");
  // The extras columns hold JSON as text, so the value is parsed before it is compared.
  auto raw = rows("SELECT bot_status, all_days FROM traffic_extras WHERE import_id = '" + id + "'");
  EXPECT_EQ(json::parse(raw[0]["bot_status"].get<std::string>()), extras["botStatus"]);

  // The same file again: a second, independent import with the same counts.
  json again = import(path);
  EXPECT_NE(again["importId"], summary["importId"]);
  // The id is the one member that has to differ, so it is removed from both answers before they
  // are compared as wholes.
  again.erase("importId");
  summary.erase("importId");
  EXPECT_EQ(again, summary);
}

TEST_F(TrafficCommands, PathsAreCutToFiftyPerKeyAndDirectoriesToTwenty) {
  std::string log;
  // GPTBot: 60 paths, /a00../a09 with 2 hits, the rest 1; ClaudeBot: 50 paths; 25 directories in all.
  for (int i = 0; i < 60; ++i) {
    char path[32];
    // Zero padding makes byte order agree with numeric order, which the expected cuts among equal
    // hits rely on.
    std::snprintf(path, sizeof path, "/d%02d/a%02d", i % 25, i);
    log += line_at(1, 1, path, "-", "GPTBot");
    if (i < 10) log += line_at(1, 1, path, "-", "GPTBot");
  }
  // Exactly 50 paths, so none is cut. All of them lie directly under the root and give the
  // directory "/" its 50 hits.
  for (int i = 0; i < 50; ++i) log += line_at(1, 1, "/c" + std::to_string(i), "-", "ClaudeBot");
  // One source with 55 landing pages, five more than are kept.
  for (int i = 0; i < 55; ++i) log += line_at(1, 1, "/l" + std::to_string(i), "https://kimi.com/", kBrowser);
  const std::string id = import(write("paths.log", log))["importId"];

  const std::string bot = "SELECT path, hits FROM traffic_top_paths WHERE import_id = '" + id +
                          "' AND kind = 'bot' AND key = '";
  json gpt = rows(bot + "GPTBot' ORDER BY path");
  // Ten paths have two hits. Directories /d00 to /d09 hold two single-hit paths each, which makes
  // 20, and /d10 to /d19 hold two each, which makes the other 20. The last one kept is therefore i
  // = 44, in directory 44 % 25 = 19.
  ASSERT_EQ(gpt.size(), 50u);
  // The 10 with two hits, then the 40 first in byte order among the single hits (/d00.. to /d19..).
  EXPECT_EQ(gpt.back()["path"], "/d19/a44");
  const std::string kept = "SELECT COUNT(*) AS n FROM traffic_top_paths WHERE import_id = '" + id +
                           "' AND key = 'GPTBot' AND path IN ";
  EXPECT_EQ(count(kept + "('/d00/a00', '/d00/a50', '/d09/a59')"), 3);
  EXPECT_EQ(count(kept + "('/d20/a20', '/d24/a49')"), 0);
  EXPECT_EQ(rows(bot + "ClaudeBot'").size(), 50u);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM traffic_top_paths WHERE kind = 'ref'"), 50);

  json doc = ok("get_traffic_analysis", {{"importId", id}});
  // 100 crawler paths are stored, 50 for each crawler, yet the document lists 50.
  EXPECT_EQ(doc["topBotPaths"].size(), 50u);  // over both crawlers together
  EXPECT_EQ(doc["topBotPaths"][0]["hits"], 2);
  json dirs = doc["extras"]["topDirs"];
  // Index 0 is "/", 1 to 10 are /d00 to /d09, and 11 to 19 are /d10 to /d18, so /d19 to /d24 are
  // cut. The four hits of /d00 come from a00 twice, a25 and a50.
  ASSERT_EQ(dirs.size(), 20u);
  // 26 directories: "/" (the 50 /c* paths), /d00../d09 with 4 hits, /d10../d24 with 2; ties in byte order.
  EXPECT_EQ(dirs[0], (json{{"dir", "/"}, {"hits", 50}}));
  EXPECT_EQ(dirs[1], (json{{"dir", "/d00"}, {"hits", 4}}));
  EXPECT_EQ(dirs[19], (json{{"dir", "/d18"}, {"hits", 2}}));
  EXPECT_TRUE(std::is_sorted(dirs.begin(), dirs.end(), [](const json& a, const json& b) {
    return a["hits"] > b["hits"] || (a["hits"] == b["hits"] && a["dir"] < b["dir"]);
  }));
}

// A log of browser visits alone is a valid import. Its crawler lists are empty arrays rather than
// null, and the hours still have 24 entries.
TEST_F(TrafficCommands, ALogWithoutCrawlersStillKeepsItsBaseline) {
  std::string log = line_at(5, 8, "/x", "-", kBrowser) + line_at(6, 8, "/y", "-", kBrowser);
  const std::string id = import(write("quiet.log", log))["importId"];
  json doc = ok("get_traffic_analysis", {{"importId", id}});
  EXPECT_EQ(doc["bots"], json::array());
  EXPECT_EQ(doc["botDaily"], json::array());
  EXPECT_EQ(doc["topBotPaths"], json::array());
  EXPECT_EQ(doc["extras"]["botStatus"], json::object());
  EXPECT_EQ(doc["extras"]["botHours"], json(std::vector<int>(24, 0)));
  EXPECT_EQ(doc["extras"]["topDirs"], json::array());
  EXPECT_EQ(doc["extras"]["allStatus"], (json{{"2xx", 2}}));
  EXPECT_EQ(doc["extras"]["allDays"].size(), 2u);

  // Damaged or missing extras make "extras" null and nothing else.
  rows("UPDATE traffic_extras SET top_dirs = 'not json' WHERE import_id = '" + id + "'");
  // Only top_dirs was damaged, but one unreadable column is enough to lose the whole "extras"
  // object.
  EXPECT_TRUE(ok("get_traffic_analysis", {{"importId", id}})["extras"].is_null());
  // The tool prints nothing for a statement without a result, and rows() turns that into an empty
  // array, so it can serve for changes too.
  rows("DELETE FROM traffic_extras WHERE import_id = '" + id + "'");
  json bare = ok("get_traffic_analysis", {{"importId", id}});
  EXPECT_TRUE(bare["extras"].is_null());
  EXPECT_EQ(bare["parsedLines"], 2);
}

// A gzip log cut short (a copy that stopped halfway) or followed by bytes that are no member imports
// what was read, and the answer says so: the reason, the lines read and where the reading stopped.
TEST_F(TrafficCommands, AnIncompleteGzipLogIsImportedAndSaidToBeIncomplete) {
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    // The multiplication scatters the path numbers without repeating any, which keeps the log from
    // compressing to almost nothing. Every fifth line is a crawler hit.
    log += line_at(1 + i % 3, i % 24, "/page/" + std::to_string(i * 7919 % 100003), "-", i % 5 ? kBrowser : "GPTBot/1.1");
  }
  const auto plain = write("access.log", log);
  // -k leaves the plain file in place, and -n keeps its name and time out of the header, so the
  // compressed bytes do not depend on when the test runs.
  ASSERT_EQ(std::system(("gzip -9 -n -k '" + plain.string() + "'").c_str()), 0);
  const std::string whole = read_file(temp() / "access.log.gz");
  ASSERT_GT(whole.size(), 10'000u);

  // The control case: a whole file answers with "incomplete" as null.
  const json complete = import(temp() / "access.log.gz");
  EXPECT_EQ(complete["parsedLines"], 6000);
  EXPECT_EQ(complete["incomplete"], nullptr);

  const auto cut = write("cut.log.gz", whole.substr(0, whole.size() / 2));
  const json half = import(cut);
  // Half of the compressed bytes need not hold half of the lines, so only wide bounds are checked.
  EXPECT_GT(half["parsedLines"].get<int64_t>(), 1000);
  EXPECT_LT(half["parsedLines"].get<int64_t>(), 6000);
  const json& incomplete = half["incomplete"];
  ASSERT_TRUE(incomplete.is_object()) << half.dump();
  EXPECT_EQ(incomplete["reason"], "gzip 数据不完整");
  // linesRead counts lines whether they parsed or not, so it matches totalLines; the cut may leave
  // a last line that cannot be parsed.
  EXPECT_EQ(incomplete["linesRead"], half["totalLines"]);
  EXPECT_EQ(incomplete["stoppedAtByte"], whole.size() / 2);
  EXPECT_EQ(incomplete["fileSize"], whole.size() / 2);
  EXPECT_EQ(incomplete["message"], "文件不完整（gzip 数据不完整）：读到第 " + std::to_string(whole.size() / 2) +
                                       " 字节处停止（文件共 " + std::to_string(whole.size() / 2) + " 字节），只统计了此前的 " +
                                       std::to_string(half["totalLines"].get<int64_t>()) + " 行");
  // The stored row has to agree with the answer. Naming the column n lets count() fetch a plain
  // value.
  EXPECT_EQ(count("SELECT total_lines AS n FROM traffic_imports WHERE id = '" + half["importId"].get<std::string>() + "'"),
            half["totalLines"].get<int64_t>());

  // A gzip file may consist of several members in a row, so reading goes on after the first one
  // ends and meets this text. Reading then stops at whole.size(), short of the file's end, with
  // all 6000 lines counted.
  const auto trailing = write("junk.log.gz", whole + "this is not a gzip member\n");
  const json junk = import(trailing);
  EXPECT_EQ(junk["parsedLines"], 6000);
  EXPECT_EQ(junk["incomplete"]["reason"], "gzip 数据之后有无法识别的内容");
  EXPECT_EQ(junk["incomplete"]["stoppedAtByte"], whole.size());
  EXPECT_EQ(junk["incomplete"]["linesRead"], 6000);
}

TEST_F(TrafficCommands, FailedImportsStoreNothing) {
  // Only the start of the message is compared, so a case can leave out whatever detail follows.
  struct Case {
    std::filesystem::path path;
    std::string project;
    std::string error_prefix;
  };
  auto fifo = temp() / "fifo.log";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The import
  // has to refuse it by its type, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The kernel's files look regular: the process's environment is no access log, linked or not.
  const auto environ_link = temp() / "environ.log";
  std::filesystem::create_symlink("/proc/self/environ", environ_link);
  // A line that would import well, so the refusal of good.log can only come from the missing
  // project.
  const std::string good = line_at(1, 1, "/", "-", "GPTBot");
  // The first log is well formed but has no referer and agent fields, so no line counts as parsed.
  // An empty file can be opened and fails in reading, whereas a missing one fails in opening.
  const Case cases[] = {
      {write("clf.log", "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n"), "default",
       std::string(traffic::kNoParsedLines)},
      {write("bad.gz", "\x1f\x8b not gzip at all"), "default", std::string(traffic::kNoParsedLines)},
      {write("empty.log", ""), "default", "无法读取日志文件："},
      {temp() / "missing.log", "default", "无法打开日志文件："},
      {fifo, "default", "无法打开日志文件：not a regular file"},
      {"/proc/self/environ", "default", "无法打开日志文件：not a regular file"},
      {environ_link, "default", "无法打开日志文件：not a regular file"},
      {temp(), "default", "无法打开日志文件：Is a directory"},
      {write("good.log", good), "no-such-project", std::string(traffic::kProjectMissing)},
      {temp() / "missing.log", "no-such-project", std::string(traffic::kProjectMissing)},  // asked first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::string text = error("import_traffic_log", {{"projectId", c.project}, {"filePath", c.path.string()}});
    EXPECT_EQ(text.substr(0, c.error_prefix.size()), c.error_prefix) << text;
  }
  // No import in this test succeeds, so the tables must be entirely empty; a row left by any of
  // the cases shows up here.
  for (const char* table :
       {"traffic_imports", "traffic_bot_days", "traffic_ref_days", "traffic_top_paths", "traffic_extras"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) AS n FROM ") + table), 0) << table;
  }
}

TEST_F(TrafficCommands, ListingShowsTheFiftyNewestWithTheLastPathComponent) {
  const std::string project = ok("create_project", {{"name", "Lister"}, {"brandName", "Lister"}});
  {
    // The rows are inserted directly because the test needs to choose created_at. The inner block
    // ends the use of the connection before the command runs.
    auto conn = pool.acquire();
    for (int i = 0; i < 60; ++i) {
      conn->execute(
          "INSERT INTO traffic_imports (id, project_id, file_name, file_size, total_lines, parsed_lines, "
          "crawler_hits, referrer_hits, first_ts, last_ts, created_at) VALUES (?, ?, ?, 1, 1, 1, 0, 0, 5, ?, ?)",
          "imp" + std::to_string(i), project, "logs/f" + std::to_string(i), i == 0 ? std::optional<int64_t>()
                                                                                 : std::optional<int64_t>(7),
          1000 + i / 2);  // pairs share a second
    }
  }
  json list = ok("list_traffic_imports", {{"projectId", project}});
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["id"], "imp59");  // same second as imp58, inserted later
  EXPECT_EQ(list[1]["id"], "imp58");
  // Of 60 rows the ten oldest, imp0 to imp9, fall off the end.
  EXPECT_EQ(list[49]["id"], "imp10");
  // Comparing the whole object also fixes which members a listing entry has. createdAt is 1000 +
  // 59 / 2 = 1029.
  EXPECT_EQ(list[0], (json{{"id", "imp59"},
                          {"fileName", "f59"},
                          {"fileSize", 1},
                          {"parsedLines", 1},
                          {"crawlerHits", 0},
                          {"referrerHits", 0},
                          {"createdAt", 1029},
                          {"lastTs", 7}}));
  // An unknown project gives an empty list here, while an import into one is refused.
  EXPECT_EQ(ok("list_traffic_imports", {{"projectId", "nobody"}}), json::array());

  // Both kinds of slash separate, even when mixed in one name, and a name that ends in a separator
  // has an empty last component.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"C:\\logs\\site\\access.log", "access.log"}, {"a/b/c.log.gz", "c.log.gz"}, {"plain.log", "plain.log"},
      {"mixed\\dir/x.log", "x.log"}, {"dir/", ""}, {"", ""}};
  for (auto [name, last] : names) EXPECT_EQ(traffic::last_path_component(name), last) << name;
}

TEST_F(TrafficCommands, DeletionCascadesAndOwnershipIsCheckedWhenAsked) {
  const std::string other = ok("create_project", {{"name", "Other"}, {"brandName", "Other"}});
  std::string log = line_at(1, 1, "/a", "-", "GPTBot") + line_at(1, 2, "/b", "https://kimi.com", kBrowser);
  const std::string id = import(write("mine.log", log), other)["importId"];
  EXPECT_EQ(stored_rows(id), 6);  // import, bot day, ref day, two paths, extras

  // The desktop commands check no owner; the MCP form with another project refuses.
  EXPECT_EQ(ok("get_traffic_analysis", {{"importId", id}})["importId"], id);
  // ADD_FAILURE records the failure if no exception arrives; the handler then checks that the
  // refusal came for the right reason.
  try {
    traffic::build_traffic_analysis(pool, id, std::string("default"));
    ADD_FAILURE() << "another project's import was shown";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), traffic::kImportNotOwned);
  }
  try {
    traffic::delete_traffic_import(pool, id, std::string("default"));
    ADD_FAILURE() << "another project's import was deleted";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), traffic::kImportNotOwned);
  }
  // The refused deletion must not have removed anything before it threw.
  EXPECT_EQ(stored_rows(id), 6);
  EXPECT_EQ(traffic::build_traffic_analysis(pool, id, other)["importId"], id);

  EXPECT_TRUE(ok("delete_traffic_import", {{"importId", id}}).is_null());
  EXPECT_EQ(stored_rows(id), 0);
  // Deleting a second time is an error, not a silent success.
  EXPECT_EQ(error("delete_traffic_import", {{"importId", id}}), traffic::kImportMissing);
  EXPECT_EQ(error("get_traffic_analysis", {{"importId", id}}), traffic::kImportMissing);

  // Deleting the project takes its imports along.
  const std::string second = import(write("mine.log", log), other)["importId"];
  // This runs plain SQL instead of a command, so the import's rows can only vanish through the
  // schema's own rules. It goes through the program's pool because SQLite, by default, enforces
  // foreign keys only on connections that switch them on.
  pool.execute("DELETE FROM projects WHERE id = ?", other);
  EXPECT_EQ(stored_rows(second), 0);
}

}  // namespace
}  // namespace veltora::testing
