#pragma once
// Which project has a live round, across processes. Every process that runs a round of a project
// (the desktop program, cv_mcp) holds the project's round lock, shared, for as long as the round
// runs; a check takes it exclusively without waiting. The lock is an flock on
// `<database folder>/locks/round-<project>.lock`, which the kernel releases when its process ends,
// however it ends, so probe_runs rows left "running" by a killed process can be told from those of
// a round still under way.
//
//   RoundLock held = hold_round_lock(pool, project_id);      // while the round runs
//   ProjectClaim claim = claim_idle_project(pool, project_id);
//   if (claim.state == RoundLiveness::Idle) db::close_abandoned_runs(pool, project_id, now);
//
// The lock files stay (removing one would let two holders lock different files). They are opened
// close-on-exec, so no child program keeps a lock alive.

#include <string>

#include "database/pool.h"

namespace veltora::probe {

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
  // An exclusive claim becomes a shared hold: the caller begins a round of the project itself.
  void share();

 private:
  int fd_ = -1;
};

// Waits (only while a check holds the lock exclusively) and holds the project's lock shared. Not
// held when the lock file cannot be made (logged): the round runs all the same.
RoundLock hold_round_lock(const db::DbPool& pool, const std::string& project_id);

enum class RoundLiveness {
  Idle,     // no process runs a round of the project; the lock is held exclusively
  Live,     // some process does
  Unknown,  // no lock file can be made here (an in-memory database, a read-only folder)
};

struct ProjectClaim {
  RoundLiveness state = RoundLiveness::Unknown;
  RoundLock lock;  // held, exclusively, when Idle: no round of the project begins meanwhile
};

ProjectClaim claim_idle_project(const db::DbPool& pool, const std::string& project_id);

}  // namespace veltora::probe
