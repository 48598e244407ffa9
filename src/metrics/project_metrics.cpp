#include "metrics/project_metrics.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/side_by_side.h"
#include "core/text_keys.h"
#include "database/pool.h"
#include "database/repos/calibration_runs.h"
#include "database/repos/citations.h"
#include "database/repos/probe_runs.h"
#include "database/unmapped_reads.h"
#include "metrics/metrics_signature.h"
#include "metrics/run_figures_memo.h"
#include "metrics/run_sets.h"
#include "metrics/unchanged_memo.h"
#include "platforms/catalog.h"
#include "process/runtime.h"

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

struct AnswerPass {
  json by_day = json::array();
  json domains = json::array();
};

json day_entry(const std::string& provider, const std::string& date, const DayFigures& f) {
  double n = static_cast<double>(f.samples);
  return {{"provider", provider},
          {"date", date},
          {"mentionRate", finite_or_null(f.mentioned / n)},
          {"avgRank", f.ranked == 0 ? json(nullptr) : finite_or_null(f.rank_sum / static_cast<double>(f.ranked))},
          {"sentiment", finite_or_null(f.sentiment / n)},
          {"firstRate", finite_or_null(static_cast<double>(f.first) / n)},
          {"top3Rate", finite_or_null(static_cast<double>(f.top3) / n)},
          {"positiveRate", finite_or_null(static_cast<double>(f.positive) / n)},
          {"samples", f.samples}};
}

// A text column without a copy; valid until the statement steps again.
std::string_view column_view(const db::Statement& st, int column) {
  const unsigned char* text = sqlite3_column_text(st.native_handle(), column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(st.native_handle(), column))};
}

// What one share of the pass read of one run.
struct ScannedRun {
  std::string id;
  std::string provider;
  int64_t verdicts = 0;
  std::map<int64_t, DayFigures> days;  // by UTC day
  std::vector<int64_t> url_counts;     // by the share's URL number
};

// The runs one share read.
struct PassShare {
  std::vector<ScannedRun> runs;
  TextMap<size_t> run_index;  // by run id
  // Cited sites (or irregular URLs) repeat across answers and platforms: each distinct one gets a number and
  // occurrences are counted per run by number.
  TextMap<size_t> url_numbers;  // found by view, without a string per occurrence
  std::vector<std::string_view> urls_by_number;
};

// What the document's first computation counts of the signature as its answer pass reads: the
// share's answers and verdict rows, and for the first share the runs' and calibration runs' facts.
struct ShareCount {
  bool first = false;
  int64_t answers = 0;
  int64_t verdicts = 0;
  std::unordered_map<std::string, int64_t> run_answers;  // by run id
  SignatureFacts facts;
  CountMark mark;  // the first share's
};

