#pragma once
// Thread names for fault records and debuggers, and a signal stack for every named thread, so that a
// fatal signal there (a stack overflow too) can still be recorded.
//
//   std::jthread worker([] { set_current_thread_name("db-reaper"); ... });
//
// Threads: each call concerns the calling thread only.

#include <string>
#include <string_view>

namespace veltora {

// Names the calling thread (call first thing in a new thread) and gives it a signal stack of its own.
// The main thread is "main" without a call; other threads without a name are "<unnamed>".
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// The same name without allocating: safe in a signal handler.
const char* current_thread_name_raw() noexcept;

}  // namespace veltora
