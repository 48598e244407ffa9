/*
 * Works out which answers the latest round still lacks and has them asked again. The search
 * compares the stored pairs of each run in a time window with the enabled questions times the
 * run's samples; the result is either shown as JSON or handed to a ProbeRoundScope, one task per
 * run. A resume first claims its project in a process-wide set, then joins the project's rounds,
 * and then searches afresh, so it acts on gaps read under its own claim.
 */
#include "probe/resume.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <set>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/process_singleton.h"
#include "database/repos/answer_snapshots.h"
#include "database/repos/probe_runs.h"
#include "database/repos/projects.h"
#include "database/repos/question_pool.h"
#include "probe/cost.h"
#include "probe/round_inputs.h"

namespace veltora::probe {

namespace {

// Seconds around the newest answered run: if that was created at 10000, the runs from 9100 to
// 10060 count as its round.
constexpr int64_t kRoundBefore = 900;
constexpr int64_t kRoundAfter = 60;

class ResumingProjects {
 public:
  // Test and insertion are one step under the lock, so of two racing resumes of a project exactly
  // one gets true.
  bool claim(const std::string& project_id) {
    std::lock_guard guard(mutex_);
    return projects_.insert(project_id).second;
  }
  void release(const std::string& project_id) {
    std::lock_guard guard(mutex_);
    projects_.erase(project_id);
  }
  bool contains(const std::string& project_id) {
    std::lock_guard guard(mutex_);
    return projects_.contains(project_id);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> projects_;
};

ResumingProjects& resuming_projects() {
  return process_singleton<ResumingProjects>();
}

// Holds the project's place in the set from the claim to the end of the resume, whatever the outcome.
class ResumeClaim {
 public:
  // When the claim fails, the constructor throws and the destructor never runs, so a refused
  // resume does not release the place of the one in progress.
  explicit ResumeClaim(std::string project_id) : project_id_(std::move(project_id)) {
    if (!resuming_projects().claim(project_id_)) throw ResumeRefused(kResumeBusyText);
  }
  ~ResumeClaim() { resuming_projects().release(project_id_); }
  ResumeClaim(const ResumeClaim&) = delete;
  ResumeClaim& operator=(const ResumeClaim&) = delete;