// Reads the analysed answers of the runs listed in `run_ids` (a JSON array) on `conn` into `share`;
// with `count`, also every answer without a verdict, in one snapshot with the facts. `begun` runs
// once the share's snapshot has begun.
void scan_answers(db::Connection& conn, const std::string& project_id, const std::string& run_ids, bool with_domains,
                  PassShare& share, ShareCount* count = nullptr, const std::function<void()>& begun = nullptr) {
  auto count_url = [&](ScannedRun& run, std::string_view url) {
    // A plain URL's domain depends on its site alone: counting by site keeps the table a few
    // hundred short keys instead of every page.
    url = DomainMemo::plain_front(url).value_or(url);
    auto it = share.url_numbers.find(url);
    if (it == share.url_numbers.end()) {
      it = share.url_numbers.emplace(std::string(url), share.urls_by_number.size()).first;
      share.urls_by_number.push_back(it->first);
    }
    if (run.url_counts.size() <= it->second) run.url_counts.resize(it->second + 1, 0);
    ++run.url_counts[it->second];
  };
  std::vector<std::string_view> plain;
  const db::UnmappedReads unmapped(conn);  // see count_signature
  std::optional<db::Transaction> snapshot;
  if (count != nullptr && count->first) {
    snapshot.emplace(conn, db::Transaction::Mode::Deferred);
    count->facts = read_signature_facts(conn, project_id);
    count->mark = read_count_mark(conn);
  }
  // Counting, the answers without a verdict come too (the verdict columns null); each answer's
  // rows are adjacent, told apart by its row id.
  auto st = conn.prepare(std::string("SELECT pr.id, pr.provider, s.created_at, s.citations, a.brand_mentioned, "
                                     "a.mention_rank, a.sentiment, s.rowid, a.snapshot_id IS NOT NULL "
                                     "FROM probe_runs pr JOIN answer_snapshots s ON s.run_id = pr.id ") +
                         (count != nullptr ? "LEFT " : "") +
                         "JOIN analysis_results a ON a.snapshot_id = s.id WHERE pr.project_id = ?1 "
                         "AND pr.id IN (SELECT value FROM json_each(?2))");
  st.bind(1, project_id);
  st.bind(2, run_ids);
  bool more = st.step();
  if (begun) begun();
  // Rows come run by run: most share the run and day of the row before.
  size_t run_at = SIZE_MAX;
  int64_t last_day = 0;
  int64_t last_answer = 0;
  DayFigures* last_figures = nullptr;
  std::string counted_run_id;
  int64_t* counted_run_answers = nullptr;
  for (; more; more = st.step()) {
    if (count != nullptr) {
      const int64_t answer = st.int64(7);
      if (count->answers == 0 || answer != last_answer) {
        ++count->answers;
        std::string_view run_id = column_view(st, 0);
        if (counted_run_answers == nullptr || counted_run_id != run_id) {
          counted_run_id = run_id;
          counted_run_answers = &count->run_answers[counted_run_id];
        }
        ++*counted_run_answers;
      }
      last_answer = answer;
      if (st.int64(8) == 0) continue;
      ++count->verdicts;
    }
    std::string_view run_id = column_view(st, 0);
    if (run_at == SIZE_MAX || share.runs[run_at].id != run_id) {
      auto known = share.run_index.find(run_id);
      if (known == share.run_index.end()) {
        known = share.run_index.emplace(std::string(run_id), share.runs.size()).first;
        share.runs.push_back({known->first, st.text(1), 0, {}, {}});
      }
      run_at = known->second;
      last_figures = nullptr;
    }
    ScannedRun& run = share.runs[run_at];
    ++run.verdicts;
    int64_t at = st.int64(2);
    int64_t day = at / 86400 - ((at % 86400) < 0 ? 1 : 0);
    if (last_figures == nullptr || last_day != day) {
      last_day = day;
      last_figures = &run.days[day];
    }
    DayFigures& f = *last_figures;
    ++f.samples;
    f.mentioned += st.real(4);
    std::optional<int64_t> rank = st.opt_int64(5);
    if (rank) {
      ++f.ranked;
      f.rank_sum += static_cast<double>(*rank);
      if (*rank == 1) ++f.first;
      if (*rank >= 1 && *rank <= 3) ++f.top3;
    }
    std::string_view sentiment = column_view(st, 6);
    if (sentiment == "positive") {
      f.sentiment += 1;
      ++f.positive;
    } else if (sentiment == "negative") {
      f.sentiment -= 1;
    }
    std::string_view citations = column_view(st, 3);
    if (!with_domains || citations == "[]") continue;
    plain.clear();
    if (plain_string_list_views(citations, plain)) {
      for (std::string_view url : plain) count_url(run, url);
      continue;
    }
    std::optional<std::vector<std::string>> urls = parse_string_list(citations);
    if (!urls) continue;
    for (const std::string& url : *urls) count_url(run, url);
  }
  if (snapshot) snapshot->commit();
}

// Every figure here is a sum of counts, so the shares add up to what one pass would give.
constexpr size_t kAnswerPassShares = 3;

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

