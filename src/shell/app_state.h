#pragma once
// The application state that command handlers take as `state`: the database pool and the shared
// scheduler. Built once by start-up from what the database start-up yields, never replaced.

#include <memory>

#if __has_include("database/pool.h")
#include "database/pool.h"
#else
namespace veltora {
class DbPool {};
}  // namespace veltora
#endif

namespace veltora {

class Scheduler;

struct AppState {
  DbPool db;
  std::shared_ptr<Scheduler> scheduler;
};

}  // namespace veltora
