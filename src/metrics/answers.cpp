#include "metrics/answers.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/json_text.h"
#include "core/json_util.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/unmapped_reads.h"
#include "metrics/unchanged_memo.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;

struct PageRow {
  int64_t snapshot = 0;
  std::optional<int64_t> verdict;
};

// The page's rows in order, from a narrow statement that never carries answer texts through the
// sort. Answers come first (CROSS JOIN) so the index on their creation time serves the order; a
// page that starts past row 0 begins at its first answer (`start`) instead of stepping over the
// rows before it.
constexpr const char* kPageRowsSql =
    "SELECT s.rowid, a.rowid FROM answer_snapshots s CROSS JOIN probe_runs pr ON pr.id = s.run_id "
    "LEFT JOIN analysis_results a ON a.snapshot_id = s.id WHERE pr.project_id = ?1 ";
constexpr const char* kPageOrderSql = "ORDER BY s.created_at DESC, s.rowid DESC, a.rowid ";

// The project's answers in page order (newest first), or in the reverse order, without their
// verdicts. `+` keeps the run test off the answers' run index, so the time index serves the order.
constexpr const char* kProjectAnswersSql =
    "FROM answer_snapshots s WHERE +s.run_id IN (SELECT id FROM probe_runs WHERE project_id = ?1) ";
constexpr const char* kNewestFirstSql = "ORDER BY s.created_at DESC, s.rowid DESC ";
constexpr const char* kOldestFirstSql = "ORDER BY s.created_at, s.rowid ";

// Where a page begins: the answer holding the listing's row `offset` (by creation time and rowid)
// and how many of that answer's rows come before it.
struct PageStart {
  int64_t created_at = 0;
  int64_t rowid = 0;
  int64_t skip = 0;
};

// A snapshot id as the verdict join compares it: text and blob values never match each other, and
// NULL matches nothing.
std::string id_key(sqlite3_stmt* st, int column) {
  const int type = sqlite3_column_type(st, column);
  std::string key(1, type == SQLITE_BLOB ? 'b' : (type == SQLITE_NULL ? 'n' : 't'));
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, column));
  if (bytes) key.append(bytes, static_cast<size_t>(sqlite3_column_bytes(st, column)));
  return key;
}

// Answers with more than one verdict row (each fills that many rows of a listing), as
// "<key length>:<key><rows>;" entries. Rare; counted again only after a write.
constexpr const char* kMultiVerdictKey = "multi-verdict-answers";

std::string count_multi_verdict_answers(db::Connection& c) {
  auto st = c.prepare("SELECT snapshot_id, COUNT(*) FROM analysis_results GROUP BY snapshot_id HAVING COUNT(*) > 1");
  std::string out;
  while (st.step()) {
    std::string key = id_key(st.native_handle(), 0);
    out += std::to_string(key.size()) + ":" + key + std::to_string(st.int64(1)) + ";";
  }
  return out;
}

// The project's answers, one row each in a listing without multi-verdict answers; counted again
// only after a write, like the answers above.
std::string answers_key(const std::string& project_id) { return "project-answers:" + project_id; }

std::string count_project_answers(db::Connection& c, const std::string& project_id) {
  auto st = c.prepare(
      "SELECT COUNT(*) FROM probe_runs pr JOIN answer_snapshots s ON s.run_id = pr.id WHERE pr.project_id = ?1");
  st.bind(1, project_id);
  return std::to_string(st.step() ? st.int64(0) : 0);
}

// The counts that a page past row 0 needs (over every verdict, and, without a multi-verdict answer,
// over each project's answers), counted on `conn` and kept on every connection of the pool: the page
// calls that follow may each get another one. Read past the memory map: on a connection just opened
// (the first page after a start) every page these counts touch is touched for the first time, which
// costs far more through the map than a plain read.
void keep_page_counts(db::DbPool& pool, db::Connection& conn, const std::vector<std::string>& project_ids) {
  const db::UnmappedReads unmapped_counts(conn);
  const std::string multi = remembered_on_pool(pool, conn, kMultiVerdictKey, count_multi_verdict_answers);
  if (!multi.empty()) return;
  for (const std::string& project_id : project_ids) {
    remembered_on_pool(pool, conn, answers_key(project_id),
                       [&](db::Connection& c) { return count_project_answers(c, project_id); });
  }
}

