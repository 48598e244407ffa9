#include "analysis/analysis_pass.h"

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ai/parser_setup.h"
#include "analysis/concurrency.h"
#include "analysis/texts.h"
#include "analysis/verdict.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/analysis_results.h"
#include "database/repos/projects.h"
#include "database/unmapped_reads.h"

namespace veltora::analysis {

namespace {

constexpr const char* kLogTarget = "veltora_lib::analysis";
constexpr uint64_t kProgressEvery = 50;
// Verdicts are committed in batches: one commit per verdict made a pass over thousands of answers
// spend its time syncing. A batch is also written once it has waited this long, so verdicts of a
// slow parser model still show up promptly.
constexpr size_t kBatchSize = 200;
constexpr auto kBatchWait = std::chrono::seconds(1);

// Passes of this process never overlap; each holds this from start to end.
struct AnalysisLock {
  std::mutex mutex;
};
std::mutex& analysis_lock() { return process_singleton<AnalysisLock>().mutex; }

// Ids only: the answer texts are read one at a time as they are judged, so a pass over many
// pending answers keeps just their ids in memory.
struct Pending {
  std::string snapshot_id;
  std::string project_id;
};

std::vector<Pending> read_pending(db::DbPool& pool, int64_t limit) {
  auto conn = pool.acquire();
  // Every answer is looked at (start-up recovery runs this on every start): through the file's
  // memory map each page would cost a fresh fault after any write.
  const db::UnmappedReads unmapped(*conn);
  // The pending ids by a merge of the two id indexes (the ordered EXCEPT), as count_pending_snapshots
  // counts them, instead of one verdict lookup per answer; only the pending ones are then joined to
  // their runs. An answer without an id can never be read back for judging, so it is left out.
  auto st = conn->prepare(
      "SELECT s.id, pr.project_id FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id "
      "WHERE s.id IN (SELECT id FROM answer_snapshots WHERE id IS NOT NULL "
      "EXCEPT SELECT snapshot_id FROM analysis_results ORDER BY 1) LIMIT ?");
  st.bind(1, limit);
  std::vector<Pending> out;
  while (st.step()) out.push_back({st.text(0), st.text(1)});
  return out;
}

struct ProjectContext {
  std::string brand_name;
  std::vector<std::string> aliases;
  std::vector<std::string> competitors;
};

ProjectContext read_project(db::DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT brand_name, aliases, competitors FROM projects WHERE id = ?");
  st.bind(1, project_id);
  if (!st.step()) return {std::string(texts::kDefaultBrandName), {}, {}};
  return {st.text(0), db::parse_name_list(st.text(1)), db::parse_name_list(st.text(2))};
}

// The answer text while the answer exists and still has no verdict; nothing otherwise (deleted
// meanwhile, or judged by a pass of another process).
std::optional<std::string> read_unjudged_content(db::DbPool& pool, const std::string& snapshot_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT s.content FROM answer_snapshots s WHERE s.id = ? "
      "AND NOT EXISTS (SELECT 1 FROM analysis_results a WHERE a.snapshot_id = s.id)");
  st.bind(1, snapshot_id);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

bool insert_verdict(db::Connection& conn, const std::string& snapshot_id, const AnswerVerdict& v) {
  return db::insert_verdict_once(conn, {new_uuid_v4(), snapshot_id, v.mentioned, v.rank, v.sentiment,
                                        cited_urls_json(v), stored_details_json(v), unix_now()});
}

struct Judged {
  std::optional<AnswerVerdict> verdict;  // nothing: the answer needs no verdict any more
};

class PassRunner {
 public:
  PassRunner(db::DbPool& pool, ai::ParserSetup setup) : pool_(pool), setup_(std::move(setup)) {}

  void run_group(const std::vector<const Pending*>& answers, const ProjectContext& ctx) {
    std::vector<Judged> results(answers.size());
    try {
      run_bounded(
          answers.size(), analyze_concurrency(),
          [&](std::size_t i) { results[i] = judge(answers[i]->snapshot_id, ctx); },
          [&](std::size_t i) {
            if (results[i].verdict) buffer(answers[i]->snapshot_id, std::move(*results[i].verdict));
            results[i].verdict.reset();
          });
    } catch (...) {
      flush();  // judged verdicts are written even when the pass ends early
      throw;
    }
    flush();
  }

