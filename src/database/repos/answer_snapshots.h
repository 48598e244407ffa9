#pragma once
// The answers that probe rounds write and resumed rounds read (table answer_snapshots); the runs
// they belong to are in probe_runs.h. One statement per call; DbError passes through unchanged.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/pool.h"

namespace veltora::db {

struct NewAnswerSnapshot {
  std::string run_id;
  std::string question_id;
  std::string question_text;
  std::string question_type;
  int64_t sample_index = 0;
  std::string content;
  std::string citations_json;
  std::string usage_json;
};

// Inserts one answer with a fresh id, created now; raw_json stays NULL.
void insert_answer_snapshot(DbPool& pool, const NewAnswerSnapshot& snapshot);

// Answers of every project that have no analysis row yet.
int64_t count_pending_snapshots(DbPool& pool);
int64_t count_pending_snapshots(Connection& conn);

// The stored question_type of a pool question; nullopt for no row or NULL.
std::optional<std::string> question_type_of(DbPool& pool, const std::string& question_id);


// The distinct (question id, sample index) pairs stored for a run; an answer whose question was
// deleted counts with the empty id, which matches no question.
std::set<std::pair<std::string, int64_t>> stored_answer_pairs(DbPool& pool, const std::string& run_id);

// Question text -> id of the first pool row with that exact text, for the whole project.
std::map<std::string, std::string> question_ids_by_text(DbPool& pool, const std::string& project_id);

}  // namespace veltora::db
