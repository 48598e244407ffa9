#include "process/runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "core/thread_name.h"
#include "process/panic_log.h"

namespace veltora {
namespace {
constexpr unsigned kBlockingWorkers = 64;
}  // namespace

unsigned runtime_worker_count() { return std::max(1u, std::thread::hardware_concurrency()) + kBlockingWorkers; }

boost::asio::thread_pool& runtime_pool() {
  // Never destroyed (core/process_singleton.h): detached tasks may still run while static
  // destructors do. Tasks block (SQLite, HTTP, whole probe rounds that last many minutes), so one worker per core
  // would let two long rounds on a small machine stall every other command; the extra workers play
  // the part of a blocking pool and cost nothing while idle.
  static auto* pool = new boost::asio::thread_pool(runtime_worker_count());
  return *pool;
}

void spawn_detached(std::function<void()> task) {
  boost::asio::post(runtime_pool(), [task = std::move(task)] {
    thread_local bool named = false;
    if (!named) {
      set_current_thread_name("runtime-worker");
      named = true;
    }
    run_guarded("spawned task", task);
  });
}

}  // namespace veltora
