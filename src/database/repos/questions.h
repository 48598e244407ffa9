#pragma once
// Shared reads and writes of a project's question pool (table question_pool); the writes are
// defined in question_edits.cpp beside the other edits, the table's one writer.

#include <functional>
#include <string>
#include <string_view>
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

// Adds an enabled question; the text is stored unchanged, the type normalised
// (db::normalize_question_type) and the group as normalize_group_name gives it.
void insert_question(DbPool& pool, const std::string& project_id, const std::string& question,
                     std::string_view question_type, std::string_view group);

enum class QuestionAdd { Added, NoProject, Duplicate };

// Adds an enabled question as insert_question does, unless the project is gone or one of its
// questions is the same by `same` (given the stored text). The checks and the insert share one
// immediate transaction, so two writers, in this process or another, never both add the same text.
QuestionAdd insert_question_unless_same(DbPool& pool, const std::string& project_id, const std::string& question,
                                        std::string_view question_type, std::string_view group,
                                        const std::function<bool(const std::string&)>& same);

// The id of the project's question with exactly this text, inserted (group general, type brand)
// when there is none; `inserted`, when given, tells which happened.
std::string find_or_insert_question(DbPool& pool, const std::string& project_id, const std::string& question,
                                    bool* inserted = nullptr);

}  // namespace veltora::db
