#pragma once
// The one pass over a project's analysed answers behind the figures document's `byDay` and
// `domains`: its runs are read in shares side by side, each run's share of the figures is kept
// (run_figures_memo.h) so a later document reads again only the runs whose verdict count moved,
// and a project's first document counts its signature in the same pass.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include "database/pool.h"
#include "metrics/metrics_signature.h"
#include "metrics/unchanged_memo.h"

namespace veltora::metrics {

struct AnswerPass {
  nlohmann::json by_day = nlohmann::json::array();
  nlohmann::json domains = nlohmann::json::array();
};

// The signature counted by the pass itself as it reads every run (the cache's first document of a
// project): `begun` runs once every share's snapshot has begun, so whatever the document reads after
// it is no older than any part of the signature, which is set at the end.
struct PassCount {
  // The first share's connection and its view of the file before any share began; the pass gives
  // it back when it ends.
  std::optional<db::PooledConnection> first;
  MemoToken before;
  std::function<void()> begun;
  std::string signature;
};

// How the pass may use the kept runs: not at all (a caller outside the cache), keeping what it
// reads (the cache's first document of a project), or also reusing runs whose verdict count the
// signature saw unchanged.
struct PassMemo {
  bool keep = false;
  const RunCounts* counted = nullptr;
  PassCount* count = nullptr;  // with `keep`, never with `counted`
};

// The `byDay` rows (by day, then platform id) and the 20 most cited (platform, domain) pairs.
// Without domains nothing is kept or reused. Throws the database error.
AnswerPass answer_pass(db::DbPool& pool, const std::string& project_id, bool with_domains = true, PassMemo memo = {});

}  // namespace veltora::metrics