std::unordered_map<std::string, int64_t> multi_verdict_answers(db::Connection& conn) {
  std::string text = remembered(conn, kMultiVerdictKey, count_multi_verdict_answers);
  std::unordered_map<std::string, int64_t> rows;
  for (size_t pos = 0; pos < text.size();) {
    size_t colon = text.find(':', pos);
    size_t length = std::stoull(text.substr(pos, colon - pos));
    std::string key = text.substr(colon + 1, length);
    size_t end = text.find(';', colon + 1 + length);
    rows[std::move(key)] = std::stoll(text.substr(colon + 1 + length, end - colon - 1 - length));
    pos = end + 1;
  }
  return rows;
}

// nullopt when the listing has no row `offset`, or when a creation time is not an integer (the
// plain OFFSET form is used then).
std::optional<PageStart> page_start(db::Connection& conn, const std::string& project_id, int64_t offset,
                                    bool& exact) {
  exact = true;
  std::unordered_map<std::string, int64_t> multi = multi_verdict_answers(conn);
  auto as_start = [&](db::Statement& st, int64_t skip) -> std::optional<PageStart> {
    if (sqlite3_column_type(st.native_handle(), 0) != SQLITE_INTEGER) {
      exact = false;
      return std::nullopt;
    }
    return PageStart{st.int64(0), st.int64(1), skip};
  };
  if (multi.empty()) {
    // One row per answer: the start is the answer at `offset`. The order is total (the rowid breaks
    // ties), so in the second half of the listing it is found from the oldest end, stepping over
    // fewer answers.
    const int64_t total = std::stoll(
        remembered(conn, answers_key(project_id), [&](db::Connection& c) { return count_project_answers(c, project_id); }));
    if (offset >= total) return std::nullopt;
    const bool from_oldest = offset > total / 2;
    auto st = conn.prepare(fmt::format("SELECT s.created_at, s.rowid {}{}LIMIT 1 OFFSET ?2", kProjectAnswersSql,
                                       from_oldest ? kOldestFirstSql : kNewestFirstSql));
    st.bind_all(project_id, from_oldest ? total - 1 - offset : offset);
    if (!st.step()) return std::nullopt;
    return as_start(st, 0);
  }
  auto st = conn.prepare(fmt::format("SELECT s.created_at, s.rowid, s.id {}{}", kProjectAnswersSql, kNewestFirstSql));
  st.bind(1, project_id);
  int64_t seen = 0;
  while (st.step()) {
    int64_t rows = 1;
    auto found = multi.find(id_key(st.native_handle(), 2));
    if (found != multi.end()) rows = found->second;
    if (seen + rows > offset) return as_start(st, offset - seen);
    seen += rows;
  }
  return std::nullopt;
}

std::vector<PageRow> page_rows(db::Connection& conn, const std::string& project_id, int64_t limit, int64_t offset) {
  std::vector<PageRow> rows;
  auto collect = [&](db::Statement& st) {
    while (st.step()) rows.push_back({st.int64(0), st.opt_int64(1)});
  };
  if (offset > 0 && limit != 0) {
    bool exact = true;
    std::optional<PageStart> start = page_start(conn, project_id, offset, exact);
    if (exact) {
      if (!start) return rows;
      auto st = conn.prepare(fmt::format("{}AND s.created_at <= ?2 AND (s.created_at < ?2 OR s.rowid <= ?3) {}"
                                         "LIMIT ?4 OFFSET ?5",
                                         kPageRowsSql, kPageOrderSql));
      st.bind_all(project_id, start->created_at, start->rowid, limit, start->skip);
      collect(st);
      return rows;
    }
  }
  auto st = conn.prepare(fmt::format("{}{}LIMIT ?2 OFFSET ?3", kPageRowsSql, kPageOrderSql));
  st.bind_all(project_id, limit, offset);
  collect(st);
  return rows;
}

// Pages larger than this are read past the connection's memory map (the front end asks for 300).
constexpr int64_t kMappedPageRows = 5000;
constexpr size_t kRowsToJudgeBy = 1000;

