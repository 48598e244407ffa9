/*
 * Keeps a mutex-guarded, program-wide list of report exports and limits how many are written at
 * once. Constructing a ReportJob adds a waiting entry, ReportTurn marks it running once its turn
 * has come, and finish or fail closes it. Changes look the entry up by task id under the lock, so
 * a ReportJob holds no pointer into the deque, whose elements move when others are erased.
 */
#include "reports/report_jobs.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>

#include "core/clock.h"
#include "core/memory_return.h"
#include "core/process_singleton.h"
#include "core/turn_line.h"
#include "core/unicode.h"

namespace veltora::reports {

namespace {

struct Job {
  std::string task_id;
  std::string project_id;
  bool brief = false;
  int64_t started_at = 0;
  std::string status;  // "waiting", "running", "done" or "failed"
  std::string path;
  std::string error;
};

struct ReportJobs {
  std::mutex mutex;
  std::deque<Job> jobs;  // oldest first
};

ReportJobs& report_jobs() { return process_singleton<ReportJobs>(); }

bool under_way(const Job& job) { return job.status == "waiting" || job.status == "running"; }

// The reports of the whole program, in the order they asked.
struct ReportLine : TurnLine {
  ReportLine() : TurnLine(kMaxReportsAtOnce) {}
};

// Ends the job of `task_id` and drops the oldest finished ones beyond the kept number.
void end_job(const std::string& task_id, const std::string& status, const std::string& path, const std::string& error) {
  auto& all = report_jobs();
  std::lock_guard lock(all.mutex);
  std::size_t finished = 0;
  for (Job& job : all.jobs) {
    if (job.task_id == task_id && under_way(job)) {
      job.status = status;
      job.path = path;
      job.error = error;
    }
    // Counted after the update above, so the entry just closed is included: with 20 finished
    // before, this reaches 21 and the loop below erases one from the front, the oldest.
    if (!under_way(job)) ++finished;
  }
  for (auto it = all.jobs.begin(); finished > kReportJobsKept && it != all.jobs.end();) {
    if (under_way(*it)) {
      ++it;
      continue;
    }
    it = all.jobs.erase(it);
    --finished;
  }
}

}  // namespace

ReportJob::ReportJob(std::string task_id, std::string project_id, bool brief) : task_id_(std::move(task_id)) {
  auto& all = report_jobs();
  std::lock_guard lock(all.mutex);
  // A task id the page sends again names a new export; the old entry gives way.
  std::erase_if(all.jobs, [&](const Job& job) { return job.task_id == task_id_; });
  all.jobs.push_back(Job{task_id_, std::move(project_id), brief, unix_now(), "waiting", {}, {}});
}

ReportJob::~ReportJob() {
  // Covers an exception or early return that skips finish and fail. Without it the entry would
  // stay under way, and end_job never drops such entries.
  if (!ended_) end_job(task_id_, "failed", {}, "报告生成中断");
}

void ReportJob::start() {
  auto& all = report_jobs();
  std::lock_guard lock(all.mutex);
  for (Job& job : all.jobs) {
    if (job.task_id == task_id_ && job.status == "waiting") job.status = "running";
  }
}

ReportTurn::ReturnMemoryAtEnd::~ReturnMemoryAtEnd() { return_free_memory(); }

// The turn is taken in the member initialiser, before the body runs, so the job is still listed as
// waiting while it queues.
ReportTurn::ReportTurn(ReportJob* job) : turn_(process_singleton<ReportLine>()) {
  if (job != nullptr) job->start();
}

void ReportJob::finish(const std::filesystem::path& path) {
  ended_ = true;
  // A path may hold bytes that are not UTF-8, and nlohmann::json throws on those when it is dumped
  // with default settings.
  end_job(task_id_, "done", sanitize_utf8(path.string()), {});
}

void ReportJob::fail(const std::string& error) {
  ended_ = true;
  end_job(task_id_, "failed", {}, error);
}

nlohmann::json report_jobs_json() {
  nlohmann::json list = nlohmann::json::array();
  auto& all = report_jobs();
  std::lock_guard lock(all.mutex);
  for (const Job& job : all.jobs) {
    list.push_back({{"taskId", job.task_id},
                    {"projectId", job.project_id},
                    {"brief", job.brief},
                    {"startedAt", job.started_at},
                    {"status", job.status},
                    {"path", job.path},
                    {"error", job.error}});
  }
  return list;
}

}  // namespace veltora::reports
