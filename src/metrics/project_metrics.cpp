#include "metrics/project_metrics.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <optional>

#include "core/json_util.h"
#include "core/log.h"
#include "core/side_by_side.h"
#include "database/pool.h"
#include "database/repos/calibration_runs.h"
#include "database/unmapped_reads.h"
#include "metrics/answer_pass.h"
#include "metrics/metrics_signature.h"
#include "metrics/run_sets.h"
#include "metrics/unchanged_memo.h"
#include "platforms/catalog.h"

namespace veltora::metrics {
namespace {

constexpr const char* kLogTarget = "veltora_lib::metrics";

using nlohmann::json;

// The statistics columns as they come after the grouping columns of a statement.
json stats_figures(const db::Statement& st, int first) {
  return {{"mentionRate", finite_or_null(st.real(first))},
          {"avgRank", st.is_null(first + 1) ? json(nullptr) : finite_or_null(st.real(first + 1))},
          {"sentiment", finite_or_null(st.real(first + 2))},
          {"firstRate", finite_or_null(st.real(first + 3))},
          {"top3Rate", finite_or_null(st.real(first + 4))},
          {"positiveRate", finite_or_null(st.real(first + 5))},
          {"samples", st.int64(first + 6)}};
}

// The sections of one document that failed and were left empty.
using FailedSections = std::vector<std::string>;

void section_failed(FailedSections& failed, const char* section, const std::exception& e) {
  VLOG_WARN(kLogTarget, "[Metrics] {} 计算失败，按空值处理: {}", section, e.what());
  failed.emplace_back(section);
}

// A failed section that the document can do without: left empty, logged and noted, so the
// document that lacks it is served but never cached.
template <typename F>
json or_empty(FailedSections& failed, const char* section, json empty, F&& compute) {
  try {
    return compute();
  } catch (const db::DbError& e) {
    section_failed(failed, section, e);
    return empty;
  }
}

// The statements below read the run set listed in `run_ids` (run_set_ids) on `conn`.

json type_figures(db::Connection& conn, const std::string& project_id, const std::string& run_ids) {
  auto st = conn.prepare(std::string(kGivenRunSet) + "SELECT s.question_type, rs.provider, " + kStatsColumns +
                         " FROM run_set rs JOIN answer_snapshots s ON s.run_id = rs.id "
                         "JOIN analysis_results a ON a.snapshot_id = s.id "
                         "GROUP BY s.question_type, rs.provider ORDER BY s.question_type, rs.provider");
  st.bind(1, project_id);
  st.bind(2, run_ids);
  json out = json::array();
  while (st.step()) {
    json entry = stats_figures(st, 2);
    entry["questionType"] = st.text(0);
    entry["provider"] = st.text(1);
    out.push_back(std::move(entry));
  }
  return out;
}

json first_probe_at(db::Connection& conn, const std::string& project_id) {
  auto st = conn.prepare("SELECT MIN(created_at) FROM probe_runs WHERE project_id = ?");
  st.bind(1, project_id);
  if (!st.step() || st.is_null(0)) return nullptr;
  return st.int64(0);
}

json stability(db::Connection& conn, const std::string& project_id, const std::string& run_ids) {
  auto st = conn.prepare(std::string(kGivenRunSet) +
                         "SELECT provider, COUNT(*), SUM(lo = hi) FROM ("
                         "SELECT rs.provider AS provider, MIN(a.brand_mentioned) AS lo, MAX(a.brand_mentioned) AS hi "
                         "FROM run_set rs JOIN answer_snapshots s ON s.run_id = rs.id "
                         "JOIN analysis_results a ON a.snapshot_id = s.id GROUP BY rs.provider, s.question_text) "
                         "GROUP BY provider ORDER BY provider");
  st.bind(1, project_id);
  st.bind(2, run_ids);
  json out = json::array();
  while (st.step()) {
    int64_t questions = st.int64(1);
    int64_t agreed = st.int64(2);
    double pct = questions < 1 ? 0.0 : static_cast<double>(agreed) / static_cast<double>(questions);
    out.push_back({{"provider", st.text(0)}, {"questions", questions}, {"agreed", agreed}, {"pct", finite_or_null(pct)}});
  }
  return out;
}

json sentiment_aspects(db::Connection& conn, const std::string& project_id, const std::string& run_ids) {
  // In the order the answers were always read: platforms as they first appear among the project's
  // runs, then by run, answer and verdict; an index that covers the join must not reorder them.
  // Each platform's first run is found once: as a subquery of the ordering it would scan the
  // project's whole history again for every verdict.
  auto st = conn.prepare(std::string(kGivenRunSet) +
                         ", first_run AS MATERIALIZED (SELECT provider, MIN(rowid) AS first FROM probe_runs "
                         "WHERE project_id = ?1 GROUP BY provider) "
                         "SELECT a.details_json FROM run_set rs JOIN first_run fr ON fr.provider = rs.provider "
                         "JOIN probe_runs pr ON pr.id = rs.id "
                         "JOIN answer_snapshots s ON s.run_id = rs.id JOIN analysis_results a ON a.snapshot_id = s.id "
                         "ORDER BY fr.first, pr.rowid, s.rowid, a.rowid");
  st.bind(1, project_id);
  st.bind(2, run_ids);
  json out = json::array();
  while (st.step()) {
    std::optional<json> details = parse_json(st.text(0));
    if (!details) continue;
    const json* aspects = json_member(*details, "aspects");
    if (aspects && aspects->is_object()) out.push_back(*aspects);
  }
  return out;
}

json calibrations(db::Connection& conn, const std::string& project_id) {
  json out = json::array();
  for (const auto& run : db::list_calibration_runs(conn, project_id, 5)) {
    out.push_back({{"id", run.id},
                   {"provider", run.provider},
                   {"questionCount", run.question_count},
                   {"agreeCount", run.agree_count},
                   {"agreementPct", finite_or_null(run.agreement_pct)},
                   {"createdAt", run.created_at}});
  }
  return out;
}

json calibre_cards() {
  json out = json::array();
  for (const auto& platform : platforms::platform_catalog()) {
    out.push_back({{"id", platform.id},
                   {"name", platform.name},
                   {"tier", platforms::tier_text(platform.tier)},
                   {"calibrated", platform.calibrated},
                   {"mentionAgreementPct",
                    platform.mention_agreement_pct ? json(*platform.mention_agreement_pct) : json(nullptr)},
                   {"calibreNote", platform.calibre_note},
                   {"webVariant", platform.web_variant},
                   {"defaultModel", platform.default_model}});
  }
  return out;
}

json score_summary(const std::vector<ProviderStats>& stats) {
  json by_provider = json::array();
  int64_t samples = 0;
  for (const auto& s : stats) {
    by_provider.push_back(provider_entry_json(s, provider_score(s)));
    samples += s.samples;
  }
  double overall = overall_score(by_provider);
  return {{"overall", finite_or_null(overall)}, {"samples", samples}, {"byProvider", std::move(by_provider)}};
}

json sentiment_distribution(const std::vector<SentimentCounts>& counts) {
  int64_t positive = 0, neutral = 0, negative = 0;
  json per_provider = json::array();
  for (const auto& c : counts) {
    positive += c.positive;
    neutral += c.neutral;
    negative += c.negative;
    per_provider.push_back(
        {{"provider", c.provider}, {"positive", c.positive}, {"neutral", c.neutral}, {"negative", c.negative}});
  }
  return {{"positive", positive}, {"neutral", neutral}, {"negative", negative}, {"perProvider", std::move(per_provider)}};
}

// The whole document; the sections that failed and were left empty are added to `failed`.
json compute_document(db::DbPool& pool, const std::string& project_id, PassMemo memo, FailedSections& failed) {
  // Counting the signature, the pass's snapshots begin before the other parts read; the signal is
  // also given when the pass ends without it, so the others never wait for a failed pass.
  std::promise<void> begun;
  std::shared_future<void> pass_begun = begun.get_future().share();
  std::once_flag begun_once;
  auto signal_begun = [&] { std::call_once(begun_once, [&] { begun.set_value(); }); };
  if (memo.count != nullptr) {
    memo.count->begun = signal_begun;
  } else {
    signal_begun();
  }
  // Three parts read side by side on connections of their own; the database errors that fail the
  // document are raised in the order the sections always had (answers, latest stats, sentiment).
  AnswerPass answers;
  struct {
    std::vector<ProviderStats> latest;
    json by_type;
    std::vector<SentimentCounts> sentiment;
    json stable;
    json aspects;
  } latest;
  struct {
    std::vector<ProviderStats> previous;
    json previous_by_type;
    json first_probe;
    json calibration;
  } previous;
  FailedSections failed_in[3];  // by part: they run side by side
  run_side_by_side(3, [&](size_t part) {
    if (part == 0) {
      struct SignalAtEnd {
        const std::function<void()> signal;
        ~SignalAtEnd() { signal(); }
      } at_end{signal_begun};
      answers = answer_pass(pool, project_id, /*with_domains=*/true, memo);
      return;
    }
    pass_begun.wait();
    // Each part selects its run set once for all its statements, on one connection that reads past
    // the file's memory map (see count_signature).
    auto conn = pool.acquire();
    const db::UnmappedReads unmapped(*conn);
    if (part == 1) {
      const std::string run_ids = run_set_ids(*conn, project_id, RunSet::Latest);
      latest.latest = run_stats_of(*conn, project_id, run_ids);
      FailedSections& failed_here = failed_in[1];
      latest.by_type = or_empty(failed_here, "byType", json::array(),
                                [&] { return type_figures(*conn, project_id, run_ids); });
      latest.sentiment = sentiment_counts_of(*conn, project_id, run_ids);
      latest.stable = or_empty(failed_here, "stability", json::array(),
                               [&] { return stability(*conn, project_id, run_ids); });
      latest.aspects = or_empty(failed_here, "sentimentAspects", json::array(),
                                [&] { return sentiment_aspects(*conn, project_id, run_ids); });
    } else {
      FailedSections& failed_here = failed_in[2];
      std::optional<std::string> run_ids;
      try {
        run_ids = run_set_ids(*conn, project_id, RunSet::Previous);
        previous.previous = run_stats_of(*conn, project_id, *run_ids);
      } catch (const db::DbError& e) {
        section_failed(failed_here, "previousScore", e);
      }
      previous.previous_by_type = or_empty(failed_here, "previousByType", json::array(), [&] {
        return run_ids ? type_figures(*conn, project_id, *run_ids) : json::array();
      });
      previous.first_probe =
          or_empty(failed_here, "firstProbeAt", nullptr, [&] { return first_probe_at(*conn, project_id); });
      previous.calibration =
          or_empty(failed_here, "calibrations", json::array(), [&] { return calibrations(*conn, project_id); });
    }
  });
  for (FailedSections& part : failed_in) failed.insert(failed.end(), part.begin(), part.end());

  json score = score_summary(latest.latest);
  json sentiment_dist = sentiment_distribution(latest.sentiment);
  json previous_score = score_summary(previous.previous);
  json latest_entries = json::array();
  for (const auto& s : latest.latest) latest_entries.push_back(provider_entry_json(s));
  return {{"score", std::move(score)},
          {"previousScore", std::move(previous_score)},
          {"latest", std::move(latest_entries)},
          {"byType", std::move(latest.by_type)},
          {"previousByType", std::move(previous.previous_by_type)},
          {"byDay", std::move(answers.by_day)},
          {"sentimentDist", std::move(sentiment_dist)},
          {"stability", std::move(latest.stable)},
          {"sentimentAspects", std::move(latest.aspects)},
          {"domains", std::move(answers.domains)},
          {"calibrations", std::move(previous.calibration)},
          {"calibre", calibre_cards()},
          {"firstProbeAt", std::move(previous.first_probe)}};
}

}  // namespace

json metrics_by_day(db::DbPool& pool, const std::string& project_id) {
  return std::move(answer_pass(pool, project_id, /*with_domains=*/false).by_day);
}

json compute_project_metrics(db::DbPool& pool, const std::string& project_id) {
  FailedSections failed;
  return compute_document(pool, project_id, {}, failed);
}

CacheComputation compute_for_cache(db::DbPool& pool, const std::string& project_id,
                                   const std::optional<std::string>& signature) {
  CacheComputation out;
  if (!signature) {
    // A project without a cached document: the answer pass counts the signature as it reads every
    // run, and every other read of the document waits until the pass's snapshots have begun, so a
    // write in between shows as a changed signature on the next call, never as a stale document.
    PassCount count;
    count.first = pool.acquire();
    count.before = memo_token(**count.first);
    out.document =
        std::make_shared<const json>(compute_document(pool, project_id, {true, nullptr, &count}, out.failed_sections));
    out.signature = std::move(count.signature);
    return out;
  }
  // Counted before this document's reads: the runs whose verdicts it saw unchanged are not read again.
  const std::shared_ptr<const RunCounts> counted = counted_run_counts(project_id, *signature);
  out.document =
      std::make_shared<const json>(compute_document(pool, project_id, {true, counted.get()}, out.failed_sections));
  out.signature = *signature;
  return out;
}

}  // namespace veltora::metrics
