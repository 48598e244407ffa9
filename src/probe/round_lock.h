#pragma once
// One round of a project at a time, across processes. Whoever starts calls to the platforms for a
// project's round (the page's start and resume, the automation chain, the variant probe, the fact
// check, cv_mcp's start_probe) first claims the project: one non-blocking exclusive flock on
// `<database folder>/locks/round-<project>.lock` that either wins or finds a live holder, with no
// window between the look and the claim. The winner keeps the lock for the whole round and writes
// who it is into the file, so a loser can name it. The kernel releases the lock when its process
// ends, however it ends, so probe_runs rows left "running" by a killed process can be told from
// those of a round still under way: a winner closes them as interrupted.
//
//   RoundLock held = claim_project_round(pool, project_id, RoundStarter::Page, task_id);  // or RoundBusy
//   ... run_probe_round(...) ...                                                           // while held
//
// Start-up recovery claims as RoundStarter::Check; a starter that meets a check waits it out (it
// lasts two updates). Within one process, two claims open two file descriptions and conflict too.
// The lock files stay (removing one would let two holders lock different files). They are opened
// close-on-exec, so no child program keeps a lock alive.

#include <optional>
#include <string>
#include <string_view>

#include "core/refusal.h"
#include "database/pool.h"

namespace veltora::probe {

enum class RoundStarter { Page, Automation, Variant, FactCheck, Agent, Check };

// Who holds a project's round lock, as written into the lock file.
struct RoundHolder {
  RoundStarter starter = RoundStarter::Check;
  long pid = 0;
  std::string task_id;
};

class RoundLock {
 public:
  RoundLock() = default;
  explicit RoundLock(int fd) : fd_(fd) {}
  ~RoundLock();
  RoundLock(RoundLock&& other) noexcept;
  RoundLock& operator=(RoundLock&& other) noexcept;
  RoundLock(const RoundLock&) = delete;
  RoundLock& operator=(const RoundLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  void release();
  int fd_ = -1;
};

enum class RoundLiveness {
  Idle,     // no process runs a round of the project; the claim holds the lock exclusively
  Live,     // some process does
  Unknown,  // no lock file can be made here (an in-memory database, a read-only folder)
};

struct ProjectClaim {
  RoundLiveness state = RoundLiveness::Unknown;
  RoundLock lock;                     // held when Idle: no round of the project begins meanwhile
  std::optional<RoundHolder> holder;  // when Live: who holds it, when that could be read
};

// The claim of `me`: wins (Idle, `me` written into the lock file) or finds the live holder.
ProjectClaim claim_project(const db::DbPool& pool, const std::string& project_id, const RoundHolder& me);

// A look by start-up recovery: Idle means the project's open rows are abandoned.
ProjectClaim claim_idle_project(const db::DbPool& pool, const std::string& project_id);

// The refusal of a starter that lost: a round of the project is running, and who started it. An agent
// is pointed at get_probe_status / cancel_probe only when the holder is a task of its own process
// (`asking_pid`), the only tasks those tools can see.
std::string round_busy_text(const std::optional<RoundHolder>& holder, std::optional<long> asking_pid = std::nullopt);

class RoundBusy : public Refusal {
 public:
  using Refusal::Refusal;
};

// Note of an agent's round given up because its session ended (its automation run's summary follows
// "MCP 对话发起：").
inline constexpr const char* kAbandonedAgentNote = "会话已结束，探测中断（已抓取的数据已保留，Veltora 启动后自动补解析）";

// Closes what dead processes left of the project: its probe runs still "pending"/"running" and the
// agents' automation runs of it still open, as interrupted. Only while the project is claimed.
void close_abandoned_project_runs(db::DbPool& pool, const std::string& project_id, int64_t now);

// The claim of a starter of this program: on a win the abandoned rows are closed and the held lock
// returned (an unheld one when no lock file can be made: logged, the round runs all the same).
// Throws RoundBusy with round_busy_text when another round of the project is live.
RoundLock claim_project_round(db::DbPool& pool, const std::string& project_id, RoundStarter starter,
                              const std::string& task_id);

}  // namespace veltora::probe
