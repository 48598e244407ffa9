#include "shell/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

#include "shell/panic_log.h"

namespace veltora {

asio::thread_pool& runtime_pool() {
  // Intentionally leaked: detached tasks may still run while static destructors do.
  static auto* pool = new asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

void spawn_detached(std::function<void()> task) {
  asio::post(runtime_pool(), [task = std::move(task)] {
    thread_local bool named = false;
    if (!named) {
      set_current_thread_name("runtime-worker");
      named = true;
    }
    run_guarded("spawned task", task);
  });
}

}  // namespace veltora
