#pragma once
// The report exports of this run of the program, running and finished, so a page that was reloaded
// while one was written still shows it and, once written, its file; the page names each export by a
// task id of its own.
//
//   ReportJob job(task_id, project_id, brief);   // listed as waiting
//   generate_report(pool, project_id, brief, &job);   // listed as running once it has its turn
//   job.finish(path);  /  job.fail(text);         // destroyed unfinished: listed as failed
//   report_jobs_json();   // [{taskId, projectId, brief, startedAt, status, path, error}], oldest first
//
// Finished exports are kept for the run (the newest kReportJobsKept of them). Threads: any.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/turn_line.h"

namespace veltora::reports {

inline constexpr std::size_t kReportJobsKept = 20;
// A report reads every answer of its project twice over (sources, cited-source analysis), each pass on
// a pooled connection and a core of its own: more at once would take the connections and the cores the
// page's commands need. At most this many are written at once in the program; the others wait their
// turn, first come first served.
inline constexpr int kMaxReportsAtOnce = 2;

class ReportJob {
 public:
  ReportJob(std::string task_id, std::string project_id, bool brief);
  ~ReportJob();
  ReportJob(const ReportJob&) = delete;
  ReportJob& operator=(const ReportJob&) = delete;

  // Listed as running from now on (until then as waiting).
  void start();
  void finish(const std::filesystem::path& path);
  void fail(const std::string& error);

 private:
  std::string task_id_;
  bool ended_ = false;
};

// Holds one of the kMaxReportsAtOnce turns while it lives; waits for it first. `job`, when given, is
// started once the turn is there. Once the turn is given up, the heap's free pages go back to the
// system: a report frees tens of megabytes over the arenas of the threads that built it, which the
// allocator would otherwise keep.
class ReportTurn {
 public:
  explicit ReportTurn(ReportJob* job = nullptr);

 private:
  struct ReturnMemoryAtEnd {
    ReturnMemoryAtEnd() = default;
    ReturnMemoryAtEnd(const ReturnMemoryAtEnd&) = delete;
    ReturnMemoryAtEnd& operator=(const ReturnMemoryAtEnd&) = delete;
    ~ReturnMemoryAtEnd();
  } return_memory_;  // declared first: runs after the turn has passed on
  HeldTurn turn_;
};

nlohmann::json report_jobs_json();

}  // namespace veltora::reports
