#pragma once
// Runs `count` independent jobs at once: job 0 on the calling thread, each other one on a thread of
// its own, and returns when all have ended. A failure is rethrown after every job has ended (the
// first in job order), so no job outlives what it was handed by reference.
//
//   std::vector<Tally> tallies(batches.size());
//   run_side_by_side(tallies.size(), [&](size_t i) { tallies[i] = read(batches[i]); });

#include <cstddef>
#include <exception>
#include <future>
#include <vector>

namespace veltora {

template <typename F>
void run_side_by_side(std::size_t count, F&& job) {
  std::vector<std::future<void>> others;
  others.reserve(count > 0 ? count - 1 : 0);
  for (std::size_t i = 1; i < count; ++i) others.push_back(std::async(std::launch::async, [&job, i] { job(i); }));
  std::exception_ptr failure;
  if (count > 0) {
    try {
      job(std::size_t{0});
    } catch (...) {
      failure = std::current_exception();
    }
  }
  for (auto& other : others) {
    try {
      other.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace veltora
