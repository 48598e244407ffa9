#pragma once
// Giving freed heap memory back to the system. The allocator keeps what a thread freed in that
// thread's arena for later use, so a process that once built a large answer (a lint report of a
// million findings, every answer of a project) would stay at that size; after such an answer has
// gone out, the answer writers (the bridge, the MCP server) hand the free pages back, and so does
// report generation once a report is written (its answer is a path, but building it freed tens of
// megabytes).

#include <cstddef>

namespace veltora {

// Answers from this size on are followed by return_free_memory.
inline constexpr std::size_t kLargeAnswerBytes = std::size_t{8} << 20;

// Returns the free pages of every arena to the system. Takes milliseconds to tens of them after a
// large answer, so callers that serve requests run it on another thread. A call made while another
// runs makes that one trim again when it is done, rather than trimming beside it.
void return_free_memory();

}  // namespace veltora
