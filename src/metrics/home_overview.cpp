/*
 * Builds the home page's JSON: one entry per project in creation order, plus totals. For each
 * project, headline tries the cached metrics document first and computes from the latest and
 * previous run sets when no document is held, its signature no longer matches or its shape is
 * unusable. Both routes fill the same Headline, so they have to agree on how platforms are
 * weighted and figures rounded. Only the computed route asks for a background refresh, so that a
 * later visit can take the cached one. Per-figure reads go through or_default, so one database
 * error costs one figure and not the page.
 */
#include "metrics/home_overview.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "database/pool.h"
#include "database/repos/answer_snapshots.h"
#include "metrics/project_metrics.h"
#include "metrics/run_sets.h"
#include "metrics/unchanged_memo.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;

constexpr const char* kLogTarget = "veltora_lib::metrics";

// A null figure means there is no usable value or no samples behind it, which is different from a
// real 0.
struct Headline {
  int64_t samples = 0;
  json score = nullptr;
  json previous_score = nullptr;
  json mention_rate = nullptr;
  json providers = json::array();
};

// Returns a copy, so the value stays valid after the cached document it came from is released.
json member_or_null(const json& object, const char* key) {
  const json* value = json_member(object, key);
  return value ? *value : json(nullptr);
}

// The headline figures of a current cached document; nullopt when its shape is unusable.
std::optional<Headline> headline_from_document(const json& document) {
  const json* score = json_member(document, "score");
  if (!score) return std::nullopt;
  const json* samples_value = json_member(*score, "samples");
  const json* by_provider = json_member(*score, "byProvider");
  std::optional<int64_t> samples = samples_value ? json_i64(*samples_value) : std::nullopt;
  // The sample count and the platform array are required, while the other figures may be absent
  // and then stay null. Giving up here sends headline to the computed route instead of showing
  // half a document.
  if (!samples || !by_provider || !by_provider->is_array()) return std::nullopt;

  Headline h;
  h.samples = *samples;
  const json* overall = json_member(*score, "overall");
  // An overall score beside zero samples is dropped, so a project without answers shows null, just
  // as weighted_score gives for the computed route.
  if (*samples > 0 && overall && overall->is_number()) h.score = *overall;

  if (const json* previous = json_member(document, "previousScore")) {
    const json* prev_samples = json_member(*previous, "samples");
    std::optional<int64_t> n = prev_samples ? json_i64(*prev_samples) : std::nullopt;
    const json* prev_overall = json_member(*previous, "overall");
    // The earlier run set needs samples of its own for the same reason. Failing this check only
    // leaves previous_score null; the document is still used.
    if (n && *n > 0 && prev_overall && prev_overall->is_number()) h.previous_score = *prev_overall;
  }

  int64_t total = 0;
  double weighted = 0;
  // Each platform weighs by its samples: 30 samples at 0.5 and 10 at 0.9 give (15 + 9) / 40 = 0.6,
  // not the plain mean 0.7. An entry without an integer sample count stays out of both sums but is
  // still listed; one with samples and no numeric rate counts as rate 0.
  for (const json& entry : *by_provider) {
    const json* entry_samples = json_member(entry, "samples");
    std::optional<int64_t> n = entry_samples ? json_i64(*entry_samples) : std::nullopt;
    if (n) {
      total += *n;
      const json* rate = json_member(entry, "mentionRate");
      if (rate && rate->is_number()) weighted += rate->get<double>() * static_cast<double>(*n);
    }
    h.providers.push_back({{"provider", member_or_null(entry, "provider")},
                           {"score", member_or_null(entry, "score")},
                           {"mentionRate", member_or_null(entry, "mentionRate")},
                           {"samples", member_or_null(entry, "samples")}});
  }
  if (total >= 1) h.mention_rate = finite_or_null(round_half_away(weighted / static_cast<double>(total), 3));
  return h;
}

// A figure the overview can show without: a failed read gives `fallback`, logged.
template <typename F>
auto or_default(const char* figure, const std::string& project_id, F&& f, decltype(f()) fallback) -> decltype(f()) {
  // Only db::DbError becomes the fallback; any other exception from f passes through to the
  // caller.
  try {
    return f();
  } catch (const db::DbError& e) {
    VLOG_WARN(kLogTarget, "[Home] 项目 {} 的 {} 读取失败，按默认值处理: {}", project_id, figure, e.what());
    return fallback;
  }
}

// The samples-weighted mean of the platforms' scores, null without samples.
json weighted_score(const std::vector<ProviderStats>& stats) {
  int64_t samples = 0;
  double weighted = 0;
  // With 10 samples at score 80 and 30 at score 60 the sums are 40 and 2600, giving 65.0. An empty
  // list, which is also what a failed read leaves, ends in null.
  for (const auto& s : stats) {
    samples += s.samples;
    weighted += static_cast<double>(s.samples) * provider_score(s);
  }
  if (samples == 0) return nullptr;
  return finite_or_null(round_half_away(weighted / static_cast<double>(samples), 1));
}

