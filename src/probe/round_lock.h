#pragma once
// The live rounds of a project, across processes. Every round holds a shared flock on
// `<database folder>/locks/round-<project>.lock` for its whole life, taken before any of its rows is
// written, and a record of who it is (`round-<project>.<pid>-<n>.holder`, itself locked by its
// owner, so a record left by a dead process reads as stale). Rounds of the desktop program run
// beside each other and beside an agent's round: joining never refuses. An agent's start wants the
// project to itself: it serialises with other agents' starts on `round-<project>.guard`, then tries
// the round file exclusively without waiting; busy means a live round, named by the live records.
//
//   RoundLock held = join_project_round(pool, project_id, RoundStarter::Page, task_id);
//   ... run_probe_round(...) ...                                  // while held
//
// Whoever finds the round file free (no live round on it) closes what dead processes left "running",
// but only rows the file can vouch for: the first exclusive holder writes into it the highest rowids
// of probe_runs and automation_runs, and only open rows above them are closed. Older rows may belong
// to a round that still holds an earlier file (the folder deleted and made anew); the agent's start
// refuses on them as on any young "running" row. The kernel releases the locks when a process ends,
// however it ends. Files are opened close-on-exec, so no child program keeps a lock alive; the round
// and guard files stay (removing one would let two rounds lock different files).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/pool.h"

namespace veltora::probe {

enum class RoundStarter { Page, Automation, Variant, FactCheck, Agent, Check };

// Who runs a round, as its record says.
struct RoundHolder {
  RoundStarter starter = RoundStarter::Check;
  long pid = 0;
  std::string task_id;
};

// A round's hold on its project: the round file's lock and the round's record, both let go together.
class RoundLock {
 public:
  RoundLock() = default;
  ~RoundLock();
  RoundLock(RoundLock&& other) noexcept;
  RoundLock& operator=(RoundLock&& other) noexcept;
  RoundLock(const RoundLock&) = delete;
  RoundLock& operator=(const RoundLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  friend struct RoundLockAccess;
  void release();
  int fd_ = -1;
  int record_fd_ = -1;
  std::string record_path_;
};

enum class RoundLiveness {
  Idle,     // no live round of the project; the claim's lock is held
  Live,     // some process runs one
  Unknown,  // no lock file can be used here (an in-memory database, an unusable locks folder)
};

struct ProjectClaim {
  RoundLiveness state = RoundLiveness::Unknown;
  RoundLock lock;
  std::vector<RoundHolder> holders;  // when Live: the rounds whose records could be read
};

// A round of this program that joins whatever runs on the project. When none is live it first closes
// what dead processes left. An unheld lock (logged) when no lock file can be used, or when another
// holds the file alone for seconds: the round runs all the same.
RoundLock join_project_round(db::DbPool& pool, const std::string& project_id, RoundStarter starter,
                             const std::string& task_id);

// An agent's start: Idle when no round of the project is live (abandoned rows the file vouches for
// closed, the lock then held shared for the agent's own round), else Live with the holders. Of two
// claims at one instant, in any processes, one is Idle. Unknown leaves the check to the rows.
ProjectClaim claim_project_alone(db::DbPool& pool, const std::string& project_id, const RoundHolder& me);

// A look by start-up recovery: Idle (the lock held exclusively) means the project's open rows are abandoned.
ProjectClaim claim_idle_project(const db::DbPool& pool, const std::string& project_id);

// The refusal of an agent's start: a round of the project is running, and who started it. An agent is
// pointed at get_probe_status / cancel_probe only for a task of its own process (`asking_pid`), the
// only tasks those tools can see.
std::string round_busy_text(const std::vector<RoundHolder>& holders, std::optional<long> asking_pid = std::nullopt);

// Note of an agent's round given up because its session ended (its automation run's summary follows
// "MCP 对话发起：").
inline constexpr const char* kAbandonedAgentNote = "会话已结束，探测中断（已抓取的数据已保留，Veltora 启动后自动补解析）";

}  // namespace veltora::probe
