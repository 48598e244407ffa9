#pragma once
// How many answers one analysis pass judges at the same time, and the bounded runner that
// keeps to it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace veltora::analysis {

inline constexpr std::size_t kDefaultAnalyzeConcurrency = 5;
inline constexpr std::size_t kMaxAnalyzeConcurrency = 16;

// The parallelism for a value of CV_ANALYZE_CONCURRENCY (nullopt when unset): an unsigned decimal
// that fits 64 bits, optional leading "+"; 0 gives 1, above 16 gives 16, anything else 5.
std::size_t analyze_concurrency_from(std::optional<std::string_view> value);

// Reads CV_ANALYZE_CONCURRENCY from the environment now.
std::size_t analyze_concurrency();

// Runs judge(i) for i in [0, count) on worker threads, at most `n` at a time; store(i) runs on the
// calling thread, one at a time, in the order the judgements finish. A judgement's slot is free
// again only once its result is stored. An exception from either stops new judgements and is
// rethrown after the running ones have finished.
void run_bounded(std::size_t count, std::size_t n, const std::function<void(std::size_t)>& judge,
                 const std::function<void(std::size_t)>& store);

}  // namespace veltora::analysis
