#pragma once
// The one async runtime of the process: a Boost.Asio thread pool with one worker per logical processor plus a
// fixed number of extra workers for blocking work. It
// runs the database start-up, every command task and every background job. Created on first use and
// never replaced.
//
//   spawn_detached([=] { ... });              // fire and forget; exceptions are recorded as faults
//   boost::asio::steady_timer t(runtime_pool());    // include its Boost.Asio header where a timer is needed

#include <functional>

namespace boost::asio {
class thread_pool;
}

namespace veltora {

boost::asio::thread_pool& runtime_pool();
unsigned runtime_worker_count();

// Runs `task` on the runtime without waiting for it. An exception escaping the task is recorded in the
// fault record (see run_guarded); the worker keeps serving.
void spawn_detached(std::function<void()> task);

}  // namespace veltora
