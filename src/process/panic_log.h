#pragma once
// The fault record: every internal fault leaves one line on standard error and, once the hook is
// installed, the same line appended to panic.log in the data directory:
//   [2024-05-01 08:09:10.042] thread=main location=src/x.cpp:12:7 panic=message
// Faults are exceptions escaping a task (caught by run_guarded), exceptions reaching
// std::terminate, and fatal signals.

#include <chrono>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltora {

inline constexpr const char* kUnknownPanicMessage = "未知 panic（非字符串 payload）";

// A broken invariant, fatal for the operation in progress; remembers where it was raised.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// Throws a Panic carrying the caller's position.
[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

// Routes std::terminate and fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) to the
// fault record and turns on the panic.log copy. The process still ends as it would have.
// Call once on the main thread, after logging is set up.
void install_panic_hook();


// Records a fault at `where` (see the line format above). Never throws.
void record_fault(std::string_view message, std::source_location where = std::source_location::current()) noexcept;

// Runs a task; an exception escaping it is recorded as a fault (at the Panic's position, else at
// the caller's), logged with `what` naming the task, and never ends the process. Returns whether
// the task finished normally. Only thread cancellation (forced unwinding) passes through.
bool run_guarded(std::string_view what, const std::function<void()>& task,
                 std::source_location where = std::source_location::current());

// One record line including its line feed; exposed for tests.
std::string format_fault_record(std::chrono::system_clock::time_point time, std::string_view thread,
                                std::string_view location, std::string_view message);

}  // namespace veltora
