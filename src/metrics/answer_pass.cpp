#include "metrics/answer_pass.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/side_by_side.h"
#include "database/repos/citations.h"
#include "database/repos/probe_runs.h"
#include "database/unmapped_reads.h"
#include "metrics/run_figures_memo.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;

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

// The runs to read: all, or those whose kept counts are not the signature's.
std::vector<std::string> runs_to_read(const std::string& project_id, const std::vector<std::string>& run_ids,
                                      const RunCounts* counted) {
  if (counted == nullptr) return run_ids;
  std::vector<std::string> to_read;
  RunFiguresMemo& kept = run_figures_memo();
  std::lock_guard lock(kept.mutex);
  auto project = kept.projects.find(project_id);
  for (const std::string& id : run_ids) {
    bool current = false;
    if (project != kept.projects.end()) {
      auto run = project->second.runs.find(id);
      auto count = counted->find(id);
      current = run != project->second.runs.end() && count != counted->end() &&
                run->second->verdicts == count->second.verdicts;
    }
    if (!current) to_read.push_back(id);
  }
  return to_read;
}

// Reads the batches side by side, each share on a connection of the pool.
void read_shares(db::DbPool& pool, const std::string& project_id, const std::vector<std::string>& batches,
                 bool with_domains, std::vector<PassShare>& shares) {
  run_side_by_side(batches.size(), [&](size_t i) {
    auto conn = pool.acquire();
    scan_answers(*conn, project_id, batches[i], with_domains, shares[i]);
  });
}

// Reads the batches as read_shares does while counting the signature (PassCount), then remembers
// it on the pool's connections and keeps each run's counts for the next check.
void read_and_count_shares(db::DbPool& pool, const std::string& project_id, const std::vector<std::string>& batches,
                           bool with_domains, std::vector<PassShare>& shares, PassCount& count) {
  const size_t parts = batches.size();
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
  for (size_t i = 0; i < parts; ++i) begun.push_back({not_begun, count.begun});
  auto scan = [&](db::Connection& conn, size_t i) {
    scan_answers(conn, project_id, batches[i], with_domains, shares[i], &counts[i], [&begun, i] { begun[i](); });
  };
  run_side_by_side(parts, [&](size_t i) {
    if (i == 0) {
      for (size_t share : on_first) scan(**count.first, share);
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
  count.signature = signature_text(answers, verdicts, counts[0].facts);
  // The next caller's check of the document then costs no count. The mark is kept only when no
  // write came between the shares' snapshots, so that the counts are those of the rows below it.
  const bool unchanged = remember_on_pool(pool, **count.first, count.before, signature_key(project_id), count.signature);
  keep_counted_runs(project_id, count.signature, std::move(runs),
                    unchanged ? std::optional<CountMark>(counts[0].mark) : std::nullopt);
}

// Each cited URL's domain, found once; the URLs are views into the shares.
class UrlDomains {
 public:
  const std::optional<std::string>& of(std::string_view url) {
    auto found = domains_.find(url);
    if (found == domains_.end()) found = domains_.emplace(url, db::cited_domain(url)).first;
    return found->second;
  }

 private:
  std::unordered_map<std::string_view, std::optional<std::string>> domains_;
};

// The pass's figures summed by (day, platform), same day platforms in ascending id, and its
// citations by (platform, domain).
struct PassSums {
  std::map<std::pair<int64_t, std::string>, DayFigures> days;
  std::map<std::pair<std::string, std::string>, int64_t> cited;

  void add_days(const std::string& provider, int64_t day, const DayFigures& f) {
    DayFigures& sum = days[{day, provider}];
    sum.samples += f.samples;
    sum.mentioned += f.mentioned;
    sum.ranked += f.ranked;
    sum.rank_sum += f.rank_sum;
    sum.sentiment += f.sentiment;
    sum.first += f.first;
    sum.top3 += f.top3;
    sum.positive += f.positive;
  }
};

// The runs just read, summed as they are.
PassSums sum_shares(const std::vector<PassShare>& shares, UrlDomains& domains) {
  PassSums sums;
  for (const PassShare& share : shares) {
    for (const ScannedRun& run : share.runs) {
      for (const auto& [day, f] : run.days) sums.add_days(run.provider, day, f);
      for (size_t n = 0; n < run.url_counts.size(); ++n) {
        if (run.url_counts[n] == 0) continue;
        const std::optional<std::string>& domain = domains.of(share.urls_by_number[n]);
        if (domain) sums.cited[{run.provider, *domain}] += run.url_counts[n];
      }
    }
  }
  return sums;
}

// The runs just read replace their kept shares; the project's kept runs (the ones not read again
// among them) are then summed.
PassSums keep_and_sum(const std::string& project_id, const std::vector<std::string>& run_ids,
                      const std::vector<std::string>& to_read, std::vector<PassShare>& shares, UrlDomains& domains) {
  PassSums sums;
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
        const std::optional<std::string>& domain = domains.of(share.urls_by_number[n]);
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
    for (const auto& [day, f] : run->days) sums.add_days(run->provider, day, f);
    std::vector<int64_t>& counts = by_platform[run->provider];
    for (const auto& [domain, count] : run->cited) {
      if (counts.size() <= domain) counts.resize(domain + 1, 0);
      counts[domain] += count;
    }
  }
  for (const auto& [provider, counts] : by_platform) {
    for (size_t domain = 0; domain < counts.size(); ++domain) {
      if (counts[domain] != 0) sums.cited[{provider, project.domain_names[domain]}] += counts[domain];
    }
  }
  return sums;
}

// The two sections: a row per (day, platform), and the 20 most cited pairs (equal counts in the
// order of the sums).
AnswerPass pass_sections(const PassSums& sums) {
  AnswerPass out;
  for (const auto& [key, figures] : sums.days) {
    out.by_day.push_back(
        day_entry(key.second, format_unix_seconds(key.first * 86400, false, "%Y-%m-%d").value_or(""), figures));
  }
  std::vector<std::pair<const std::pair<std::string, std::string>*, int64_t>> pairs;
  for (const auto& [key, count] : sums.cited) pairs.emplace_back(&key, count);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  for (size_t i = 0; i < pairs.size() && i < 20; ++i) {
    out.domains.push_back({{"provider", pairs[i].first->first}, {"domain", pairs[i].first->second}, {"count", pairs[i].second}});
  }
  return out;
}

}  // namespace

AnswerPass answer_pass(db::DbPool& pool, const std::string& project_id, bool with_domains, PassMemo memo) {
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
  const std::vector<std::string> to_read = runs_to_read(project_id, run_ids, memo.counted);
  const std::vector<std::string> batches = db::run_id_batches(to_read, kAnswerPassShares);
  std::vector<PassShare> shares(batches.size());
  if (memo.count != nullptr) {
    read_and_count_shares(pool, project_id, batches, with_domains, shares, *memo.count);
  } else if (!to_read.empty()) {
    read_shares(pool, project_id, batches, with_domains, shares);
  }
  UrlDomains domains;
  return pass_sections(memo.keep ? keep_and_sum(project_id, run_ids, to_read, shares, domains)
                                 : sum_shares(shares, domains));
}

}  // namespace veltora::metrics