enum class JsonKind { StringList, Any };

// A stored JSON column as its parsed value writes it: null when NULL or when it does not parse. A
// list of plain strings (the usual citations) is copied as it stands, without building the value.
void append_stored_json(std::string& out, const db::Statement& st, int column, JsonKind kind) {
  if (st.is_null(column)) {
    out += "null";
    return;
  }
  const std::string_view text = st.text_view(column);
  if (kind == JsonKind::StringList) {
    std::vector<std::string_view> items;
    if (plain_string_list_views(text, items)) {
      out += '[';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out.append(items[i]);
        out += '"';
      }
      out += ']';
      return;
    }
  }
  std::optional<json> value = parse_json(text);
  if (value) {
    append_json_value(out, *value);
  } else {
    out += "null";
  }
}

std::string_view after_scheme(std::string_view url, bool& found) {
  size_t start = url.find("://");
  found = start != std::string_view::npos;
  if (!found) return {};
  std::string_view rest = url.substr(start + 3);
  return rest.substr(0, rest.find("://"));
}

std::string host_form(std::string_view text) {
  std::string lowered = ascii_lower(trim_ws(text));
  return std::string(strip_leading_www(lowered));
}

bool ends_with_label(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.ends_with(suffix) && text[text.size() - suffix.size() - 1] == '.';
}

}  // namespace

void warm_question_detail_counts(db::DbPool& pool, const std::vector<std::string>& project_ids) {
  auto conn = pool.acquire();
  keep_page_counts(pool, *conn, project_ids);
}

std::string question_detail_page_text(db::DbPool& pool, const std::string& project_id, int64_t limit,
                                      int64_t offset) {
  auto conn = pool.acquire();
  // Counted before the page's snapshot, where nothing written meanwhile could go unseen.
  if (offset > 0 && limit != 0) keep_page_counts(pool, *conn, {project_id});
  // A page of every answer is one pass over the texts: read past the memory map, so the pages read
  // do not stay resident after it.
  std::optional<db::UnmappedReads> unmapped;
  if (limit < 0 || limit > kMappedPageRows) unmapped.emplace(*conn);
  db::Transaction snapshot(*conn, db::Transaction::Mode::Deferred);  // one view for the page and its contents
  const std::vector<PageRow> rows = page_rows(*conn, project_id, limit, offset);

  auto answer = conn->prepare(
      "SELECT s.citations, s.content, s.created_at, COALESCE(q.category, 'general'), pr.provider, s.question_text, "
      "s.sample_index, s.id FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id "
      "LEFT JOIN question_pool q ON q.id = s.question_id WHERE s.rowid = ?");
  auto verdict = conn->prepare(
      "SELECT details_json, manual_override_json, brand_mentioned, mention_rank, sentiment "
      "FROM analysis_results WHERE rowid = ?");

  // Members in the byte order of their keys, as the value writer sorts an object's members; each
  // row is written from its two statements' columns and nothing of it is kept.
  std::string out = "[";
  for (size_t written = 0; written < rows.size(); ++written) {
    const PageRow& row = rows[written];
    // Room for the rest at once, judged from the rows so far: growing hundreds of megabytes by
    // doubling copies them again and again. Room never written to costs no memory.
    if (written == kRowsToJudgeBy && rows.size() > 2 * kRowsToJudgeBy) {
      out.reserve(out.size() + out.size() / written * (rows.size() - written) * 3 / 2);
    }
    answer.reset();
    answer.bind(1, row.snapshot);
    if (!answer.step()) continue;  // deleted between the two reads
    if (row.verdict) {
      verdict.reset();
      verdict.bind(1, *row.verdict);
      if (!verdict.step()) continue;
    }
    const bool analysed = row.verdict.has_value();
    auto verdict_json = [&](int column) {
      if (analysed) {
        append_stored_json(out, verdict, column, JsonKind::Any);
      } else {
        out += "null";
      }
    };
    if (out.size() > 1) out += ',';
    out += R"({"citations":)";
    append_stored_json(out, answer, 0, JsonKind::StringList);
    out += R"(,"content":)";
    append_json_string(out, answer.text_view(1));
    out += R"(,"createdAt":)";
    append_json_number(out, answer.int64(2));
    out += R"(,"details":)";
    verdict_json(0);
    out += R"(,"group":)";
    append_json_string(out, answer.text_view(3));
    out += R"(,"manualOverride":)";
    verdict_json(1);
    out += R"(,"mentioned":)";
    out += analysed && verdict.int64(2) == 1 ? "true" : "false";
    out += R"(,"provider":)";
    append_json_string(out, answer.text_view(4));
    out += R"(,"question":)";
    append_json_string(out, answer.text_view(5));
    out += R"(,"rank":)";
    if (analysed && !verdict.is_null(3)) {
      append_json_number(out, verdict.int64(3));
    } else {
      out += "null";
    }
    out += R"(,"sample":)";
    append_json_number(out, answer.int64(6));
    out += R"(,"sentiment":)";
    append_json_string(out, analysed ? verdict.text_view(4) : std::string_view());
    out += R"(,"snapshotId":)";
    append_json_string(out, answer.text_view(7));
    out += '}';
  }
  out += ']';
  return out;
}

