/*
 * Writes one line per fault to standard error and, after installation, to panic.log. Ordinary
 * faults go through record_at and record_line, which may allocate; a fatal signal takes a separate
 * path with fixed buffers and file paths prepared beforehand. The terminate and signal handlers
 * share g_fatal_recorded, so whichever comes first writes the line and the other passes on.
 * Preparation must run before the handlers go live, since the signal handler only reads its
 * results.
 */
#include "process/panic_log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/data_dir.h"
#include "core/log.h"
#include "core/thread_name.h"

namespace veltora {
namespace {

std::atomic<bool> g_hook_installed{false};
// Set once a fatal record was written, so terminate -> abort -> SIGABRT records only once.
std::atomic<bool> g_fatal_recorded{false};

// Precomputed for the signal path, where nothing may allocate or take locks.
char g_signal_dir[4096] = {};
// Larger than the folder buffer, so a folder of 4095 bytes plus "/panic.log" (10 bytes) and the
// closing zero still fits. While it is empty, signal records go to standard error alone.
char g_signal_file[4200] = {};
long g_utc_offset_seconds = 0;
constexpr size_t kAltStackSize = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

// write may take only part of the data, so the loop resumes where it stopped. An interrupted call
// is repeated; other failures drop the rest silently.
void write_all(int fd, const char* data, size_t size) noexcept {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void append_to_file(const char* path, const char* data, size_t size) noexcept {
  // O_APPEND moves each write to the current end of the file, so concurrent records don't
  // overwrite each other.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, data, size);
  ::close(fd);
}

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

void record_line(const std::string& line) noexcept {
  // Comes first and needs no hook, so an unusable data directory costs only the file copy.
  write_all(STDERR_FILENO, line.data(), line.size());
  if (!g_hook_installed.load()) return;
  try {
    DataDirResult dir = resolve_data_dir();  // may create the folder, as every caller's does
    if (!dir.ok()) return;
    append_to_file((*dir / "panic.log").c_str(), line.data(), line.size());
  } catch (...) {
    // The fault record never fails its caller.
  }
}

void record_at(std::string_view message, const std::string& location) noexcept {
  try {
    record_line(format_fault_record(std::chrono::system_clock::now(), current_thread_name_raw(), location, message));
  } catch (...) {
    // The fault record never fails its caller.
  }
}

[[noreturn]] void on_terminate() noexcept {
  std::string message = "terminate called without an active exception";
  std::string location = "<unknown>:0:0";
  // Null when terminate was called without an exception, for example by destroying a joinable
  // std::thread; the default texts then stand.
  if (std::exception_ptr ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const Panic& p) {
      // Panic is caught ahead of its base std::exception because it carries the position where it
      // was raised.
      message = p.what();
      location = location_text(p.where());
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      // An exception of no known type is recorded under the unknown-panic text.
      message = kUnknownPanicMessage;
    }
  }
  if (!g_fatal_recorded.exchange(true)) record_at(message, location);
  std::abort();
}

// ---- async-signal-safe formatting for the signal path ----

struct SignalBuffer {
  char data[2048];
  size_t size = 0;
  // Text past 2048 bytes is cut off silently.
  void put(const char* text) noexcept {
    while (*text != '\0' && size < sizeof data) data[size++] = *text++;
  }
  // Digits are produced lowest first and copied out in reverse, after zeros up to the width: 42
  // with width 3 gives 042. Negating as unsigned avoids overflow on the lowest long.
  void put_num(long value, int width) noexcept {
    char digits[24];
    int n = 0;
    unsigned long v = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    if (value < 0) put("-");
    for (int i = n; i < width; ++i) put("0");
    while (n > 0 && size < sizeof data) data[size++] = digits[--n];
  }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long z, long& y, unsigned& m, unsigned& d) noexcept {
  // Shifts day 0 to 1 March of year 0, so each 400-year era has 146097 days and a leap day falls
  // at the end of its year.
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March. For 1970-01-01, doe is 135080, yoe 369 and doy 306, so mp is 10,
  // giving day 1 of month 1; the March-based year 1969 then becomes 1970 below.
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  int saved_errno = errno;
  if (!g_fatal_recorded.exchange(true)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The zone offset was taken at installation; localtime_r is not safe here.
    long local = static_cast<long>(now.tv_sec) + g_utc_offset_seconds;
    // Rounds down where plain division would round towards zero: local -1 gives day -1 and 86399
    // seconds, that is 23:59:59 of the day before.
    long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long secs = local - days * 86400;
    long year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);

    SignalBuffer b;
    b.put("[");
    b.put_num(year, 4);
    b.put("-");
    b.put_num(month, 2);
    b.put("-");
    b.put_num(day, 2);
    b.put(" ");
    b.put_num(secs / 3600, 2);
    b.put(":");
    b.put_num(secs / 60 % 60, 2);
    b.put(":");
    b.put_num(secs % 60, 2);
    b.put(".");
    b.put_num(now.tv_nsec / 1000000, 3);
    b.put("] thread=");
    b.put(current_thread_name_raw());
    b.put(" location=<unknown>:0:0 panic=致命信号 ");
    b.put(signal_name(sig));
    b.put("\n");
    write_all(STDERR_FILENO, b.data, b.size);
    if (g_signal_file[0] != '\0') {
      ::mkdir(g_signal_dir, 0700);
      append_to_file(g_signal_file, b.data, b.size);
    }
  }
  // SA_RESETHAND restored the default action: the re-raised signal ends the process once this
  // handler returns (a faulting instruction would also simply fault again).
  ::raise(sig);
  errno = saved_errno;
}

void install_signal_handlers() {
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&stack, nullptr);  // lets a stack overflow on the main thread be recorded

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  // No further signals are blocked, but the one being handled is, which is why the raise in the
  // handler stays pending until it returns.
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

void prepare_signal_path() {
  time_t t = ::time(nullptr);
  struct tm local {};
  // If this fails the offset stays 0 and signal records show UTC.
  if (::localtime_r(&t, &local) != nullptr) g_utc_offset_seconds = local.tm_gmtoff;
  DataDirResult dir = resolve_data_dir();
  if (!dir.ok()) return;
  std::string folder = dir->string();
  std::string file = (*dir / "panic.log").string();
  // Both lengths are checked before either copy, so the two paths are set together or both stay
  // empty; >= leaves room for the closing zero.
  if (folder.size() >= sizeof g_signal_dir || file.size() >= sizeof g_signal_file) return;
  std::memcpy(g_signal_dir, folder.c_str(), folder.size() + 1);
  std::memcpy(g_signal_file, file.c_str(), file.size() + 1);
}

}  // namespace

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

