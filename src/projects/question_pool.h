#pragma once
// A project's question pool: questions one at a time, their groups, and bulk imports.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/repos/question_pool.h"
#include "projects/question_import.h"

namespace veltora::projects {

std::vector<db::QuestionRow> list_questions(db::DbPool& pool, const std::string& project_id);

// A group name as sent, refused when it holds a control, zero-width or bidi character.
void check_group_name(std::string_view group);

// Adds one question typed by hand (the page, an agent) and returns the text stored: trimmed, refused
// with `rename_question`'s texts when blank, without a letter or digit, too long, or the same as a
// question the project holds (by `alnum_key`), and "项目不存在" for an unknown project. The checks and
// the insert are one write transaction, so a double submit stores one row. Type defaults to
// "category", group to the ungrouped bucket.
std::string add_question(db::DbPool& pool, const std::string& project_id, std::string_view question,
                         const std::optional<std::string>& type, const std::optional<std::string>& group);

// Refuses blank texts, texts without a letter or digit, unknown ids and texts whose letters and
// digits equal another question's of the same project.
void rename_question(db::DbPool& pool, const std::string& id, std::string_view question);

void set_question_type(db::DbPool& pool, const std::string& id, std::string_view type);
void set_question_group(db::DbPool& pool, const std::string& id, std::string_view group);
void set_question_enabled(db::DbPool& pool, const std::string& id, bool enabled);
void delete_question(db::DbPool& pool, const std::string& id);
int64_t clear_questions(db::DbPool& pool, const std::string& project_id);

// Created groups first (oldest first), then names only questions carry.
std::vector<std::string> list_question_groups(db::DbPool& pool, const std::string& project_id);

// False when the project already has a group of that (normalised) name; "项目不存在" for an unknown project.
bool add_question_group(db::DbPool& pool, const std::string& project_id, std::string_view name);

// Nothing = the ungrouped bucket. Returns the number of questions changed.
int64_t set_question_group_enabled(db::DbPool& pool, const std::string& project_id,
                                   const std::optional<std::string>& group, bool enabled);

// One question per non-blank line; returns how many were added.
int64_t import_questions(db::DbPool& pool, const std::string& project_id, std::string_view text,
                         const std::optional<std::string>& type, const std::optional<std::string>& group);

struct ExcelImportResult {
  int64_t imported = 0;
  std::vector<SkippedRow> skipped;  // the rows left out, named (the first kMaxSkippedListed)
  size_t skipped_count = 0;
};

// Up to 200 new questions from the first sheet of an xlsx workbook: how many were added, and which
// rows were left out and why.
ExcelImportResult import_questions_excel(db::DbPool& pool, const std::string& project_id,
                                         const std::filesystem::path& file);

}  // namespace veltora::projects
