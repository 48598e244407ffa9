#pragma once
// Runs `count` independent pieces of work at once: piece 0 on the calling thread, each other one on
// a thread of its own, and returns when all have ended. A failure is rethrown after every piece has
// ended (the first in piece order), so no piece outlives what it was handed by reference.
//
//   std::vector<Part> parts(batches.size());
//   run_side_by_side(parts.size(), [&](size_t i) { parts[i] = read(batches[i]); });

#include <cstddef>
#include <exception>
#include <future>
#include <vector>

namespace veltora {

template <typename F>
void run_side_by_side(std::size_t count, F&& piece) {
  std::vector<std::future<void>> others;
  others.reserve(count > 0 ? count - 1 : 0);
  for (std::size_t i = 1; i < count; ++i) others.push_back(std::async(std::launch::async, [&piece, i] { piece(i); }));
  std::exception_ptr failure;
  if (count > 0) {
    try {
      piece(std::size_t{0});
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
