#pragma once
// A project's question pool (table question_pool): the shared reads, and every write, each duplicate
// check in the same immediate transaction as the write it guards.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "database/pool.h"

namespace veltora::db {

struct QuestionRow {
  std::string id;
  std::string question;
  std::string question_type;  // brand, category or competitor
  int64_t enabled = 1;        // 1 = asked in probe runs
  std::string category;       // the group; "general" when ungrouped
};

// The group a question is stored under: trimmed; "general" when empty or exactly "未分组" (the
// display name of the ungrouped questions); else its first 24 characters.
std::string normalize_group_name(std::string_view group);

// Every question of the project, disabled ones included, in creation order.
std::vector<QuestionRow> list_question_rows(DbPool& pool, const std::string& project_id);

enum class QuestionAdd { Added, NoProject, Duplicate };

// Adds an enabled question (the type through db::normalize_question_type, the group through
// normalize_group_name), unless the project is gone or one of its questions is the same by `same`
// (given the stored text). The checks and the insert share one immediate transaction, so two
// writers, in this process or another, never both add the same text.
QuestionAdd insert_question_unless_same(DbPool& pool, const std::string& project_id, const std::string& question,
                                        std::string_view question_type, std::string_view group,
                                        const std::function<bool(const std::string&)>& same);

// One question to add: its text as stored, its type and its group (normalised as above).
struct NewQuestion {
  std::string_view question;
  std::string_view type;
  std::string_view group;
};

// Stores, as enabled questions, those that `pick` chooses given the texts the project holds (exactly
// as stored). The reading, the choice and every insert are one immediate transaction: no writer adds a
// question in between, and a failure (or a throw from `pick`) stores none of them. Returns how many
// were stored; nothing when `pick` chose some but the project is gone.
std::optional<size_t> insert_questions_picked(
    DbPool& pool, const std::string& project_id,
    const std::function<std::vector<NewQuestion>(const std::unordered_set<std::string>& stored)>& pick);

// The id of the project's question with exactly this text, inserted (group general, type brand)
// when there is none; `inserted`, when given, tells which happened.
std::string find_or_insert_question(DbPool& pool, const std::string& project_id, const std::string& question,
                                    bool* inserted = nullptr);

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
