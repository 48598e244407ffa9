#pragma once
// What probe rounds write and what resumed rounds read: run rows (table probe_runs) and answer
// snapshots (table answer_snapshots). One statement per call; DbError passes through unchanged.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/pool.h"

namespace veltora::db {

struct NewProbeRun {
  std::string id;
  std::string project_id;
  std::string provider;
  std::string model;  // the model actually asked
  std::string web_variant;
  int64_t sample_count = 0;
  int64_t question_count = 0;
};

// Inserts the run in status 'running', created now.
void insert_probe_run(DbPool& pool, const NewProbeRun& run);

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

struct RoundRunRow {
  std::string id;
  std::string provider;
  int64_t sample_count = 0;
  int64_t created_at = 0;
  std::string status;
};

// The creation time of the project's newest run that has at least one answer.
std::optional<int64_t> latest_answered_run_time(DbPool& pool, const std::string& project_id);

// The project's runs created within [from, to], newest first.
std::vector<RoundRunRow> runs_created_between(DbPool& pool, const std::string& project_id, int64_t from, int64_t to);

// The distinct (question id, sample index) pairs stored for a run; an answer whose question was
// deleted counts with the empty id, which matches no question.
std::set<std::pair<std::string, int64_t>> stored_answer_pairs(DbPool& pool, const std::string& run_id);

// Question text -> id of the first pool row with that exact text, for the whole project.
std::map<std::string, std::string> question_ids_by_text(DbPool& pool, const std::string& project_id);

}  // namespace veltora::db