 private:
  std::string project_id_;
};

// The pool ids of the enabled questions, in their order; a text missing from the pool is added
// back (once for all runs).
std::vector<std::string> question_ids(db::DbPool& pool, const std::string& project_id,
                                      const std::vector<std::string>& questions) {
  std::map<std::string, std::string> known = db::question_ids_by_text(pool, project_id);
  std::vector<std::string> ids;
  ids.reserve(questions.size());
  for (const auto& text : questions) {
    auto it = known.find(text);
    // The new id goes into the map too, so a text listed twice is inserted once. The result stays
    // parallel to the questions, which the gap search relies on when it indexes both with q.
    if (it == known.end()) it = known.emplace(text, db::find_or_insert_question(pool, project_id, text)).first;
    ids.push_back(it->second);
  }
  return ids;
}

}  // namespace

std::vector<ResumableRun> find_resumable_round(db::DbPool& pool, const std::string& project_id, int64_t now) {
  const std::vector<std::string> questions = load_enabled_questions(pool, project_id);
  if (questions.empty()) return {};
  const std::optional<int64_t> latest = db::latest_answered_run_time(pool, project_id);
  if (!latest) return {};
  const auto runs = db::runs_created_between(pool, project_id, *latest - kRoundBefore, *latest + kRoundAfter);

  std::optional<std::vector<std::string>> ids;  // looked up once, when a run needs them
  std::vector<ResumableRun> resumable;
  for (const auto& run : runs) {
    // A young running run may still be collecting answers, so its gaps are not final. With a grace
    // of 1800 s, an age of 1799 s is skipped and 1800 s is examined.
    if (run.status == kRunRunning && now - run.created_at < db::kRunningGraceSeconds) continue;
    const platforms::PlatformSpec* platform = platforms::platform_by_id(run.provider);
    if (!platform) continue;
    // Delayed because the lookup can insert questions: a search without an eligible run writes
    // nothing.
    if (!ids) ids = question_ids(pool, project_id, questions);
    // Counts below 2, zero and negative ones included, mean a single sample.
    const uint32_t samples = run.sample_count < 2 ? 1 : static_cast<uint32_t>(run.sample_count);
    const auto stored = db::stored_answer_pairs(pool, run.id);

    ResumableRun gaps{run.id, {}, platform, samples, run.created_at, stored.size(),
                      static_cast<uint64_t>(questions.size()) * samples};
    // Three questions with two samples expect 6 pairs; if (0,0), (0,1) and (1,0) are stored, the
    // missing ones are (1,1), (2,0) and (2,1). Stored pairs are matched by question id, while the
    // work item carries the text to ask.
    for (size_t q = 0; q < questions.size(); ++q) {
      for (uint32_t sample = 0; sample < samples; ++sample) {
        if (!stored.contains({(*ids)[q], static_cast<int64_t>(sample)})) gaps.missing.push_back({questions[q], sample});
      }
    }
    if (!gaps.missing.empty()) resumable.push_back(std::move(gaps));
  }
  return resumable;
}

std::vector<ResumableRun> find_resumable_round(db::DbPool& pool, const std::string& project_id) {
  return find_resumable_round(pool, project_id, unix_now());
}

nlohmann::json resumable_round_json(const std::vector<ResumableRun>& runs, const PlatformKeyMap& keys) {
  uint64_t anchor = 0;
  uint64_t total = 0;
  double cost = 0.0;
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& run : runs) {
    if (!keys.contains(std::string(run.platform->id))) continue;
    // The missing items are already counted per sample, so the last argument is 1 and not
    // run.samples.
    cost += estimate_platform_cost(*run.platform, run.missing.size(), 1).est_cost;
    // The anchor is the newest creation time listed; a negative time becomes 0 before the cast,
    // which would otherwise make it huge.
    anchor = std::max<uint64_t>(anchor, static_cast<uint64_t>(std::max<int64_t>(run.created_at, 0)));
    total += run.missing.size();
    listed.push_back({{"runId", run.run_id},
                      {"provider", run.platform->id},
                      {"captured", run.captured},
                      {"expected", run.expected},
                      {"missing", run.missing.size()},
                      {"createdAt", run.created_at}});
  }
  if (listed.empty()) return nullptr;
  return {{"anchorAt", anchor}, {"runs", std::move(listed)}, {"missingTotal", total}, {"estCost", finite_or_null(cost)}};
}

std::vector<PlatformRunStats> resume_probe_round(db::DbPool& pool, const ResumeRequest& request,
                                                 const ProgressCallback& on_progress, ProbeRuntime runtime) {
  // Declared first and so destroyed last: the project stays claimed until the round scope and the
  // round lock are gone, also when something below throws.
  ResumeClaim claim(request.project_id);
  db::require_project(pool, request.project_id);
  // Joined before the gaps are read: what a dead process left running then reads as interrupted.
  const RoundLock joined = join_project_round(pool, request.project_id, RoundStarter::Page, request.task_id);
  std::vector<ResumableRun> runs = find_resumable_round(pool, request.project_id);
  const PlatformKeyMap keys = request.load_keys();
  // Runs without a key go before the emptiness check, so the refusal covers both causes and
  // keys.at() below finds its entry.
  std::erase_if(runs, [&](const ResumableRun& run) { return !keys.contains(std::string(run.platform->id)); });
  if (runs.empty()) throw ResumeRefused(kNothingToResumeText);

  std::shared_ptr<ProbeAdapter> adapter = request.make_adapter();
  ProbeRoundScope round(request.task_id, runtime);
  std::map<std::string, std::string> base_urls = custom_base_urls(pool);
  for (auto& run : runs) {
    // Leaves the loop but still reaches await(), which aborts the started tasks and throws
    // ProbeRoundCancelled.
    if (round.cancel_requested()) break;
    const PlatformKey& key = keys.at(std::string(run.platform->id));
    std::string model = key.model.empty() ? std::string(run.platform->default_model) : key.model;
    SettledEndpoint endpoint = settle_endpoint(pool, *run.platform, key.api_key, std::move(model), base_urls,
                                               "[Resume]");
    // The trailing run id makes the task write into the existing run; a new round passes
    // std::nullopt there.
    round.spawn({pool, request.project_id, run.platform, endpoint.base_url, key.api_key, endpoint.model,
                 std::move(run.missing), run.samples, adapter, run.run_id});
  }
  return round.await(on_progress);
}

bool is_resuming(const std::string& project_id) { return resuming_projects().contains(project_id); }

}  // namespace veltora::probe