  uint64_t stored() const { return stored_; }

 private:
  Judged judge(const std::string& snapshot_id, const ProjectContext& ctx) {
    std::optional<std::string> content;
    try {
      content = read_unjudged_content(pool_, snapshot_id);
    } catch (const db::DbError& e) {
      // The answer stays pending; a later pass picks it up.
      VLOG_WARN(kLogTarget, texts::kLogInsertFailed, snapshot_id, e.what());
      return {};
    }
    if (!content) return {};
    AnswerVerdict verdict = heuristic_verdict(*content, ctx.brand_name, ctx.aliases, ctx.competitors);
    if (!setup_.provider) return {std::move(verdict)};
    auto key = setup_.trimmed_key();
    if (!key) {
      VLOG_WARN(kLogTarget, texts::kLogMissingKey, *setup_.provider);
      return {std::move(verdict)};
    }
    auto outcome = judge_answer_with_model(pool_, client_, *setup_.provider, *key, *content, ctx.brand_name,
                                           ctx.competitors);
    if (auto* model = std::get_if<AnswerVerdict>(&outcome)) {
      verdict = merge_model_verdict(std::move(*model), verdict);
    }
    return {std::move(verdict)};
  }

  struct Buffered {
    std::string snapshot_id;
    AnswerVerdict verdict;
  };

  void buffer(const std::string& snapshot_id, AnswerVerdict verdict) {
    if (batch_.empty()) batch_started_ = std::chrono::steady_clock::now();
    batch_.push_back({snapshot_id, std::move(verdict)});
    if (batch_.size() >= kBatchSize || std::chrono::steady_clock::now() - batch_started_ >= kBatchWait) flush();
  }

  // Writes the batch in one transaction; when that fails, verdict by verdict, so one that cannot be
  // written never costs the others.
  void flush() {
    if (batch_.empty()) return;
    std::vector<Buffered> batch = std::move(batch_);
    batch_.clear();
    uint64_t inserted = 0;
    try {
      auto conn = pool_.acquire();
      db::Transaction tx(*conn);
      for (const auto& b : batch) inserted += insert_verdict(*conn, b.snapshot_id, b.verdict) ? 1 : 0;
      tx.commit();
    } catch (const db::DbError& e) {
      VLOG_WARN(kLogTarget, "[Analysis] 批量写入解析结果失败，逐条重写: {}", e.what());
      for (const auto& b : batch) store_one(b.snapshot_id, b.verdict);
      return;
    }
    for (uint64_t i = 0; i < inserted; ++i) count_stored();
  }

  void store_one(const std::string& snapshot_id, const AnswerVerdict& verdict) {
    try {
      auto conn = pool_.acquire();
      if (!insert_verdict(*conn, snapshot_id, verdict)) return;
    } catch (const db::DbError& e) {
      VLOG_WARN(kLogTarget, texts::kLogInsertFailed, snapshot_id, e.what());
      return;
    }
    count_stored();
  }

  void count_stored() {
    ++stored_;
    if (stored_ % kProgressEvery == 0) VLOG_INFO(kLogTarget, texts::kLogProgress, stored_);
  }

  std::vector<Buffered> batch_;
  std::chrono::steady_clock::time_point batch_started_;
  db::DbPool& pool_;
  ai::ParserSetup setup_;
  http::Client client_;  // default settings; each call sets its own 60 s limit
  uint64_t stored_ = 0;
};

}  // namespace

uint64_t analyze_pending_snapshots(db::DbPool& pool, int64_t limit) {
  std::lock_guard pass(analysis_lock());
  std::vector<Pending> pending = read_pending(pool, limit);
  if (pending.empty()) return 0;

  PassRunner runner(pool, ai::load_parser_setup(pool));
  std::map<std::string, std::vector<const Pending*>> groups;
  for (const auto& p : pending) groups[p.project_id].push_back(&p);
  for (const auto& [project_id, answers] : groups) {
    ProjectContext ctx = read_project(pool, project_id);
    runner.run_group(answers, ctx);
  }
  if (runner.stored() > 0) VLOG_INFO(kLogTarget, texts::kLogPassDone, runner.stored());
  return runner.stored();
}

}  // namespace veltora::analysis