AnswerPass answer_pass(db::DbPool& pool, const std::string& project_id, bool with_domains = true,
                       PassMemo memo = {}) {
  // Counting, the first share's connection is given back however the pass ends: the document's
  // other parts may be waiting for a connection.
  struct GiveBack {
    PassCount* count;
    ~GiveBack() {
      if (count != nullptr) count->first.reset();
    }
  } give_back{memo.count};
  if (!with_domains) memo = {};  // kept runs carry their citations
  // Counting, the first share's connection is held already: the pool may have no other.
  const std::vector<std::string> run_ids = memo.count != nullptr ? db::project_run_ids(**memo.count->first, project_id)
                                                                 : db::project_run_ids(pool, project_id);

  // The runs to read: all, or those whose kept counts are not the signature's.
  std::vector<std::string> to_read;
  if (memo.counted != nullptr) {
    RunFiguresMemo& kept = run_figures_memo();
    std::lock_guard lock(kept.mutex);
    auto project = kept.projects.find(project_id);
    for (const std::string& id : run_ids) {
      bool current = false;
      if (project != kept.projects.end()) {
        auto run = project->second.runs.find(id);
        auto counted = memo.counted->find(id);
        current = run != project->second.runs.end() && counted != memo.counted->end() &&
                  run->second->verdicts == counted->second.verdicts;
      }
      if (!current) to_read.push_back(id);
    }
  } else {
    to_read = run_ids;
  }

  const std::vector<std::string> batches = db::run_id_batches(to_read, kAnswerPassShares);
  const size_t parts = batches.size();
  std::vector<PassShare> shares(parts);
  if (memo.count == nullptr) {
    if (!to_read.empty()) {
      run_side_by_side(parts, [&](size_t i) {
        auto conn = pool.acquire();
        scan_answers(*conn, project_id, batches[i], with_domains, shares[i]);
      });
    }
  } else {
    std::vector<ShareCount> counts(parts);
    counts[0].first = true;
    // No share waits for a connection while the first one is held: a share that finds none idle is
    // read after the first share, on its connection.
    std::vector<std::optional<db::PooledConnection>> conns(parts);
    std::vector<size_t> on_first{0};
    for (size_t i = 1; i < parts; ++i) {
      conns[i] = pool.try_acquire();
      if (!conns[i]) on_first.push_back(i);
    }
    std::atomic<size_t> not_begun{parts};
    // Once per share. A pass that fails before every share began leaves the signal to the document,
    // which gives it as the pass ends.
    struct Begun {
      std::atomic<size_t>& not_begun;
      const std::function<void()>& signal;
      bool done = false;
      void operator()() {
        if (done) return;
        done = true;
        if (not_begun.fetch_sub(1) == 1 && signal) signal();
      }
    };
    std::vector<Begun> begun;
    for (size_t i = 0; i < parts; ++i) begun.push_back({not_begun, memo.count->begun});
    auto scan = [&](db::Connection& conn, size_t i) {
      scan_answers(conn, project_id, batches[i], with_domains, shares[i], &counts[i], [&begun, i] { begun[i](); });
    };
    run_side_by_side(parts, [&](size_t i) {
      if (i == 0) {
        for (size_t share : on_first) scan(**memo.count->first, share);
      } else if (conns[i]) {
        scan(**conns[i], i);
        conns[i].reset();
      }
    });
    int64_t answers = 0;
    int64_t verdicts = 0;
    auto runs = std::make_shared<RunCounts>();
    for (size_t i = 0; i < parts; ++i) {
      answers += counts[i].answers;
      verdicts += counts[i].verdicts;
      for (const auto& [id, n] : counts[i].run_answers) (*runs)[id].answers += n;
      for (const ScannedRun& run : shares[i].runs) (*runs)[run.id].verdicts += run.verdicts;
    }
    memo.count->signature = signature_text(answers, verdicts, counts[0].facts);
    // The next caller's check of the document then costs no count. The mark is kept only when no
    // write came between the shares' snapshots, so that the counts are those of the rows below it.
    const bool unchanged =
        remember_on_pool(pool, **memo.count->first, memo.count->before, signature_key(project_id), memo.count->signature);
    keep_counted_runs(project_id, memo.count->signature, std::move(runs),
                      unchanged ? std::optional<CountMark>(counts[0].mark) : std::nullopt);
  }

  // Each URL's domain, found once.
  std::unordered_map<std::string_view, std::optional<std::string>> url_domains;
  auto domain_of = [&](std::string_view url) -> const std::optional<std::string>& {
    auto found = url_domains.find(url);
    if (found == url_domains.end()) found = url_domains.emplace(url, db::cited_domain(url)).first;
    return found->second;
  };

  // Same day: platforms in ascending id.
  std::map<std::pair<int64_t, std::string>, DayFigures> days;
  std::map<std::pair<std::string, std::string>, int64_t> cited;  // by (platform, domain)
  auto add_days = [&](const std::string& provider, int64_t day, const DayFigures& f) {
    DayFigures& sum = days[{day, provider}];
    sum.samples += f.samples;
    sum.mentioned += f.mentioned;
    sum.ranked += f.ranked;
    sum.rank_sum += f.rank_sum;
    sum.sentiment += f.sentiment;
    sum.first += f.first;
    sum.top3 += f.top3;
    sum.positive += f.positive;
  };

  if (memo.keep) {
    RunFiguresMemo& kept = run_figures_memo();
    std::lock_guard lock(kept.mutex);
    RunFiguresMemo::Project& project = kept.projects[project_id];
    auto domain_number = [&](const std::string& domain) {
      auto found = project.domain_numbers.find(domain);
      if (found == project.domain_numbers.end()) {
        found = project.domain_numbers.emplace(domain, static_cast<uint32_t>(project.domain_names.size())).first;
        project.domain_names.push_back(domain);
      }
      return found->second;
    };
    // The kept runs not read again, then the runs just read; a run read without any analysed
    // answer has nothing to add or keep.
    std::unordered_set<std::string_view> read(to_read.begin(), to_read.end());
    std::unordered_map<std::string, RunFiguresPtr> runs;
    for (const std::string& id : run_ids) {
      auto old = project.runs.find(id);
      if (old != project.runs.end() && !read.count(id)) runs.emplace(id, old->second);
    }
    for (PassShare& share : shares) {
      for (ScannedRun& scanned : share.runs) {
        auto run = std::make_shared<RunFigures>();
        run->provider = scanned.provider;
        run->verdicts = scanned.verdicts;
        run->days.assign(scanned.days.begin(), scanned.days.end());
        std::map<uint32_t, int64_t> by_domain;
        for (size_t n = 0; n < scanned.url_counts.size(); ++n) {
          if (scanned.url_counts[n] == 0) continue;
          const std::optional<std::string>& domain = domain_of(share.urls_by_number[n]);
          if (domain) by_domain[domain_number(*domain)] += scanned.url_counts[n];
        }
        run->cited.assign(by_domain.begin(), by_domain.end());
        runs[scanned.id] = std::move(run);
      }
    }
    project.runs = std::move(runs);
    // Summed by platform and domain number first: a few thousand additions per run at most.
    std::map<std::string, std::vector<int64_t>> by_platform;
    for (const auto& [id, run] : project.runs) {
      for (const auto& [day, f] : run->days) add_days(run->provider, day, f);
      std::vector<int64_t>& counts = by_platform[run->provider];
      for (const auto& [domain, count] : run->cited) {
        if (counts.size() <= domain) counts.resize(domain + 1, 0);
        counts[domain] += count;
      }
    }
    for (const auto& [provider, counts] : by_platform) {
      for (size_t domain = 0; domain < counts.size(); ++domain) {
        if (counts[domain] != 0) cited[{provider, project.domain_names[domain]}] += counts[domain];
      }
    }
  } else {
    for (const PassShare& share : shares) {
      for (const ScannedRun& run : share.runs) {
        for (const auto& [day, f] : run.days) add_days(run.provider, day, f);
        for (size_t n = 0; n < run.url_counts.size(); ++n) {
          if (run.url_counts[n] == 0) continue;
          const std::optional<std::string>& domain = domain_of(share.urls_by_number[n]);
          if (domain) cited[{run.provider, *domain}] += run.url_counts[n];
        }
      }
    }
  }

  AnswerPass out;
  for (const auto& [key, figures] : days) {
    out.by_day.push_back(
        day_entry(key.second, format_unix_seconds(key.first * 86400, false, "%Y-%m-%d").value_or(""), figures));
  }
  std::vector<std::pair<const std::pair<std::string, std::string>*, int64_t>> pairs;
  for (const auto& [key, count] : cited) pairs.emplace_back(&key, count);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  for (size_t i = 0; i < pairs.size() && i < 20; ++i) {
    out.domains.push_back({{"provider", pairs[i].first->first}, {"domain", pairs[i].first->second}, {"count", pairs[i].second}});
  }
  return out;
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
json compute_document(db::DbPool& pool, const std::string& project_id, PassMemo memo, FailedSections& failed);

// A project without a cached document: the answer pass counts the signature as it reads every run,
// and every other read of the document waits until the pass's snapshots have begun, so a write in
// between shows as a changed signature on the next call, never as a stale document.
std::pair<std::string, MetricsCache::Document> compute_with_signature(db::DbPool& pool,
                                                                     const std::string& project_id,
                                                                     FailedSections& failed) {
  PassCount count;
  count.first = pool.acquire();
  count.before = memo_token(**count.first);
  auto document = std::make_shared<const json>(compute_document(pool, project_id, {true, nullptr, &count}, failed));
  return {std::move(count.signature), std::move(document)};
}

}  // namespace

