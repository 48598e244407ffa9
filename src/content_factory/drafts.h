#pragma once
// The draft archive (table cf_drafts) and the lint history kept in it: rows of kind "lint_check"
// that the page writes after every lint. Values are stored exactly as given, nothing is parsed on
// the way in; listings end with rowid so rows written in one second keep a stable order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::content_factory {

inline constexpr const char* kLintCheckKind = "lint_check";

struct NewDraft {
  std::string project_id;
  std::string topic_title;
  std::string topic_kind;
  std::string provider_id;
  std::string body;
  std::string lint_json;  // stored unchanged, never parsed
  int64_t word_count = 0;
};

struct DraftListing {
  std::string id;
  std::string topic_title;
  std::string topic_kind;
  std::string provider_id;
  int64_t word_count = 0;
  std::string created_at;  // stored text, UTC "YYYY-MM-DD HH:MM:SS"
};

struct LintHistoryRow {
  std::string id;
  std::string title;
  std::string lint_report;
  int64_t word_count = 0;
  std::string created_at;
};

struct LintHistoryEntry {
  std::string title;
  std::string body;
  std::string lint_report;
  int64_t word_count = 0;
  std::string created_at;
};

// Inserts one row with a new id (created_at from the column default); returns the id. DbError unchanged.
std::string insert_draft(db::DbPool& pool, const NewDraft& draft);

// Newest first; `limit` is bound as given (0 none, a negative value all).
std::vector<DraftListing> list_drafts(db::DbPool& pool, const std::string& project_id, int64_t limit);

// Rows of kind lint_check of the project, newest first, `limit` bound as given.
std::vector<LintHistoryRow> list_lint_history(db::DbPool& pool, const std::string& project_id, int64_t limit);
// Only a lint_check row of that project; nullopt otherwise.
std::optional<LintHistoryEntry> get_lint_history(db::DbPool& pool, const std::string& project_id,
                                                 const std::string& id);
// Deletes only a lint_check row of that project; no match is no error.
void delete_lint_history(db::DbPool& pool, const std::string& project_id, const std::string& id);

struct FindingCounts {
  int64_t hard = 0;  // severity "HARD" or "BUSINESS"
  int64_t warn = 0;  // severity "WARN" or "MEDIUM"
};

// Counts the findings of a stored report text; anything that is not a report of that shape counts
// nothing (text that is not JSON, `findings` missing or not an array, elements without a string
// severity).
FindingCounts count_lint_findings(const std::string& report_text);

}  // namespace veltora::content_factory
