#pragma once
// Filling the gaps of a project's latest probe round: which (question, sample) pairs each run of
// that round still lacks, and asking exactly those again into the same run rows.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/pool.h"
#include "probe/round.h"

namespace veltora::probe {

// One run of the latest round that has gaps.
struct ResumableRun {
  std::string run_id;
  std::vector<ProbeWorkItem> missing;  // question order, then rising sample index
  const platforms::PlatformSpec* platform = nullptr;
  uint32_t samples = 1;
  int64_t created_at = 0;
  uint64_t captured = 0;  // distinct (question, sample) pairs stored
  uint64_t expected = 0;  // enabled questions x samples
};

// The round is fixed by the project's newest run with an answer: its runs are those created from
// 900 s before it to 60 s after it. Runs still "running" and younger than 1800 s, and runs of
// platforms outside the catalogue, are left out. Throws DbError.
std::vector<ResumableRun> find_resumable_round(db::DbPool& pool, const std::string& project_id, int64_t now);
std::vector<ResumableRun> find_resumable_round(db::DbPool& pool, const std::string& project_id);

// {"anchorAt", "runs": [{"runId", "provider", "captured", "expected", "missing", "createdAt"}],
//  "missingTotal", "estCost"} over the runs whose platform has a usable key; null when none has.
nlohmann::json resumable_round_json(const std::vector<ResumableRun>& runs, const PlatformKeyMap& keys);

// A refusal whose text the caller shows unchanged.
class ResumeRefused : public Refusal {
 public:
  using Refusal::Refusal;
};

inline constexpr const char* kResumeBusyText = "该项目已有一次续跑正在进行中";
inline constexpr const char* kNothingToResumeText = "没有需要补跑的缺口（或平台 key 未配置）";

struct ResumeRequest {
  std::string project_id;
  std::string task_id;
  // Loads the usable keys; called after the gaps were found.
  std::function<PlatformKeyMap()> load_keys;
  // Makes the adapter shared by the resumed tasks.
  std::function<std::shared_ptr<ProbeAdapter>()> make_adapter;
};

// Asks the missing pairs of every resumable run whose platform has a usable key, one task per run,
// writing into the existing runs. One resume per project at a time, beside any other round of the
// project (it joins them, probe/round_lock.h). Throws ResumeRefused, Refusal ("项目不存在"),
// ProbeRoundCancelled or the error of detection or key loading.
std::vector<PlatformRunStats> resume_probe_round(db::DbPool& pool, const ResumeRequest& request,
                                                 const ProgressCallback& on_progress,
                                                 ProbeRuntime runtime = default_probe_runtime());

// Whether a resume of the project is running in this process.
bool is_resuming(const std::string& project_id);

}  // namespace veltora::probe