json metrics_by_day(db::DbPool& pool, const std::string& project_id) {
  return std::move(answer_pass(pool, project_id, /*with_domains=*/false).by_day);
}

namespace {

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

json compute_project_metrics(db::DbPool& pool, const std::string& project_id) {
  FailedSections failed;
  return compute_document(pool, project_id, {}, failed);
}

#ifdef VELTORA_TEST_HOOKS
namespace {
struct ComputationHooks {
  std::mutex mutex;
  std::function<void(const std::string&)> on_compute;
  std::function<void(const std::string&)> on_wait;
};
ComputationHooks& computation_hooks() { return process_singleton<ComputationHooks>(); }
void run_hook(std::function<void(const std::string&)> ComputationHooks::*which, const std::string& project_id) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(computation_hooks().mutex);
    hook = computation_hooks().*which;
  }
  if (hook) hook(project_id);
}
}  // namespace

namespace test_hooks {
void set_metrics_computation_hooks(std::function<void(const std::string&)> on_compute,
                                   std::function<void(const std::string&)> on_wait) {
  std::lock_guard lock(computation_hooks().mutex);
  computation_hooks().on_compute = std::move(on_compute);
  computation_hooks().on_wait = std::move(on_wait);
}
}  // namespace test_hooks
#endif

namespace {

// One computation of a project's document at a time. The start-up refresh, the home page's refresh,
// an analysis pass and the page may all ask for the same document at once; each computation takes
// several connections of the pool, so side by side they would only slow each other down.
std::mutex& computation_gate(const std::string& project_id) {
  struct Gates {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> by_project;  // never removed: few projects
  };
  Gates& gates = process_singleton<Gates>();
  std::lock_guard lock(gates.mutex);
  std::unique_ptr<std::mutex>& gate = gates.by_project[project_id];
  if (!gate) gate = std::make_unique<std::mutex>();
  return *gate;
}

// A new document stored under `signature` with its JSON text, written while the gate is held so
// the callers that waited find the text too.
MetricsCache::Hit store_computed(const std::string& project_id, const std::string& signature,
                                 MetricsCache::Document document) {
  metrics_cache().store(project_id, signature, document);
  MetricsCache::Text text;
  try {
    text = std::make_shared<const std::string>(document->dump());
  } catch (const json::exception&) {
    return {std::move(document), nullptr};  // get_metrics_text reports it
  }
  metrics_cache().store_text(project_id, document, text);
  return {std::move(document), std::move(text)};
}

// The project's current document: the cached one while its signature holds, else computed and
// stored, or taken from the computation another caller had under way.
MetricsCache::Hit current_entry(db::DbPool& pool, const std::string& project_id) {
  std::optional<std::string> signature;
  if (metrics_cache().holds(project_id)) {
    signature = metrics_signature(pool, project_id);
    if (MetricsCache::Hit hit = metrics_cache().lookup_with_text(project_id, *signature); hit.document) return hit;
  }
  std::unique_lock gate(computation_gate(project_id), std::try_to_lock);
  if (!gate.owns_lock()) {
    // Without a stored document, every caller counts after the wait, leaving the pool's connections
    // to the computation meanwhile: what it stores then serves the call when its signature is the
    // one counted after it (which its connections remember when nothing was written meanwhile).
#ifdef VELTORA_TEST_HOOKS
    run_hook(&ComputationHooks::on_wait, project_id);
#endif
    gate.lock();
  }
  if (!signature && metrics_cache().holds(project_id)) {
    signature = metrics_signature(pool, project_id);  // stored since the first look
  }
  if (signature) {
    if (MetricsCache::Hit hit = metrics_cache().lookup_with_text(project_id, *signature); hit.document) return hit;
  }
#ifdef VELTORA_TEST_HOOKS
  run_hook(&ComputationHooks::on_compute, project_id);
#endif
  FailedSections failed;
  std::pair<std::string, MetricsCache::Document> computed;
  if (!signature) {
    computed = compute_with_signature(pool, project_id, failed);
  } else {
    // Counted before this document's reads: the runs whose verdicts it saw unchanged are not read again.
    const std::shared_ptr<const RunCounts> counted = counted_run_counts(project_id, *signature);
    computed = {*signature, std::make_shared<const json>(
                                compute_document(pool, project_id, {true, counted.get()}, failed))};
  }
  if (!failed.empty()) {
    // Served as it is, but a passing fault must not stay in the dashboard until the next write.
    VLOG_WARN(kLogTarget, "[Metrics] 项目 {} 的看板缺少 {} 个部分，本次结果不缓存", project_id, failed.size());
    return {std::move(computed.second), nullptr};
  }
  return store_computed(project_id, computed.first, std::move(computed.second));
}

}  // namespace

json get_metrics(db::DbPool& pool, const std::string& project_id) { return *current_entry(pool, project_id).document; }

std::shared_ptr<const std::string> get_metrics_text(db::DbPool& pool, const std::string& project_id) {
  MetricsCache::Hit hit = current_entry(pool, project_id);
  if (hit.text) return hit.text;
  MetricsCache::Text text;
  try {
    text = std::make_shared<const std::string>(hit.document->dump());
  } catch (const json::exception&) {
    return nullptr;
  }
  metrics_cache().store_text(project_id, hit.document, text);
  return text;
}

void refresh_metrics_cache(db::DbPool& pool, const std::string& project_id) {
  try {
    current_entry(pool, project_id);
  } catch (const std::exception& e) {
    // Nobody waits for the refresh; the next reader computes again.
    VLOG_WARN(kLogTarget, "[Metrics] 后台刷新项目 {} 的看板缓存失败: {}", project_id, e.what());
  }
}

void spawn_metrics_refresh(const db::DbPool& pool, const std::string& project_id) {
  db::DbPool handle = pool;
  spawn_detached([handle, project_id]() mutable { refresh_metrics_cache(handle, project_id); });
}

}  // namespace veltora::metrics
