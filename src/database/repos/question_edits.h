#pragma once
// Edits of question_pool rows made by the question-pool commands.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace veltora::db {

class DbPool;

// The project of a question; nothing when no question has that id.
std::optional<std::string> question_project_id(DbPool& pool, const std::string& question_id);

enum class QuestionRename { Renamed, NoQuestion, Duplicate };

// Gives the question this text unless no question has that id or another question of its project is
// the same by `same` (given the stored text). The look-ups and the update share one immediate
// transaction, so two renames to one text, in this process or another, never both pass.
QuestionRename rename_question_unless_same(DbPool& pool, const std::string& id, const std::string& text,
                                           const std::function<bool(const std::string&)>& same);

void update_question_type(DbPool& pool, const std::string& id, const std::string& type, int64_t now);
void update_question_category(DbPool& pool, const std::string& id, const std::string& category, int64_t now);
void update_question_enabled(DbPool& pool, const std::string& id, bool enabled, int64_t now);
void delete_question_row(DbPool& pool, const std::string& id);

// Deletes every question of the project; returns how many.
int64_t delete_project_questions(DbPool& pool, const std::string& project_id);

// Pauses or resumes the questions of one group (nothing = the ungrouped bucket: "general", empty
// or NULL); `group` is matched exactly. Returns the rows changed.
int64_t update_group_enabled(DbPool& pool, const std::string& project_id, const std::optional<std::string>& group,
                             bool enabled, int64_t now);

}  // namespace veltora::db