std::string format_fault_record(std::chrono::system_clock::time_point time, std::string_view thread,
                                std::string_view location, std::string_view message) {
  return fmt::format("[{}] thread={} location={} panic={}\n", local_time_millis(time), thread, location, message);
}

void record_fault(std::string_view message, std::source_location where) noexcept {
  try {
    // location_text allocates and may throw, and an exception leaving this noexcept function would
    // end the process.
    record_at(message, location_text(where));
  } catch (...) {
    // The fault record never fails its caller.
  }
}

bool run_guarded(std::string_view what, const std::function<void()>& task, std::source_location where) {
  try {
    task();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (const Panic& p) {
    record_fault(p.what(), p.where());
  } catch (const std::exception& e) {
    record_fault(e.what(), where);
  } catch (...) {
    record_fault(kUnknownPanicMessage, where);
  }
  // Guarded faults leave g_fatal_recorded alone, so a later fatal one still gets its own line.
  VLOG_ERROR("veltora_lib", "[App] 后台任务「{}」因内部错误中止", what);
  return false;
}

void install_panic_hook() {
  prepare_signal_path();
  // Set before the terminate handler is installed, so the first record that handler writes can
  // already reach the file.
  g_hook_installed.store(true);
  std::set_terminate(on_terminate);
  install_signal_handlers();
}

}  // namespace veltora
