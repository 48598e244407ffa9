/*
 * Reads and writes settings as key and text pairs, and builds the composite keys under which
 * cached results are stored. The pool forms lease a connection and pass it to the connection
 * forms, which hold the SQL. The key builders touch no database; their result is passed to the get
 * and set functions.
 */
#include "database/settings.h"

#include "database/pool.h"

namespace veltora::db {

std::optional<std::string> get_setting(Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT value FROM app_settings WHERE key = ?");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  // A row holding "" gives an empty string, not nullopt, so a cleared setting differs from one
  // never made.
  return st.text(0);
}

std::optional<std::string> get_setting(DbPool& pool, std::string_view key) {
  auto conn = pool.acquire();
  return get_setting(*conn, key);
}

void set_setting(Connection& conn, std::string_view key, std::string_view value) {
  conn.execute(
      "INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

// The lease ends on return, so a pool read followed by a pool write is not atomic; use the
// connection forms in one transaction for that.
void set_setting(DbPool& pool, std::string_view key, std::string_view value) {
  auto conn = pool.acquire();
  set_setting(*conn, key, value);
}

std::vector<std::pair<std::string, std::string>> list_settings_like(DbPool& pool, std::string_view prefix) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT key, value FROM app_settings WHERE key LIKE ?");
  // The wildcard is part of the bound value: "dclass:" is sent as "dclass:%".
  st.bind(1, std::string(prefix) + "%");
  std::vector<std::pair<std::string, std::string>> rows;
  while (st.step()) rows.emplace_back(st.text(0), st.text(1));
  return rows;
}

namespace setting_keys {

namespace {
// Adds no separators; each caller supplies its own colons.
std::string join(std::initializer_list<std::string_view> segments) {
  std::string out;
  for (auto p : segments) out += p;
  return out;
}
}  // namespace

// These texts are the stored keys, so changing one leaves values saved under the old text unread.
std::string source_authority_key(std::string_view project_id) { return join({"source_authority:", project_id}); }
std::string domain_class_key(std::string_view domain) { return join({kDomainClassPrefix, domain}); }
std::string diagnosis_key(std::string_view project_id) { return join({"diagnosis:", project_id}); }
std::string brand_insights_key(std::string_view project_id) { return join({"brand_insights:", project_id}); }
std::string brand_insights_prev_key(std::string_view project_id) {
  return join({"brand_insights_prev:", project_id});
}
// The closing colon keeps a listing for project "p1" from also matching the keys of "p10".
std::string ai_source_analysis_prefix(std::string_view project_id) {
  return join({"ai_source_analysis:", project_id, ":"});
}
// Must start with exactly what ai_source_analysis_prefix returns, or the listing misses the entry.
std::string ai_source_analysis_key(std::string_view project_id, std::string_view kind) {
  return join({"ai_source_analysis:", project_id, ":", kind});
}
// A new fingerprint makes a new key, so set_setting adds a row and leaves the earlier report in
// place.
std::string ai_report_key(std::string_view project_id, std::string_view section, std::string_view fingerprint) {
  return join({"ai_report:", project_id, ":", section, ":", fingerprint});
}
std::string metric_key(std::string_view project_id, std::string_view metric) {
  return join({"metric:", project_id, ":", metric});
}

}  // namespace setting_keys

}  // namespace veltora::db
