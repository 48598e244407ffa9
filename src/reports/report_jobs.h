#pragma once
// The report exports of this run of the program, running and finished, so a page that was reloaded
// while one was written still shows it and, once written, its file; the page names each export by a
// task id of its own.
//
//   ReportJob job(task_id, project_id, brief);   // listed as running
//   job.finish(path);  /  job.fail(text);         // destroyed unfinished: listed as failed
//   report_jobs_json();   // [{taskId, projectId, brief, startedAt, status, path, error}], oldest first
//
// Finished exports are kept for the run (the newest kReportJobsKept of them). Threads: any.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace veltora::reports {

inline constexpr std::size_t kReportJobsKept = 20;

class ReportJob {
 public:
  ReportJob(std::string task_id, std::string project_id, bool brief);
  ~ReportJob();
  ReportJob(const ReportJob&) = delete;
  ReportJob& operator=(const ReportJob&) = delete;

  void finish(const std::filesystem::path& path);
  void fail(const std::string& error);

 private:
  std::string task_id_;
  bool ended_ = false;
};

nlohmann::json report_jobs_json();

}  // namespace veltora::reports
