/*
 * Stores one access-log parse as an import with its detail rows, and turns those rows back into
 * JSON for listing and analysis. An import parses the file in memory first and takes a database
 * connection only afterwards, so a slow read holds neither a connection nor a transaction. The
 * parent row, the daily counts, the trimmed path lists and the pre-serialised extras then commit
 * together. Analysis reads the parent row first, which settles whether the import exists and
 * belongs to the expected project, and then runs one query per list. No state is kept between
 * calls; everything passes through the pool and the import id.
 */
#include "traffic/traffic_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/projects.h"

namespace veltora::traffic {
namespace {

using nlohmann::json;

constexpr const char* kLog = "veltora_lib::traffic";

// Most hits first; ties by key, then path, in byte order.
void sort_paths(std::vector<PathHits>& paths) {
  // The order has to be total because std::sort is not stable: with equal hits, key and path
  // decide which entries fall inside the per-key limit, so the same log always keeps the same
  // rows.
  std::sort(paths.begin(), paths.end(), [](const PathHits& a, const PathHits& b) {
    if (a.hits != b.hits) return a.hits > b.hits;
    if (a.key != b.key) return a.key < b.key;
    return a.path < b.path;
  });
}

// Stores at most kPathsPerKey paths for each key. The entries are sorted by hits first, so the
// ones kept for a key are its busiest. The caller's vector is left reordered. `kind` is
// concatenated into the SQL text rather than bound, so it must be a fixed literal such as "bot" or
// "ref".
void write_top_paths(db::Connection& conn, const std::string& import_id, std::string_view kind,
                     std::vector<PathHits>& paths) {
  sort_paths(paths);
  std::unordered_map<std::string, size_t> kept;
  const std::string sql = "INSERT OR REPLACE INTO traffic_top_paths (import_id, kind, key, path, hits) VALUES (?, '" +
                          std::string(kind) + "', ?, ?, ?)";
  for (const auto& entry : paths) {
    size_t& count = kept[entry.key];
    // Skips instead of ending the loop, as later entries may belong to keys with room left: 60
    // paths for one bot and 3 for another store 50 + 3 = 53 rows.
    if (count >= kPathsPerKey) continue;
    ++count;
    conn.execute(sql, import_id, entry.key, entry.path, static_cast<int64_t>(entry.hits));
  }
}

// Starts from an explicit object so that an empty tally is written as {} and not as null.
json status_object(const std::map<std::string, uint64_t>& tally) {
  json out = json::object();
  for (const auto& [klass, hits] : tally) out[klass] = hits;
  return out;
}

// Each field holds finished JSON text for one column of traffic_extras; build_traffic_analysis
// parses the five back under their answer names.
struct Extras {
  std::string bot_status, all_status, bot_hours, top_dirs, all_days;
};

Extras build_extras(const AccessLogStats& stats) {
  Extras out;
  out.bot_status = dump_compact(status_object(stats.bot_status));
  out.all_status = dump_compact(status_object(stats.all_status));
  out.bot_hours = dump_compact(json(stats.bot_hours));
  // The map is ordered by directory name, so its entries are copied out to be ranked by hits. The
  // cut to kTopDirs must follow the sort, or it would keep the alphabetically first directories
  // instead of the busiest.
  std::vector<std::pair<std::string, uint64_t>> dirs(stats.top_dirs.begin(), stats.top_dirs.end());
  std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  if (dirs.size() > kTopDirs) dirs.resize(kTopDirs);
  json top_dirs = json::array();
  for (const auto& [dir, hits] : dirs) top_dirs.push_back({{"dir", dir}, {"hits", hits}});
  out.top_dirs = dump_compact(top_dirs);
  json days = json::array();  // the map is ordered by day text, which is calendar order
  for (const auto& [day, hits] : stats.all_days) days.push_back({{"day", day}, {"hits", hits}});
  out.all_days = dump_compact(days);
  return out;
}

// Keeps an absent timestamp as null, so that it cannot be mistaken for the valid value 0.
json opt_int(const std::optional<int64_t>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// Returns a view into the argument, valid only as long as that text lives. "C:\logs\access.log"
// gives "access.log", a name without a separator comes back whole, and one ending in a separator
// gives an empty view.
std::string_view last_path_component(std::string_view file_name) {
  size_t sep = file_name.find_last_of("/\\");
  return sep == std::string_view::npos ? file_name : file_name.substr(sep + 1);
}

json import_access_log(db::DbPool& pool, const std::string& project_id, const std::string& file_path,
                       const ParseLimits& limits) {
  // Before the parse, which takes a while on a large log, rather than at the foreign key after it.
  if (!db::project_exists(pool, project_id)) throw Refusal(kProjectMissing);
  auto parsed = parse_access_log(file_path, limits);
  if (!parsed) throw Refusal(parsed.error());
  // Not const, because write_top_paths sorts the path vectors in place.
  AccessLogStats& stats = *parsed;
  json incomplete = nullptr;
  // An early stop is no failure: the lines counted so far are still stored, and the reason goes
  // both to the log and into the answer.
  if (stats.stopped_early) {
    VLOG_WARN(kLog, "[Traffic] 日志读取提前结束（{}），只统计了此前的 {} 行：{}", *stats.stopped_early,
              stats.total_lines, file_path);
    incomplete = {{"reason", *stats.stopped_early},
                  {"linesRead", stats.total_lines},
                  {"stoppedAtByte", stats.stopped_at_byte},
                  {"fileSize", stats.file_size},
                  {"message", fmt::format("文件不完整（{}）：读到第 {} 字节处停止（文件共 {} 字节），只统计了此前的 {} 行",
                                          *stats.stopped_early, stats.stopped_at_byte, stats.file_size,
                                          stats.total_lines)}};
  }
  // Reaching a cap is only logged; the answer has no member for it.
  if (stats.capped) {
    VLOG_WARN(kLog, "[Traffic] 日志中不同路径、目录或日期过多，超出上限的新条目未计入明细（总数仍准确）：{}",
              file_path);
  }
  // Checked after the warnings, so a file that broke off before its first usable line still leaves
  // its reason in the log. Nothing has been written at this point.
  if (stats.parsed_lines == 0) throw Refusal(kNoParsedLines);

  const std::string id = new_uuid_v4();
  const int64_t created_at = unix_now();
  Extras extras = build_extras(stats);

  auto conn = pool.acquire();
  db::Transaction tx(*conn);
  // The parent row goes in first, since the detail rows refer to it by import id. The full path is
  // stored; the readers shorten it to its last component.
  conn->execute(
      "INSERT INTO traffic_imports (id, project_id, file_name, file_size, total_lines, parsed_lines, crawler_hits, "
      "referrer_hits, first_ts, last_ts, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, project_id, file_path, static_cast<int64_t>(stats.file_size), static_cast<int64_t>(stats.total_lines),
      static_cast<int64_t>(stats.parsed_lines), static_cast<int64_t>(stats.crawler_hits),
      static_cast<int64_t>(stats.referrer_hits), stats.first_ts, stats.last_ts, created_at);
  // The map key is (day, bot). The vendor is looked up by bot, and a bot without a known vendor is
  // stored with an empty text.
  for (const auto& [key, hits] : stats.bot_days) {
    auto vendor = stats.crawler_vendor.find(key.second);
    conn->execute(
        "INSERT OR REPLACE INTO traffic_bot_days (import_id, day, bot, vendor, hits) VALUES (?, ?, ?, ?, ?)", id,
        key.first, key.second, vendor == stats.crawler_vendor.end() ? std::string() : vendor->second,
        static_cast<int64_t>(hits));
  }
  for (const auto& [key, hits] : stats.ref_days) {
    conn->execute("INSERT OR REPLACE INTO traffic_ref_days (import_id, day, source, hits) VALUES (?, ?, ?, ?)", id,
                  key.first, key.second, static_cast<int64_t>(hits));
  }
  write_top_paths(*conn, id, "bot", stats.bot_paths);
  write_top_paths(*conn, id, "ref", stats.ref_paths);
  conn->execute(
      "INSERT OR REPLACE INTO traffic_extras (import_id, bot_status, all_status, bot_hours, top_dirs, all_days) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      id, extras.bot_status, extras.all_status, extras.bot_hours, extras.top_dirs, extras.all_days);
  // Leaving the function by an exception before this line gives up the parent row and all detail
  // rows together.
  tx.commit();

  return {{"importId", id},
          {"totalLines", stats.total_lines},
          {"parsedLines", stats.parsed_lines},
          {"crawlerHits", stats.crawler_hits},
          {"referrerHits", stats.referrer_hits},
          {"incomplete", std::move(incomplete)}};
}

// A project without imports, or an unknown project id, gives an empty array and no Refusal.
json list_traffic_imports(db::DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, file_name, file_size, parsed_lines, crawler_hits, referrer_hits, created_at, last_ts FROM "
      "traffic_imports WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  st.bind_all(project_id, kListLimit);
  json out = json::array();
  while (st.step()) {
    out.push_back({{"id", st.text(0)},
                   {"fileName", last_path_component(st.text(1))},
                   {"fileSize", st.int64(2)},
                   {"parsedLines", st.int64(3)},
                   {"crawlerHits", st.int64(4)},
                   {"referrerHits", st.int64(5)},
                   {"createdAt", st.int64(6)},
                   {"lastTs", opt_int(st.opt_int64(7))}});
  }
  return out;
}

// Throws Refusal when the import is missing or, if an expected project is given, belongs to
// another one. Without an expected project, ownership is not checked.
json build_traffic_analysis(db::DbPool& pool, const std::string& import_id,
                            const std::optional<std::string>& expected_project) {
  json doc;
  {
    // This block ends before the lists are read, so the connection goes back to the pool first and
    // one call never holds two at once.
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT file_name, project_id, total_lines, parsed_lines, crawler_hits, referrer_hits, first_ts, last_ts, "
        "created_at FROM traffic_imports WHERE id = ?");
    st.bind(1, import_id);
    if (!st.step()) throw Refusal(kImportMissing);
    if (expected_project && st.text(1) != *expected_project) throw Refusal(kImportNotOwned);
    doc = {{"importId", import_id},
           {"fileName", last_path_component(st.text(0))},
           {"totalLines", st.int64(2)},
           {"parsedLines", st.int64(3)},
           {"crawlerHits", st.int64(4)},
           {"referrerHits", st.int64(5)},
           {"firstTs", opt_int(st.opt_int64(6))},
           {"lastTs", opt_int(st.opt_int64(7))},
           {"createdAt", st.int64(8)}};
  }
  // Each list: one query on a pooled connection, rows mapped in the database's order.
  auto rows = [&](std::string_view sql, auto map_row) {
    json list = json::array();
    auto conn = pool.acquire();
    auto st = conn->prepare(sql);
    st.bind(1, import_id);
    while (st.step()) list.push_back(map_row(st));
    return list;
  };
  // The rows are per day, so the hits are summed over days: 3 on one day and 5 on the next give
  // one entry with 8.
  doc["bots"] = rows(
      "SELECT bot, vendor, SUM(hits) FROM traffic_bot_days WHERE import_id = ? GROUP BY bot, vendor ORDER BY "
      "SUM(hits) DESC",
      [](db::Statement& st) {
        std::string bot = st.text(0);
        return json{{"bot", bot}, {"cn", crawler_display_name(bot)}, {"vendor", st.text(1)}, {"hits", st.int64(2)}};
      });
  doc["botDaily"] =
      rows("SELECT day, bot, hits FROM traffic_bot_days WHERE import_id = ? ORDER BY day ASC, hits DESC",
           [](db::Statement& st) { return json{{"day", st.text(0)}, {"bot", st.text(1)}, {"hits", st.int64(2)}}; });
  // This limit of 50 spans all bots, while up to 50 paths are stored for each bot. A bot with
  // little traffic can therefore be missing here although its paths are stored.
  doc["topBotPaths"] = rows(
      "SELECT key, path, hits FROM traffic_top_paths WHERE import_id = ? AND kind = 'bot' ORDER BY hits DESC LIMIT 50",
      [](db::Statement& st) {
        std::string bot = st.text(0);
        return json{{"bot", bot}, {"cn", crawler_display_name(bot)}, {"path", st.text(1)}, {"hits", st.int64(2)}};
      });
  doc["referrers"] = rows(
      "SELECT source, SUM(hits) FROM traffic_ref_days WHERE import_id = ? GROUP BY source ORDER BY SUM(hits) DESC",
      [](db::Statement& st) { return json{{"source", st.text(0)}, {"hits", st.int64(1)}}; });
  doc["refDaily"] = rows(
      "SELECT day, source, hits FROM traffic_ref_days WHERE import_id = ? ORDER BY day ASC, hits DESC",
      [](db::Statement& st) { return json{{"day", st.text(0)}, {"source", st.text(1)}, {"hits", st.int64(2)}}; });
  // As with the bot paths, the 50 rows are shared by all sources, so busy sources can crowd out
  // quiet ones.
  doc["topLandings"] = rows(
      "SELECT key, path, hits FROM traffic_top_paths WHERE import_id = ? AND kind = 'ref' ORDER BY hits DESC LIMIT 50",
      [](db::Statement& st) { return json{{"source", st.text(0)}, {"path", st.text(1)}, {"hits", st.int64(2)}}; });

  // Stays null when the import has no extras row, which lets a reader tell "not recorded" from
  // empty statistics.
  json extras = nullptr;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT bot_status, all_status, bot_hours, top_dirs, all_days FROM traffic_extras WHERE import_id = ?");
    st.bind(1, import_id);
    if (st.step()) {
      // The order must match the columns of the SELECT above, because names and values are paired
      // by index.
      static const char* const kKeys[] = {"botStatus", "allStatus", "botHours", "topDirs", "allDays"};
      extras = json::object();
      for (int i = 0; i < 5; ++i) {
        auto value = parse_json(st.text(i));
        // One unreadable column drops all five, so the extras are either complete or null.
        if (!value) {
          extras = nullptr;
          break;
        }
        extras[kKeys[i]] = std::move(*value);
      }
    }
  }
  doc["extras"] = std::move(extras);
  return doc;
}

// Makes the same existence and ownership checks as build_traffic_analysis, before anything is
// deleted.
void delete_traffic_import(db::DbPool& pool, const std::string& import_id,
                           const std::optional<std::string>& expected_project) {
  auto conn = pool.acquire();
  {
    // The inner scope destroys the SELECT statement before the DELETE runs on the same connection.
    auto st = conn->prepare("SELECT project_id FROM traffic_imports WHERE id = ?");
    st.bind(1, import_id);
    if (!st.step()) throw Refusal(kImportMissing);
    if (expected_project && st.text(0) != *expected_project) throw Refusal(kImportNotOwned);
  }
  conn->execute("DELETE FROM traffic_imports WHERE id = ?", import_id);
}

}  // namespace veltora::traffic
