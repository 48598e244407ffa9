#include "reports/preview_pdf.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/data_dir.h"
#include "core/log.h"
#include "core/owner_pid.h"
#include "core/process_singleton.h"
#include "core/turn_line.h"
#include "core/unicode.h"

extern char** environ;

namespace veltora::reports {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 80;

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_forbidden(UChar32 c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

std::string_view trim_end_dots_and_blanks(std::string_view text) {
  for (;;) {
    std::string_view trimmed = trim_ws(text);
    while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
    if (trimmed.size() == text.size()) return trimmed;
    text = trimmed;
  }
}

std::string_view title_of(std::string_view html) {
  constexpr std::string_view kOpen = "<title>";
  const auto open = html.find(kOpen);
  if (open == std::string_view::npos) return "GEO 报告";
  const std::string_view rest = html.substr(open + kOpen.size());
  const auto end = std::min(rest.find("</title>"), rest.find(kOpen));
  return trim_ws(rest.substr(0, end));
}

bool url_escaped(unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return true;
  switch (c) {
    case ' ': case '"': case '#': case '%': case '/': case '<': case '>': case '?': case '`': case '{': case '}':
      return true;
    default:
      return false;
  }
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

fs::path profile_base() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  fs::path base = runtime != nullptr && runtime[0] == '/' ? fs::path(runtime) : fs::temp_directory_path(ec);
  if (ec || base.empty()) base = "/tmp";
  return base;
}

// Profile folders and temporary PDFs carry the process id of their program, "veltora-pdf-<pid>-XXXXXX",
// so a later start can tell what a crashed program left from what a running one still uses.
constexpr std::string_view kOwnedStem = "veltora-pdf-";

std::string owned_prefix() { return owned_name_prefix(kOwnedStem); }

// A folder of our own for the browser's profile: fresh per run, so no other user can plant one and
// two saves never share it.
std::optional<fs::path> make_profile_dir() {
  std::string pattern = (profile_base() / (owned_prefix() + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // mkdtemp makes it 0700
  return fs::path(pattern);
}

bool looks_like_pdf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view view = bytes;
  if (!view.starts_with("%PDF-")) return false;
  while (!view.empty() && (view.back() == '\n' || view.back() == '\r' || view.back() == ' ')) view.remove_suffix(1);
  return view.ends_with("%%EOF");
}

// "name.pdf", then "name-2.pdf", "name-3.pdf", …
fs::path numbered(const fs::path& target, int attempt) {
  if (attempt == 1) return target;
  return target.parent_path() / (target.stem().string() + "-" + std::to_string(attempt) + target.extension().string());
}

// Moves the printed file into place; empty on success, else the operating system's text.
std::optional<fs::path> place_output(const fs::path& temp, const fs::path& target, PdfTarget mode) {
  if (mode == PdfTarget::Replace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return std::nullopt;
    return target;
  }
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const fs::path candidate = numbered(target, attempt);
    // A hard link fails on an existing name, so nothing is ever replaced.
    if (::link(temp.c_str(), candidate.c_str()) == 0) {
      ::unlink(temp.c_str());
      return candidate;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Every browser run under way, so a stop of the program can end them with their process groups and
// remove their files. Once stopping, no browser starts.
struct LiveRun {
  pid_t guard = -1;
  fs::path temp;
  fs::path profile;
};

void remove_run_files(const fs::path& temp, const fs::path& profile) {
  std::error_code ignored;
  fs::remove(temp, ignored);
  fs::remove_all(profile, ignored);
}

struct LiveRuns {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::map<std::uint64_t, LiveRun> runs;
  bool stopping = false;
};

// The browser runs of the whole program, in the order they asked.
struct BrowserLine : TurnLine {
  BrowserLine() : TurnLine(kMaxPdfBrowsers) {}
};

// The browser runs under a guard: a child of this program, made by fork without exec, that starts the
// browser in a process group of its own and collects every process the browser leaves (it is their
// subreaper). It ends the whole tree, then itself, when the browser ends, when it is asked to
// (SIGTERM) and when this program ends in any way, kill -9 included (the kernel sends it SIGTERM
// then). So no browser process outlives the program, and once the guard has ended none is left.
// After the fork only async-signal-safe calls are made: other threads may hold any lock.
// The parent-death signal follows the thread that forked: print_pdf forks on the thread that waits
// for the guard until it ends.

constexpr int kGuardReportFd = 3;  // in the guard and the browser: where a failed exec says why
constexpr long kGuardEndSeconds = 10;

timespec monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

void write_errno(int err) {
  [[maybe_unused]] const ssize_t put = ::write(kGuardReportFd, &err, sizeof err);
}

// SIGKILL to every child of the guard: the browser and what its ended processes left to the guard.
void kill_children() {
  char path[64] = "/proc/self/task/";
  char digits[16];
  int n = 0;
  for (pid_t pid = ::getpid(); pid > 0 && n < 15; pid /= 10) digits[n++] = static_cast<char>('0' + pid % 10);
  std::size_t at = 16;
  while (n > 0) path[at++] = digits[--n];
  for (const char c : std::string_view("/children")) path[at++] = c;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  pid_t child = 0;
  for (ssize_t i = 0; i < got; ++i) {
    if (buffer[i] >= '0' && buffer[i] <= '9') {
      child = child * 10 + (buffer[i] - '0');
    } else {
      if (child > 0) ::kill(child, SIGKILL);
      child = 0;
    }
  }
  if (child > 0) ::kill(child, SIGKILL);
}

// Kills the browser's group and every process left to the guard, collecting them, until none is left
// (or kGuardEndSeconds passed: a process stuck in the kernel is left to init).
void end_browser_tree(pid_t browser) {
  const timespec start = monotonic_now();
  for (;;) {
    ::kill(-browser, SIGKILL);
    kill_children();
    const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0 && errno == ECHILD) return;
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    if (monotonic_now().tv_sec - start.tv_sec >= kGuardEndSeconds) return;
    const timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void exec_browser(pid_t guard, char* const* argv) {
  ::setpgid(0, 0);
  // Should the guard itself be killed, the browser goes with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guard) ::_exit(127);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv, environ);
  write_errno(errno);
  ::_exit(127);
}

[[noreturn]] void run_guard(pid_t program, char* const* argv, int report_fd) {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &waited, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;  // an ignored SIGCHLD would collect the children behind our back
  ::sigaction(SIGCHLD, &plain, nullptr);
  ::setpgid(0, 0);  // out of the terminal's group: a Ctrl-C is for the program, which stops the guard
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != program) ::_exit(0);  // the program ended before the signal was set
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::dup3(report_fd, kGuardReportFd, O_CLOEXEC);
  // Nothing of the program's stays open here: not its sockets, not the locks of its folder.
  if (::close_range(kGuardReportFd + 1, ~0U, 0) != 0) {
    for (int fd = kGuardReportFd + 1; fd < 65536; ++fd) ::close(fd);
  }

  const pid_t guard = ::getpid();
  const pid_t browser = ::_Fork();
  if (browser == 0) exec_browser(guard, argv);
  if (browser < 0) {
    write_errno(errno);
    ::_exit(127);
  }
  ::setpgid(browser, browser);  // as the browser does itself, whichever runs first
  ::close(kGuardReportFd);

  for (bool ended = false; !ended;) {
    const int sig = ::sigwaitinfo(&waited, nullptr);
    if (sig == SIGTERM) break;
    if (sig != SIGCHLD) continue;
    for (pid_t reaped; (reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0;) ended = ended || reaped == browser;
  }
  end_browser_tree(browser);
  ::_exit(0);
}

struct Spawned {
  pid_t guard = -1;
  int report = -1;  // read end: a failed start writes its errno, a started browser closes it
  int error = 0;    // the fork's own failure
};

// Starts the guard and with it the browser; call await_start next. `argv` ends with nullptr.
Spawned spawn_guarded(const std::vector<char*>& argv) {
  Spawned out;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    out.error = errno;
    return out;
  }
  // Far from 0-3, so the guard can move it to kGuardReportFd without overwriting anything it needs.
  const int report = ::fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(pipe_fds[1]);
  if (report < 0) {
    out.error = errno;
    ::close(pipe_fds[0]);
    return out;
  }
  const pid_t program = ::getpid();
  const pid_t guard = ::fork();
  if (guard == 0) run_guard(program, argv.data(), report);
  const int fork_error = errno;
  ::close(report);
  if (guard < 0) {
    out.error = fork_error;
    ::close(pipe_fds[0]);
    return out;
  }
  out.guard = guard;
  out.report = pipe_fds[0];
  return out;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// 0 once the browser runs; else the errno of its failed start (the guard is collected then).
int await_start(Spawned& spawned) {
  int err = 0;
  ssize_t got = 0;
  do {
    got = ::read(spawned.report, &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(spawned.report);
  spawned.report = -1;
  if (got == static_cast<ssize_t>(sizeof err)) {
    reap(spawned.guard);
    return err != 0 ? err : EIO;
  }
  return 0;
}

// Waits for the browser; one still running after the rounds is ended with everything it started.
void await_browser(pid_t guard, const PdfJob& job) {
  for (int round = 0; round < job.wait_rounds; ++round) {
    int status = 0;
    const pid_t done = ::waitpid(guard, &status, WNOHANG);
    if (done == guard) return;
    if (done < 0 && errno != EINTR) return;
    std::this_thread::sleep_for(job.round);
  }
  ::kill(guard, SIGTERM);
  reap(guard);
}

// Blocks until the guard has ended (it ends within kGuardEndSeconds of a SIGTERM), leaving it to the
// thread that waits for it.
void await_guard_end(pid_t guard) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(guard), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::string sanitize_pdf_file_name(std::string_view name) {
  const std::string text = sanitize_utf8(name);
  std::string kept;
  kept.reserve(text.size());
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, n, c);
    if (is_control(c)) continue;
    if (is_forbidden(c)) {
      kept.push_back('-');
      continue;
    }
    kept.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  const std::string_view cut = take_scalars(trim_end_dots_and_blanks(kept), kMaxNameChars);
  if (trim_ws(cut).empty()) return "GEO报告";
  return std::string(cut);
}

std::string suggested_pdf_name(std::string_view html, std::string_view date) {
  const std::string_view title = title_of(html);
  const std::string_view kind = title.find("简报") != std::string_view::npos ? "GEO简报" : "GEO诊断报告";
  std::string_view name = title;
  for (auto cut = name.find(" - "); cut != std::string_view::npos; cut = name.find(" - ")) {
    name = name.substr(cut + 3);
  }
  std::string joined(trim_ws(name));
  joined.append("-").append(kind).append("-").append(date);
  return sanitize_pdf_file_name(joined) + ".pdf";
}

std::optional<std::string> report_file_url(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const fs::path& component : path.relative_path()) {
    url.push_back('/');
    for (unsigned char c : component.string()) {
      if (url_escaped(c)) {
        url.push_back('%');
        url.push_back(kHex[c >> 4]);
        url.push_back(kHex[c & 15]);
      } else {
        url.push_back(static_cast<char>(c));
      }
    }
  }
  if (path.relative_path().empty()) url.push_back('/');
  return url;
}

std::optional<fs::path> find_pdf_browser() {
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr) return std::nullopt;
  const std::string_view dirs(path_env);
  for (const char* name : {"chromium", "google-chrome", "microsoft-edge"}) {
    std::size_t start = 0;
    while (start <= dirs.size()) {
      const auto colon = dirs.find(':', start);
      const std::string_view dir = dirs.substr(start, colon == std::string_view::npos ? dirs.npos : colon - start);
      // Only absolute entries: an empty or relative one would run whatever lies in the working folder.
      if (dir.starts_with('/')) {
        const fs::path candidate = fs::path(dir) / name;
        if (is_executable_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  return std::nullopt;
}

PdfResult print_pdf(const PdfJob& job) {
  PdfResult result;
  const std::optional<std::string> url = report_file_url(job.report);
  if (!url) {
    result.error = "报告路径转换失败";
    return result;
  }
  const HeldTurn turn(process_singleton<BrowserLine>());
  const fs::path folder = job.target.parent_path();
  std::string temp_pattern = (folder / ("." + owned_prefix() + "XXXXXX")).string();
  const int temp_fd = ::mkstemp(temp_pattern.data());
  if (temp_fd < 0) {
    result.error = std::string(kPdfFailedText);
    return result;
  }
  ::close(temp_fd);
  const fs::path temp(temp_pattern);
  const std::optional<fs::path> profile = make_profile_dir();
  if (!profile) {
    ::unlink(temp.c_str());
    result.error = "启动浏览器失败: " + os_error_text(std::error_code(errno, std::generic_category()));
    return result;
  }

  std::vector<std::string> args = {job.browser.string(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-pdf-header-footer",
                                   "--user-data-dir=" + profile->string(),
                                   "--print-to-pdf=" + temp.string(),
                                   // No first-run pages, no calls home from a profile used once.
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync"};
  // The browser refuses to run as root with its sandbox on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back(*url);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  LiveRuns& live = process_singleton<LiveRuns>();
  std::uint64_t id = 0;
  Spawned child;
  bool stopping = false;
  {
    // Started and noted under one lock, so a stop never misses a browser that is starting.
    std::lock_guard lock(live.mutex);
    stopping = live.stopping;
    if (!stopping) {
      child = spawn_guarded(argv);
      id = live.next++;
      live.runs[id] = {child.error == 0 ? child.guard : -1, temp, *profile};
    }
  }
  const int start_error = stopping || child.error != 0 ? child.error : await_start(child);
  if (stopping) {
    result.error = std::string(kPdfFailedText);
  } else if (start_error != 0) {
    result.error = "启动浏览器失败: " + os_error_text(std::error_code(start_error, std::generic_category()));
  } else {
    await_browser(child.guard, job);
    if (!looks_like_pdf(temp)) {
      result.error = std::string(kPdfFailedText);
    } else if (auto placed = place_output(temp, job.target, job.mode)) {
      result.saved = std::move(*placed);
    } else {
      result.error = std::string(kPdfFailedText);
    }
  }
  // The files go once, by whoever takes the run off the list: two removals of one folder at once
  // each stop at an entry the other removed, and leave it half removed.
  std::lock_guard lock(live.mutex);
  if (stopping || live.runs.erase(id) > 0) remove_run_files(temp, *profile);
  return result;
}

void stop_pdf_runs() noexcept {
  LiveRuns& live = process_singleton<LiveRuns>();
  std::lock_guard lock(live.mutex);
  live.stopping = true;
  for (auto& [id, run] : live.runs) {
    if (run.guard > 0) ::kill(run.guard, SIGTERM);
  }
  // A browser still ending may write into its profile: the folder goes once nothing of it runs.
  for (auto& [id, run] : live.runs) {
    if (run.guard > 0) await_guard_end(run.guard);
    remove_run_files(run.temp, run.profile);
  }
  live.runs.clear();
}

int remove_crash_left_pdf_files(const fs::path& reports_folder) noexcept {
  int removed = 0;
  const auto sweep = [&](const fs::path& folder, bool dotted) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with('.') != dotted) continue;
      const std::optional<pid_t> owner = owner_pid_in(name, kOwnedStem);
      if (!owner || !process_gone(*owner)) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;  // another user's
      // A link is removed itself, never what it points to.
      std::error_code ignored;
      removed += fs::remove_all(it->path(), ignored) > 0 ? 1 : 0;
    }
  };
  try {
    sweep(profile_base(), false);
    sweep(reports_folder, true);
  } catch (...) {
    // A start goes on whatever a folder of leftovers does.
    VLOG_WARN("veltora_lib::reports", "[Report] 清理上次留下的 PDF 临时文件时出错，其余留到下次启动");
  }
  return removed;
}

}  // namespace veltora::reports
