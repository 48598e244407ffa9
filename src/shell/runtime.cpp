#include "shell/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <thread>

#include "shell/fault.h"

namespace veltora {

asio::thread_pool& runtime_pool() {
  // Intentionally leaked: detached tasks may still run while static destructors do.
  static auto* pool = new asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

void spawn_detached(std::function<void()> task) {
  asio::post(runtime_pool(), [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      record_task_fault(e.what());
    } catch (...) {
      record_task_fault("unknown exception");
    }
  });
}

}  // namespace veltora
