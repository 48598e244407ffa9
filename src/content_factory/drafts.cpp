#include "content_factory/drafts.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/uuid.h"
#include "database/pool.h"

namespace veltora::content_factory {

std::string insert_draft(db::DbPool& pool, const NewDraft& d) {
  std::string id = new_uuid_v4();
  auto conn = pool.acquire();
  conn->execute(
      "INSERT INTO cf_drafts (id, project_id, topic_title, topic_kind, provider_id, body, lint_report, word_count) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      id, d.project_id, d.topic_title, d.topic_kind, d.provider_id, d.body, d.lint_json, d.word_count);
  return id;
}

std::vector<DraftListing> list_drafts(db::DbPool& pool, const std::string& project_id, int64_t limit) {
  std::vector<DraftListing> out;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, topic_title, topic_kind, provider_id, word_count, created_at FROM cf_drafts "
      "WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  st.bind_all(project_id, limit);
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.int64(4), st.text(5)});
  return out;
}

std::vector<LintHistoryRow> list_lint_history(db::DbPool& pool, const std::string& project_id, int64_t limit) {
  std::vector<LintHistoryRow> out;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, topic_title, lint_report, word_count, created_at FROM cf_drafts "
      "WHERE project_id = ? AND topic_kind = 'lint_check' ORDER BY created_at DESC, rowid DESC LIMIT ?");
  st.bind_all(project_id, limit);
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.int64(3), st.text(4)});
  return out;
}

std::optional<LintHistoryEntry> get_lint_history(db::DbPool& pool, const std::string& project_id,
                                                 const std::string& id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT topic_title, body, lint_report, word_count, created_at FROM cf_drafts "
      "WHERE project_id = ? AND id = ? AND topic_kind = 'lint_check'");
  st.bind_all(project_id, id);
  if (!st.step()) return std::nullopt;
  return LintHistoryEntry{st.text(0), st.text(1), st.text(2), st.int64(3), st.text(4)};
}

void delete_lint_history(db::DbPool& pool, const std::string& project_id, const std::string& id) {
  auto conn = pool.acquire();
  conn->execute("DELETE FROM cf_drafts WHERE project_id = ? AND id = ? AND topic_kind = 'lint_check'", project_id,
                id);
}

FindingCounts count_lint_findings(const std::string& report_text) {
  FindingCounts counts;
  const auto report = parse_json_strict(report_text);
  if (!report) return counts;
  const nlohmann::json* findings = json_member(*report, "findings");
  if (findings == nullptr || !findings->is_array()) return counts;
  for (const auto& finding : *findings) {
    const nlohmann::json* severity = json_member(finding, "severity");
    if (severity == nullptr || !severity->is_string()) continue;
    const auto& s = severity->get_ref<const std::string&>();
    if (s == "HARD" || s == "BUSINESS") {
      ++counts.hard;
    } else if (s == "WARN" || s == "MEDIUM") {
      ++counts.warn;
    }
  }
  return counts;
}

}  // namespace veltora::content_factory
