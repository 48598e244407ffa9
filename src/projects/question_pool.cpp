#include "projects/question_pool.h"

#include <fmt/format.h>

#include <stdexcept>
#include <unordered_set>

#include "core/clock.h"
#include "core/refusal.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "core/xlsx_reader.h"
#include "database/question_type.h"
#include "database/repos/projects.h"
#include "database/repos/question_edits.h"
#include "database/repos/question_groups.h"
#include "projects/projects.h"
#include "projects/question_import.h"
#include "projects/text_limits.h"

namespace veltora::projects {

namespace {

constexpr const char* kSameQuestion = "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞";

// The trimmed text and its duplicate key, or the refusal of a text no question may have.
std::pair<std::string, std::string> checked_wording(std::string_view question) {
  std::string text(trim_ws(question));
  if (text.empty()) throw Refusal("问题不能为空");
  check_text_length(text, kMaxQuestionChars, "问题");
  std::string key = alnum_key(text);
  if (key.empty()) throw Refusal("问题至少需要包含文字或数字");
  return {std::move(text), std::move(key)};
}

// Refuses a key that another question of the project (any but `except_id`) already has.
void refuse_duplicate(db::DbPool& pool, const std::string& project_id, const std::string& key,
                      std::string_view except_id) {
  for (const auto& row : db::list_question_rows(pool, project_id)) {
    if (row.id != except_id && alnum_key(row.question) == key) {
      throw Refusal(kSameQuestion);
    }
  }
}

}  // namespace

std::vector<db::QuestionRow> list_questions(db::DbPool& pool, const std::string& project_id) {
  return db::list_question_rows(pool, project_id);
}

std::string add_question(db::DbPool& pool, const std::string& project_id, std::string_view question,
                         const std::optional<std::string>& type, const std::optional<std::string>& group) {
  const auto checked = checked_wording(question);
  const std::string& key = checked.second;
  if (group) check_group_name(*group);
  const auto added = db::insert_question_unless_same(
      pool, project_id, checked.first, type.value_or("category"), group.value_or("general"),
      [&key](const std::string& stored) { return alnum_key(stored) == key; });
  switch (added) {
    case db::QuestionAdd::Added:
      break;
    case db::QuestionAdd::NoProject:
      throw Refusal(kProjectNotFound);
    case db::QuestionAdd::Duplicate:
      throw Refusal(kSameQuestion);
  }
  return checked.first;
}

void check_group_name(std::string_view group) { check_name_chars(trim_ws(group), "分组名"); }

void rename_question(db::DbPool& pool, const std::string& id, std::string_view question) {
  auto [text, key] = checked_wording(question);
  auto project_id = db::question_project_id(pool, id);
  if (!project_id) throw Refusal("问题不存在");
  refuse_duplicate(pool, *project_id, key, id);
  db::update_question_text(pool, id, text, unix_now());
}

void set_question_type(db::DbPool& pool, const std::string& id, std::string_view type) {
  db::update_question_type(pool, id, db::normalize_question_type(type), unix_now());
}

void set_question_group(db::DbPool& pool, const std::string& id, std::string_view group) {
  check_group_name(group);
  db::update_question_category(pool, id, db::normalize_group_name(group), unix_now());
}

void set_question_enabled(db::DbPool& pool, const std::string& id, bool enabled) {
  db::update_question_enabled(pool, id, enabled, unix_now());
}

void delete_question(db::DbPool& pool, const std::string& id) { db::delete_question_row(pool, id); }

int64_t clear_questions(db::DbPool& pool, const std::string& project_id) {
  return db::delete_project_questions(pool, project_id);
}

std::vector<std::string> list_question_groups(db::DbPool& pool, const std::string& project_id) {
  std::vector<std::string> names = db::list_group_names(pool, project_id);
  std::unordered_set<std::string> listed(names.begin(), names.end());
  for (auto& name : db::list_question_categories(pool, project_id)) {
    if (listed.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

bool add_question_group(db::DbPool& pool, const std::string& project_id, std::string_view name) {
  check_group_name(name);
  std::string group = db::normalize_group_name(name);
  if (group == "general") throw Refusal("「未分组」是系统保留名，请换一个分组名");
  if (db::insert_group_if_absent(pool, new_uuid_v4(), project_id, group, unix_now())) return true;
  db::require_project(pool, project_id);
  return false;
}

int64_t set_question_group_enabled(db::DbPool& pool, const std::string& project_id,
                                   const std::optional<std::string>& group, bool enabled) {
  return db::update_group_enabled(pool, project_id, group, enabled, unix_now());
}

int64_t import_questions(db::DbPool& pool, const std::string& project_id, std::string_view text,
                         const std::optional<std::string>& type, const std::optional<std::string>& group) {
  if (group) check_group_name(*group);
  const std::string question_type = db::normalize_question_type(type.value_or("category"));
  const std::string group_name = db::normalize_group_name(group.value_or("general"));
  const auto lines = question_lines(text);
  if (!lines.empty()) db::require_project(pool, project_id);
  int64_t added = 0;
  for (const auto& line : lines) {
    db::insert_question(pool, project_id, line, question_type, group_name);
    ++added;
  }
  return added;
}

ExcelImportResult import_questions_excel(db::DbPool& pool, const std::string& project_id,
                                         const std::filesystem::path& file) {
  xlsx::UsedRange range;
  try {
    range = xlsx::read_first_sheet(file);
  } catch (const xlsx::ReadError& e) {
    switch (e.kind()) {
      case xlsx::FailureKind::Open:
        throw Refusal(fmt::format("打开 Excel 失败: {}", e.what()));
      case xlsx::FailureKind::NoSheet:
        throw Refusal("Excel 中没有工作表");
      case xlsx::FailureKind::Sheet:
        throw Refusal(fmt::format("读取工作表失败: {}", e.what()));
    }
    throw;
  }
  std::unordered_set<std::string> existing;
  for (auto& row : db::list_question_rows(pool, project_id)) existing.insert(std::move(row.question));
  SheetImport sheet = sheet_questions(range, existing);
  if (!sheet.questions.empty()) db::require_project(pool, project_id);
  ExcelImportResult result;
  for (const auto& q : sheet.questions) {
    db::insert_question(pool, project_id, q.question, q.type, q.group);
    ++result.imported;
  }
  result.skipped = std::move(sheet.skipped);
  result.skipped_count = sheet.skipped_count;
  return result;
}

}  // namespace veltora::projects
