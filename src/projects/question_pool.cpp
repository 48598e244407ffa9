/*
 * Manages a project's questions and their groups: single edits, switching on and off, and bulk
 * imports. Wordings and group names are checked first, then the database functions do the write,
 * and a missing project or a duplicate they report becomes a Refusal. Sameness has two meanings
 * here: a question added or reworded by hand is compared by alnum_key, while both imports compare
 * the whole trimmed text. The imports choose their rows in a callback that is given the stored
 * questions.
 */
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
#include "database/repos/question_groups.h"
#include "database/repos/question_pool.h"
#include "projects/projects.h"
#include "projects/question_import.h"
#include "projects/text_limits.h"

namespace veltora::projects {

namespace {

// Shared by add_question and rename_question, so both report a duplicate in the same words.
constexpr const char* kSameQuestion = "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞";

// The trimmed text and its duplicate key, or the refusal of a text no question may have.
std::pair<std::string, std::string> checked_wording(std::string_view question) {
  std::string text(trim_ws(question));
  if (text.empty()) throw Refusal("问题不能为空");
  check_text_length(text, kMaxQuestionChars, "问题");
  check_name_chars(text, "问题");
  std::string key = alnum_key(text);
  // A text of punctuation alone, such as "?!", has an empty key. Without this refusal all such
  // texts would count as the same question.
  if (key.empty()) throw Refusal("问题至少需要包含文字或数字");
  return {std::move(text), std::move(key)};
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
  // The stored texts are reduced to their keys for the comparison, so a wording that differs from
  // a stored one only in a final question mark is a duplicate. The text itself is stored as typed,
  // apart from the trimming.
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

// Judges the trimmed name, so white space around it is no reason to refuse. It only checks;
// callers that need the stored form call normalize_group_name themselves.
void check_group_name(std::string_view group) { check_name_chars(trim_ws(group), "分组名"); }

void rename_question(db::DbPool& pool, const std::string& id, std::string_view question) {
  const auto [text, key] = checked_wording(question);
  // Uses the same key comparison as add_question, so a question cannot be reworded into one that
  // could not have been added.
  const auto renamed = db::rename_question_unless_same(
      pool, id, text, [&key](const std::string& stored) { return alnum_key(stored) == key; });
  switch (renamed) {
    case db::QuestionRename::Renamed:
      break;
    case db::QuestionRename::NoQuestion:
      throw Refusal("问题不存在");
    case db::QuestionRename::Duplicate:
      throw Refusal(kSameQuestion);
  }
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
    // insert is false for a name already listed, so created groups keep their place in front. With
    // created groups A and B and categories B and C, the result is A, B, C.
    if (listed.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

bool add_question_group(db::DbPool& pool, const std::string& project_id, std::string_view name) {
  check_group_name(name);
  std::string group = db::normalize_group_name(name);
  // Compared after normalising, so whatever the normaliser turns into "general" is refused as
  // well.
  if (group == "general") throw Refusal("「未分组」是系统保留名，请换一个分组名");
  if (db::insert_group_if_absent(pool, new_uuid_v4(), project_id, group, unix_now())) return true;
  // Nothing was inserted, either because the name is taken or because the project is unknown. This
  // call throws in the second case, which leaves false to mean the first.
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
  // Blank text ends here, before the project is looked up, so the answer is 0 even for an unknown
  // project.
  if (lines.empty()) return 0;
  // All lines are checked before the write starts, so one refused line keeps the whole block out.
  for (std::string_view line : lines) check_question_line(text, line);
  const auto added =
      db::insert_questions_picked(pool, project_id, [&](const std::unordered_set<std::string>& stored) {
        // A line the pool holds, or one given earlier in the block, is left out: a retried import
        // adds nothing twice.
        std::unordered_set<std::string_view> known(stored.begin(), stored.end());
        std::vector<db::NewQuestion> picked;
        for (std::string_view line : lines) {
          // insert both tests and records the line. With "a" stored, the lines a, b, b pick b
          // once.
          if (known.insert(line).second) picked.push_back({line, question_type, group_name});
        }
        return picked;
      });
  // An empty result stands for an unknown project; zero is a valid result, as when a block is
  // imported a second time.
  if (!added) throw Refusal(kProjectNotFound);
  return static_cast<int64_t>(*added);
}

ExcelImportResult import_questions_excel(db::DbPool& pool, const std::string& project_id,
                                         const std::filesystem::path& file) {
  xlsx::UsedRange range;
  try {
    // The workbook is read before the insert is called, so the file access stays outside its
    // transaction.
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
    // Reached only for a kind the switch does not name; the error then goes on to the caller
    // unchanged.
    throw;
  }
  // The rows are judged against the pool inside the transaction that stores them, so two imports of
  // one file at once add each question once.
  SheetImport sheet;
  const auto added =
      db::insert_questions_picked(pool, project_id, [&](const std::unordered_set<std::string>& stored) {
        // sheet lives outside the callback because its skipped rows are reported after the insert,
        // and its strings have to last until the insert is done. It is assigned afresh here, so
        // nothing from an earlier run of the callback could remain.
        sheet = sheet_questions(range, stored);
        std::vector<db::NewQuestion> picked;
        for (const auto& q : sheet.questions) picked.push_back({q.question, q.type, q.group});
        return picked;
      });
  if (!added) throw Refusal(kProjectNotFound);
  ExcelImportResult result;
  // The number comes from the insert itself, while the skipped rows come from the judgement made
  // in the callback.
  result.imported = static_cast<int64_t>(*added);
  result.skipped = std::move(sheet.skipped);
  result.skipped_count = sheet.skipped_count;
  return result;
}

}  // namespace veltora::projects
