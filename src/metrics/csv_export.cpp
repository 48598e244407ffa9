#include "metrics/csv_export.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/staged_file.h"
#include "database/pool.h"
#include "database/unmapped_reads.h"

namespace veltora::metrics {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string file_time(bool local) {
  return format_unix_seconds(unix_now(), local, "%Y%m%d-%H%M%S").value_or("00000000-000000");
}

void append_rank(std::string& line, const db::Statement& st, int column) {
  if (!st.is_null(column)) line += std::to_string(st.int64(column));
}

// The ordered rows of the detail export without the answer texts, which are read chunk by chunk.
// Answers come first (CROSS JOIN) so the index on their creation time serves the order.
struct DetailRow {
  int64_t snapshot_rowid = 0;
  int64_t created_at = 0;
  std::string provider;
  std::string question;
  std::string group;
  int64_t sample = 0;
  int64_t mentioned = 0;
  std::optional<int64_t> rank;
  std::string sentiment;
  bool corrected = false;
};

std::vector<DetailRow> detail_rows(db::Connection& conn, const std::string& project_id, const DetailFilters& f) {
  std::string sql =
      "SELECT s.rowid, s.created_at, pr.provider, s.question_text, COALESCE(q.category, 'general'), s.sample_index, "
      "COALESCE(a.brand_mentioned, 0), a.mention_rank, COALESCE(a.sentiment, 'neutral'), "
      "COALESCE(a.manual_override_json, '') != '' "
      "FROM answer_snapshots s CROSS JOIN probe_runs pr ON pr.id = s.run_id "
      "LEFT JOIN analysis_results a ON a.snapshot_id = s.id LEFT JOIN question_pool q ON q.id = s.question_id "
      "WHERE pr.project_id = ?";
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (given(f.provider)) sql += " AND pr.provider = ?";
  if (given(f.sentiment)) sql += " AND COALESCE(a.sentiment, 'neutral') = ?";
  if (given(f.mentioned)) sql += " AND COALESCE(a.brand_mentioned, 0) = ?";
  if (given(f.query)) sql += " AND s.question_text LIKE ?";
  if (given(f.group)) sql += " AND COALESCE(q.category, 'general') = ?";
  bool since = f.since_ts && *f.since_ts > 0;
  if (since) sql += " AND s.created_at >= ?";
  sql += " ORDER BY s.created_at DESC, s.rowid DESC, a.rowid";

  auto st = conn.prepare(sql);
  int index = 1;
  st.bind(index++, project_id);
  if (given(f.provider)) st.bind(index++, *f.provider);
  if (given(f.sentiment)) st.bind(index++, *f.sentiment);
  if (given(f.mentioned)) st.bind(index++, int64_t{*f.mentioned == "yes" ? 1 : 0});
  if (given(f.query)) st.bind(index++, "%" + *f.query + "%");
  if (given(f.group)) st.bind(index++, *f.group);
  if (since) st.bind(index++, *f.since_ts);

  std::vector<DetailRow> rows;
  while (st.step()) {
    rows.push_back({st.int64(0), st.int64(1), st.text(2), st.text(3), st.text(4), st.int64(5), st.int64(6),
                    st.opt_int64(7), st.text(8), st.boolean(9)});
  }
  return rows;
}

std::unordered_map<int64_t, std::string> answer_texts(db::Connection& conn, const std::vector<DetailRow>& rows,
                                                      size_t begin, size_t end) {
  std::string ids = "[";
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) ids += ',';
    ids += std::to_string(rows[i].snapshot_rowid);
  }
  ids += "]";
  auto st = conn.prepare("SELECT rowid, content FROM answer_snapshots WHERE rowid IN (SELECT value FROM json_each(?))");
  st.bind(1, ids);
  std::unordered_map<int64_t, std::string> texts;
  while (st.step()) texts.emplace(st.int64(0), st.text(1));
  return texts;
}

// Quoted as csv_quoted quotes; `newline` replaces each line feed of the text.
void append_csv_quoted(std::string& out, std::string_view text, char newline = '\n') {
  out += '"';
  // Answers and questions come from outside; a spreadsheet would run a leading formula character.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) out += '\'';
  // Runs between quotes (and line feeds, when replaced) are copied whole; memchr finds each end.
  size_t quote = text.find('"');
  size_t feed = newline == '\n' ? std::string_view::npos : text.find('\n');
  size_t from = 0;
  while (true) {
    const size_t stop = std::min(quote, feed);
    if (stop == std::string_view::npos) break;
    out.append(text.substr(from, stop - from));
    if (stop == quote) {
      out += "\"\"";
      quote = text.find('"', stop + 1);
    } else {
      out += newline;
      feed = text.find('\n', stop + 1);
    }
    from = stop + 1;
  }
  out.append(text.substr(from));
  out += '"';
}