Headline headline_computed(db::DbPool& pool, const std::string& project_id) {
  // The two reads fail independently: losing the previous set costs only previous_score, while
  // losing the latest one leaves zero samples, null figures and no platforms.
  auto latest = or_default("latest", project_id, [&] { return latest_run_stats_by_provider(pool, project_id); }, {});
  auto previous =
      or_default("previous", project_id, [&] { return previous_run_stats_by_provider(pool, project_id); }, {});
  Headline h;
  double mentions = 0;
  for (const auto& s : latest) {
    h.samples += s.samples;
    mentions += static_cast<double>(s.samples) * s.mention_rate;
    h.providers.push_back({{"provider", s.provider},
                           {"score", finite_or_null(provider_score(s))},
                           {"mentionRate", finite_or_null(s.mention_rate)},
                           {"samples", s.samples}});
  }
  // Three decimals as in headline_from_document, so rounding does not make the figure depend on
  // the route taken.
  if (h.samples >= 1) h.mention_rate = finite_or_null(round_half_away(mentions / static_cast<double>(h.samples), 3));
  h.score = weighted_score(latest);
  h.previous_score = weighted_score(previous);
  // After the two reads above, so the document's computation does not compete with them.
  spawn_metrics_refresh(pool, project_id);
  return h;
}

// Goes from the cheapest test to the dearest: presence, then signature, then lookup. A miss, an
// unusable document and an exception all end in headline_computed, which also starts the refresh.
Headline headline(db::DbPool& pool, const std::string& project_id) {
  // Without a stored document there is nothing a signature could match: counting it is skipped.
  if (!metrics_cache().holds(project_id)) return headline_computed(pool, project_id);
  try {
    std::string signature = metrics_signature(pool, project_id);
    if (MetricsCache::Document document = metrics_cache().lookup(project_id, signature)) {
      if (std::optional<Headline> h = headline_from_document(*document)) return std::move(*h);
    }
  } catch (const std::exception& e) {
    // An unusable signature or cache only costs the computed path.
    VLOG_WARN(kLogTarget, "[Home] 项目 {} 的看板缓存不可用，改为直接计算: {}", project_id, e.what());
  }
  return headline_computed(pool, project_id);
}

// Null covers both no runs and a failed read: MIN or MAX over no rows still yields a row, but it
// holds NULL. The statement must take the project id as its first parameter and return an integer
// in its first column.
json optional_time(db::DbPool& pool, const char* figure, const char* sql, const std::string& project_id) {
  return or_default(
      figure, project_id,
      [&]() -> json {
        auto conn = pool.acquire();
        auto st = conn->prepare(sql);
        st.bind(1, project_id);
        if (!st.step() || st.is_null(0)) return nullptr;
        return st.int64(0);
      },
      nullptr);
}

// A failed read counts as 0 and so also lowers the enabledQuestions total.
int64_t enabled_questions(db::DbPool& pool, const std::string& project_id) {
  return or_default(
      "enabledQuestions", project_id,
      [&]() -> int64_t {
        auto conn = pool.acquire();
        auto st = conn->prepare("SELECT COUNT(*) FROM question_pool WHERE project_id = ? AND enabled = 1");
        st.bind(1, project_id);
        return st.step() ? st.int64(0) : 0;
      },
      0);
}

}  // namespace

json build_home_overview(db::DbPool& pool) {
  struct ProjectRow {
    std::string id, name, brand_name;
  };
  std::vector<ProjectRow> rows;
  {
    // The rows are read in full and the connection is released at the end of this block, before
    // the reads below acquire their own.
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT id, name, brand_name FROM projects ORDER BY created_at, rowid");
    while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2)});
  }
  // Counting over every answer on each visit is what made the page slow; the count is repeated only
  // after a write.
  int64_t pending = or_default(
      "pendingAnalysis", "（全部）",
      [&] {
        auto conn = pool.acquire();
        // The remembered value is text, hence the count goes in through to_string and comes back
        // through stoll.
        return std::stoll(remembered_on_pool(pool, *conn, "pending-analysis", [](db::Connection& c) {
          return std::to_string(db::count_pending_snapshots(c));
        }));
      },
      int64_t{0});

  json projects = json::array();
  int64_t questions_total = 0;
  for (const auto& row : rows) {
    Headline h = headline(pool, row.id);
    int64_t questions = enabled_questions(pool, row.id);
    questions_total += questions;
    projects.push_back({{"id", row.id},
                        {"name", row.name},
                        {"brandName", row.brand_name},
                        {"score", std::move(h.score)},
                        {"previousScore", std::move(h.previous_score)},
                        {"mentionRate", std::move(h.mention_rate)},
                        {"samples", h.samples},
                        {"enabledQuestions", questions},
                        {"lastProbeAt", optional_time(pool, "lastProbeAt", "SELECT MAX(created_at) FROM probe_runs WHERE project_id = ?",
                                                      row.id)},
                        {"firstProbeAt", optional_time(pool, "firstProbeAt",
                                                       "SELECT MIN(created_at) FROM probe_runs WHERE project_id = ?",
                                                       row.id)},
                        {"providers", std::move(h.providers)}});
  }
  // Has to be built before the return statement moves projects away, because projectCount is its
  // size.
  json totals = {{"projectCount", static_cast<int64_t>(projects.size())},
                 {"enabledQuestions", questions_total},
                 {"pendingAnalysis", pending}};
  return {{"projects", std::move(projects)}, {"totals", std::move(totals)}};
}

}  // namespace veltora::metrics