json question_detail_page(db::DbPool& pool, const std::string& project_id, int64_t limit, int64_t offset) {
  return json::parse(question_detail_page_text(pool, project_id, limit, offset));
}

std::string cited_host(std::string_view url) {
  bool found = false;
  std::string_view rest = after_scheme(url, found);
  return std::string(rest.substr(0, rest.find('/')));
}

bool url_matches_host_filter(std::string_view url, std::string_view filter) {
  bool found = false;
  std::string_view rest = after_scheme(url, found);
  std::string url_form = host_form(rest.substr(0, rest.find_first_of("/?#")));
  std::string filter_form = host_form(filter);
  return url_form == filter_form || ends_with_label(url_form, filter_form) || ends_with_label(filter_form, url_form);
}

json collect_top_cited_urls(db::DbPool& pool, const std::string& project_id, int64_t limit,
                            const std::optional<std::string>& host, const std::optional<std::string>& provider) {
  // Thousands of distinct pages among hundreds of thousands of citations: counted by hash, ordered
  // once at the end.
  TextMap<int64_t> counts;
  int64_t total = 0;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT s.citations, pr.provider FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id "
        "WHERE pr.project_id = ?1 AND s.citations IS NOT NULL AND s.citations != '[]'");
    st.bind(1, project_id);
    std::string citations;
    std::vector<std::string_view> urls;
    std::optional<std::vector<std::string>> escaped;
    while (st.step()) {
      if (provider && st.text(1) != *provider) continue;
      citations = st.text(0);
      urls.clear();
      if (!plain_string_list_views(citations, urls)) {
        // Escapes or odd spacing: the full reader gives the same texts, unescaped.
        escaped = parse_string_list(citations);
        if (!escaped) continue;
        urls.assign(escaped->begin(), escaped->end());
      }
      for (std::string_view raw : urls) {
        std::string_view url = trim_ws(raw);
        if (url.empty()) continue;
        if (host && !url_matches_host_filter(url, *host)) continue;
        auto it = counts.find(url);
        if (it == counts.end()) it = counts.emplace(std::string(url), 0).first;
        ++it->second;
        ++total;
      }
    }
  }
  // Most cited first; equal counts in byte order of the URLs.
  std::vector<std::pair<std::string_view, int64_t>> items(counts.begin(), counts.end());
  size_t keep = std::min(items.size(), static_cast<size_t>(std::clamp<int64_t>(limit, 1, 100)));
  std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(keep), items.end(),
                    [](const auto& x, const auto& y) { return x.second != y.second ? x.second > y.second : x.first < y.first; });
  json list = json::array();
  for (size_t i = 0; i < keep; ++i) {
    list.push_back({{"url", std::string(items[i].first)}, {"host", cited_host(items[i].first)}, {"count", items[i].second}});
  }
  return {{"items", std::move(list)},
          {"uniqueUrls", static_cast<int64_t>(counts.size())},
          {"totalRefs", total},
          {"citedTotal", total}};
}

}  // namespace veltora::metrics
