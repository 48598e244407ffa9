#include "shell/run.h"

#include <CLI/CLI.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/vault.h"
#include "commands/report_preview.h"
#include "core/data_dir.h"
#ifdef VELTORA_TEST_HOOKS
#include "core/http_client.h"
#include "core/unicode.h"
#endif
#include "core/log.h"
#include "core/version.h"
#include "database/startup.h"
#include "process/panic_log.h"
#include "process/runtime.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "shell/bridge_server.h"
#include "shell/command_table.h"
#include "shell/desktop_host.h"
#include "shell/instance.h"
#include "shell/logging.h"
#include "shell/setup.h"

namespace veltora {

namespace {

constexpr const char* kTarget = "veltora_lib";
constexpr int kFatalExit = 101;

struct LaunchOptions {
  bool headless = false;
  int port = 0;
};

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

LaunchOptions parse_options(int argc, char** argv) {
  CLI::App app{"Veltora", "veltora"};
  LaunchOptions options;
  bool version = false;
  app.add_flag("--version", version, "Print the version and exit");
  app.add_flag("--headless", options.headless, "Serve the interface without a window");
  app.add_option("--port", options.port, "Port of the local interface server (default: any free port)")
      ->check(CLI::Range(0, 65535));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    end_process(app.exit(e));
  }
  if (version) {
    std::printf("%s\n", kVersion);
    end_process(0);
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) options.headless = true;
  return options;
}

void print_ui_line(int port, const std::string& token) {
  std::printf("Veltora UI: http://127.0.0.1:%d/#token=%s\n", port, token.c_str());
  std::fflush(stdout);
}

// Another instance holds the lock: say where it serves (once it has written bridge.json), bring its
// window to the front when we were started for a window, and leave.
[[noreturn]] void hand_over_to_running_instance(const std::filesystem::path& data_dir, bool raise_window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto info = read_bridge_info(data_dir);
    auto holder = lock_holder_pid(data_dir);
    if (info && holder && info->pid == *holder) {
      if (raise_window) raise_running_instance(*holder);
      print_ui_line(info->port, info->token);
      end_process(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("Veltora 已在运行（数据目录 %s）\n", data_dir.c_str());
  end_process(0);
}

// Runs the database start-up on the shared runtime while this thread waits, as the window must not
// exist before every migration has finished. Lets db::DatabaseHeld through.
std::optional<db::DatabaseState> start_database() {
  std::packaged_task<std::optional<db::DatabaseState>()> task([] { return db::init_database(scheduler::new_scheduler_object); });
  auto result = task.get_future();
  boost::asio::post(runtime_pool(), [&task] { task(); });
  try {
    auto state = result.get();
    // A first start on a large file leaves newly built indexes in the write-ahead log; they reach the
    // database file behind the window.
    if (state) spawn_detached([pool = state->pool]() mutable { db::checkpoint_wal(pool); });
    return state;
  } catch (const db::SchedulerRebuildFailed& e) {
    record_fault(e.what());
    end_process(kFatalExit);
  }
}

// Another program held the database through its busy time-out at start-up. Serving without the
// database would leave every command failing until a restart, and, holding the folder's lock, would
// take in every later start: this one ends, saying why where the one who started it looks, and the
// next start succeeds once the holder is done.
[[noreturn]] void end_start_on_held_database(const std::string& reason, bool with_window,
                                             const std::optional<std::filesystem::path>& data_dir) {
  std::fprintf(stderr, "Veltora: %s\n", reason.c_str());
  std::fflush(stderr);
  logging::flush_file_lines();
  if (with_window) {
    if (auto desktop = open_desktop_host(data_dir)) desktop->show_start_failure(reason);
  }
  end_process(kFatalExit);
}

// SIGINT and SIGTERM end the process; SIGUSR2 asks for the window (see raise_running_instance) and means
// nothing headless. The threads we start block all three, but a thread that a linked library starts
// before main (the web view's script engine has one) does not: so handlers catch a signal on whatever
// thread it lands, note it and wake the main thread through a pipe, and no signal is ever left to its
// default action, which would end the process without its clean-up.
int exit_pipe[2] = {-1, -1};
volatile std::sig_atomic_t exit_requested = 0;

extern "C" void on_exit_signal(int) {
  exit_requested = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(exit_pipe[1], &byte, 1);
}

extern "C" void on_raise_signal(int) {}

sigset_t handled_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR2);
  return signals;
}

void install_signal_handlers() {
  if (::pipe2(exit_pipe, O_CLOEXEC) != 0) std::perror("veltora: pipe");
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_exit_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = on_raise_signal;
  sigaction(SIGUSR2, &action, nullptr);
  const sigset_t signals = handled_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Waits for SIGINT or SIGTERM on the main thread. The signals stay blocked here but for the wait
// itself, which ppoll opens atomically and which is never restarted after a handler; a runtime that
// defers handlers to its next call (ThreadSanitizer does) still gets that call once a second.
void wait_for_exit_signal() {
  sigset_t during_wait;
  pthread_sigmask(SIG_BLOCK, nullptr, &during_wait);
  sigdelset(&during_wait, SIGINT);
  sigdelset(&during_wait, SIGTERM);
  sigdelset(&during_wait, SIGUSR2);
  const timespec tick{1, 0};
  while (exit_requested == 0) {
    pollfd woken{exit_pipe[0], POLLIN, 0};
    if (::ppoll(&woken, 1, &tick, &during_wait) > 0) break;
  }
  VLOG_INFO(kTarget, "[App] 收到退出信号，正在退出");
}

// The desktop window asks for the port its page had last time; when that one is taken, any free port.
std::unique_ptr<BridgeServer> start_bridge(int port, int preferred_port,
                                           const std::optional<std::filesystem::path>& data_dir) {
  BridgeOptions bridge_options;
  bridge_options.data_dir = data_dir;
  bridge_options.port = port != 0 ? port : preferred_port;
#ifdef VELTORA_TEST_HOOKS
  // Tests that hold connections open without a request keep them from timing out.
  if (const char* ms = std::getenv("VELTORA_TEST_REQUEST_TIMEOUT_MS"); ms != nullptr && ms[0] != '\0') {
    bridge_options.request_timeout = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  }
  // Tests of slow uploads: the minimum rate (bytes a second) and its grace (milliseconds).
  if (const char* rate = std::getenv("VELTORA_TEST_UPLOAD_MIN_RATE"); rate != nullptr && rate[0] != '\0') {
    bridge_options.upload_min_rate = std::strtoull(rate, nullptr, 10);
  }
  if (const char* ms = std::getenv("VELTORA_TEST_UPLOAD_RATE_GRACE_MS"); ms != nullptr && ms[0] != '\0') {
    bridge_options.upload_rate_grace = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  }
#endif
  auto bridge = std::make_unique<BridgeServer>(std::move(bridge_options));
  try {
    bridge->start();
    return bridge;
  } catch (const std::exception& e) {
    if (port == 0 && preferred_port != 0) return start_bridge(0, 0, data_dir);
    VLOG_ERROR(kTarget, "[App] 本地服务启动失败: {}", e.what());
    std::fprintf(stderr, "Veltora: %s\n", e.what());
    end_process(kFatalExit);
  }
}

#ifdef VELTORA_TEST_HOOKS
// Browser tests serve "public" sites from 127.0.0.1: VELTORA_TEST_CONNECT_TO holds ";"-separated
// "host:port:127.0.0.1:port" entries, VELTORA_TEST_ALLOW_ADDRESSES ","-separated literal addresses.
void apply_site_test_hooks() {
  // Empty entries (a trailing separator, say) are skipped.
  auto split = [](const char* value, char sep) {
    std::vector<std::string> parts;
    for (std::string_view part : split_on(value == nullptr ? "" : value, sep)) {
      if (!part.empty()) parts.emplace_back(part);
    }
    return parts;
  };
  for (auto& entry : split(std::getenv("VELTORA_TEST_CONNECT_TO"), ';')) http::test_hooks::add_connect_to(entry);
  auto allowed = split(std::getenv("VELTORA_TEST_ALLOW_ADDRESSES"), ',');
  if (!allowed.empty()) http::test_hooks::allow_addresses(std::move(allowed));
}
#endif

}  // namespace

void run(int argc, char** argv) {
  const LaunchOptions options = parse_options(argc, argv);
#ifdef VELTORA_TEST_HOOKS
  apply_site_test_hooks();
#endif
  // Every connection to the bridge, every event stream, log file and database file takes a descriptor.
  raise_open_file_limit();

  // Before any thread of ours exists, so they all inherit the blocked mask.
  install_signal_handlers();

  logging::init_logging();
  const DataDirResult data_dir = resolve_data_dir();
  if (data_dir.ok()) {
    VLOG_INFO(kTarget, "[Boot] Veltora v0.1.52 数据目录 {}", data_dir->string());
  } else if (options.headless && platform_data_base()) {
    // The folder has a place but cannot be made there (a file stands in its way): serving without
    // it would leave no bridge.json, and the next start could not find this one.
    VLOG_ERROR(kTarget, "[App] 数据目录不可用: {}", data_dir.error());
    std::fprintf(stderr, "Veltora: %s\n", data_dir.error().c_str());
    end_process(kFatalExit);
  }
  install_panic_hook();
  // The desktop program is the one place that may create the master key; cv and cv_mcp only load it.
  auth::set_master_key_creation(true);

  std::optional<InstanceLock> lock;
  if (data_dir.ok()) {
    std::string error;
    lock = InstanceLock::acquire(*data_dir, &error);
    if (!lock && error.empty()) hand_over_to_running_instance(*data_dir, !options.headless);
    if (!lock) VLOG_WARN(kTarget, "[App] 无法锁定数据目录，继续启动: {}", error);
  }

  // Only with the folder's lock: what a crashed run of this folder left is ours to remove.
  if (lock) remove_report_pdf_leftovers(*data_dir);

  std::shared_ptr<AppState> state;
  try {
    if (auto db = start_database()) state = std::make_shared<AppState>(AppState{db->pool, scheduler::built_scheduler(db->scheduler)});
  } catch (const db::DatabaseHeld& e) {
    lock.reset();  // a start made while the message is up goes ahead on its own
    end_start_on_held_database(e.what(), !options.headless, data_dir.to_optional());
  }
  install_command_router(state);

  std::unique_ptr<DesktopHost> desktop;
  if (!options.headless) {
    desktop = open_desktop_host(data_dir.to_optional());
    if (!desktop) VLOG_WARN(kTarget, "[App] 无法打开桌面窗口，改为无窗口方式运行");
  }

  std::unique_ptr<BridgeServer> bridge_holder = start_bridge(options.port, desktop ? desktop->preferred_port() : 0, data_dir.to_optional());
  BridgeServer& bridge = *bridge_holder;
  VLOG_INFO(kTarget, "[App] 本地服务已在 127.0.0.1:{} 上运行", bridge.port());

  if (!desktop) {
    setup_app_services(state);
    if (state) VLOG_INFO(kTarget, "{}", kServicesAttachedLine);
  }

  bool wrote_bridge_file = false;
  if (data_dir.ok()) {
    try {
      write_bridge_info(*data_dir, {bridge.port(), bridge.token(), static_cast<long>(::getpid())});
      wrote_bridge_file = true;
    } catch (const std::exception& e) {
      VLOG_WARN(kTarget, "[App] 无法写入 bridge.json: {}", e.what());
    }
  }
  // The desktop build hands the main thread to its window loop here when a display is present
  // (options.headless false); until it exists every start serves headless.
  // The one line for the person (or tool) that started us; never written to the log.
  print_ui_line(bridge.port(), bridge.token());

  if (desktop) {
    // The window, tray and setup hook live in the desktop's event loop on this thread.
    const int code = desktop->run({state, bridge.port(), bridge.token(), data_dir.to_optional()});
    stop_report_pdf_saves();
    if (wrote_bridge_file) remove_bridge_info(*data_dir);
    end_process(code);
  }
  wait_for_exit_signal();
  // The browsers of PDF saves are processes of their own, which would outlive us.
  stop_report_pdf_saves();
  if (wrote_bridge_file) remove_bridge_info(*data_dir);
  // Nothing else is stopped or flushed: tasks may still be running and end with the process.
  end_process(0);
}

}  // namespace veltora