// The local time text of one second; rows come in time order, so most repeat the one before.
struct LocalTimes {
  int64_t last = 0;
  std::string text;
  bool filled = false;
  const std::string& of(int64_t at) {
    if (!filled || at != last) {
      text = format_unix_seconds(at, true, "%Y-%m-%d %H:%M:%S").value_or("");
      last = at;
      filled = true;
    }
    return text;
  }
};

void append_detail_line(std::string& line, const DetailRow& row, std::string_view content, LocalTimes& times) {
  line.clear();
  append_csv_quoted(line, times.of(row.created_at));
  line += ',';
  append_csv_quoted(line, row.provider);
  line += ',';
  append_csv_quoted(line, row.question);
  line += ',';
  append_csv_quoted(line, row.group == "general" ? std::string_view("未分组") : std::string_view(row.group));
  line += ',';
  line += std::to_string(row.sample + 1);
  line += ',';
  line += row.mentioned == 1 ? "\"是\"" : "\"否\"";
  line += ',';
  if (row.rank) line += std::to_string(*row.rank);
  line += ',';
  append_csv_quoted(line, row.sentiment);
  line += ',';
  line += row.corrected ? "\"是\"" : "\"否\"";
  line += ',';
  // The answer on one line: a line feed in the text becomes a space.
  append_csv_quoted(line, content, ' ');
  line += '\n';
}

}  // namespace

std::string csv_quoted(std::string_view text) {
  std::string out;
  append_csv_quoted(out, text);
  return out;
}

fs::path export_results_csv(db::DbPool& pool, const std::string& project_id, const fs::path& reports_dir) {
  StagedFile file(reports_dir, "results-" + file_time(false) + ".csv");
  file.write(kBom);
  file.write("platform,question,sample,mentioned,rank,sentiment\n");
  {
    auto conn = pool.acquire();
    // Every answer row of the project is read (their texts share its pages): past the memory map.
    const db::UnmappedReads unmapped(*conn);
    auto st = conn->prepare(
        "SELECT pr.provider, s.question_text, s.sample_index, a.brand_mentioned, a.mention_rank, a.sentiment "
        "FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id "
        "JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ? "
        "ORDER BY s.created_at DESC, s.rowid DESC, a.rowid");
    st.bind(1, project_id);
    std::string line;
    while (st.step()) {
      line = csv_quoted(st.text(0));
      line += ',';
      line += csv_quoted(st.text(1));
      line += ',';
      line += std::to_string(st.int64(2));
      line += ",\"";
      line += std::to_string(st.int64(3));
      line += "\",";
      append_rank(line, st, 4);
      line += ',';
      line += csv_quoted(st.text(5));
      line += '\n';
      file.write(line);
    }
  }
  return file.commit();
}

fs::path export_detail_csv(db::DbPool& pool, const std::string& project_id, const DetailFilters& filters,
                           const fs::path& reports_dir) {
  StagedFile file(reports_dir, "detail-" + file_time(true) + ".csv");
  file.write(kBom);
  file.write("探测时间,平台,问题,分组,采样,提及,名次,情绪,已修正,回答原文\n");
  {
    auto conn = pool.acquire();
    // One pass over the project's answer texts: read past the memory map, so the pages read do not
    // stay resident after the export.
    const db::UnmappedReads unmapped(*conn);
    db::Transaction snapshot(*conn, db::Transaction::Mode::Deferred);  // one view for the list and the texts
    std::vector<DetailRow> rows = detail_rows(*conn, project_id, filters);
    constexpr size_t kChunk = 256;
    std::string line;
    LocalTimes times;
    for (size_t begin = 0; begin < rows.size(); begin += kChunk) {
      size_t end = std::min(rows.size(), begin + kChunk);
      std::unordered_map<int64_t, std::string> texts = answer_texts(*conn, rows, begin, end);
      for (size_t i = begin; i < end; ++i) {
        auto text = texts.find(rows[i].snapshot_rowid);
        if (text == texts.end()) continue;  // deleted since the list was read
        append_detail_line(line, rows[i], text->second, times);
        file.write(line);
      }
    }
  }
  return file.commit();
}

}  // namespace veltora::metrics
