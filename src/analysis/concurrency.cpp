/*
 * Turns a textual setting into a worker count and runs a batch of indexed jobs with that many
 * threads. Workers take indexes from a shared counter, judge them and queue the finished ones; the
 * calling thread drains the queue and stores the results one by one. One mutex guards the counter,
 * the queue, the free slots and the first exception, and one condition variable wakes both sides.
 */
#include "analysis/concurrency.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread_name.h"
#include "core/unicode.h"

namespace veltora::analysis {

std::size_t analyze_concurrency_from(std::optional<std::string_view> value) {
  if (!value || !is_valid_utf8(*value)) return kDefaultAnalyzeConcurrency;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultAnalyzeConcurrency;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultAnalyzeConcurrency;
    auto d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying: with n = 1844674407370955161 a next digit of 5 still
    // fits 64 bits, while 6 lowers the bound to 1844674407370955160 and the value falls back to
    // the default.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return kDefaultAnalyzeConcurrency;
    n = n * 10 + d;
  }
  if (n == 0) return 1;
  return static_cast<std::size_t>(std::min<uint64_t>(n, kMaxAnalyzeConcurrency));
}

std::size_t analyze_concurrency() {
  const char* v = std::getenv("CV_ANALYZE_CONCURRENCY");
  return analyze_concurrency_from(v ? std::optional<std::string_view>(v) : std::nullopt);
}

void run_bounded(std::size_t count, std::size_t n, const std::function<void(std::size_t)>& judge,
                 const std::function<void(std::size_t)>& store) {
  if (count == 0) return;
  n = std::clamp<std::size_t>(n, 1, count);
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::size_t> finished;
  std::size_t next = 0;
  // A slot is held from the start of a judgement until its result is stored, so results never
  // pile up faster than they are stored.
  std::size_t free_slots = n;
  std::exception_ptr failure;

  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return free_slots > 0 || next >= count || failure; });
        if (next >= count || failure) return;
        --free_slots;
        i = next++;
      }
      try {
        judge(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!failure) failure = std::current_exception();
      }
      {
        std::lock_guard lock(mu);
        // A failed judgement is queued too; otherwise done could never catch up with next and the
        // calling thread would wait forever.
        finished.push_back(i);
      }
      cv.notify_all();
    }
  };

  std::vector<std::jthread> workers;
  workers.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    workers.emplace_back([&worker] {
      set_current_thread_name("parser-worker");
      worker();
    });
  }

  std::size_t done = 0;
  for (;;) {
    std::size_t i;
    bool skip;
    {
      std::unique_lock lock(mu);
      // After a failure no new index is handed out, so done == next means that each started
      // judgement has been drained. The queue is tested after waking, so finished entries are
      // taken before the loop ends.
      cv.wait(lock, [&] { return !finished.empty() || done == count || (failure && done == next); });
      if (finished.empty()) break;
      i = finished.front();
      finished.pop_front();
      skip = failure != nullptr;
    }
    if (!skip) {
      try {
        store(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!failure) failure = std::current_exception();
      }
    }
    {
      std::lock_guard lock(mu);
      ++done;
      ++free_slots;
    }
    cv.notify_all();
  }
  workers.clear();  // joins
  if (failure) std::rethrow_exception(failure);
}

}  // namespace veltora::analysis
