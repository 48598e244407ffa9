#pragma once
// The application state that command handlers take as `state`: the database pool and the shared
// scheduler. Built once by start-up from what the database start-up yields, never replaced; copying a
// field shares the same pool or scheduler.

#include <memory>

#include "database/pool.h"
#include "scheduler/scheduler.h"

namespace veltora {

struct AppState {
  db::DbPool db;
  std::shared_ptr<scheduler::Scheduler> scheduler;
};

}  // namespace veltora
