#include "reports/preview_pdf.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/data_dir.h"
#include "core/process_singleton.h"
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
std::string owned_prefix() { return "veltora-pdf-" + std::to_string(::getpid()) + "-"; }

// The owner's process id of such a name (with or without its leading dot), or nullopt for another name.
std::optional<pid_t> owner_of(std::string_view name) {
  if (name.starts_with('.')) name.remove_prefix(1);
  constexpr std::string_view kStem = "veltora-pdf-";
  if (!name.starts_with(kStem)) return std::nullopt;
  name.remove_prefix(kStem.size());
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  pid_t pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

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
  pid_t group = -1;
  fs::path temp;
  fs::path profile;
};

struct LiveRuns {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::map<std::uint64_t, LiveRun> runs;
  bool stopping = false;
};

// The browser runs of the whole program, in the order they asked: ticket n may run once n < admitted.
struct BrowserTurns {
  std::mutex mutex;
  std::condition_variable turn;
  std::uint64_t next_ticket = 0;
  std::uint64_t admitted = kMaxPdfBrowsers;
};

// Holds one of the kMaxPdfBrowsers turns while it lives; waits for it first.
class BrowserTurn {
 public:
  BrowserTurn() : turns_(process_singleton<BrowserTurns>()) {
    std::unique_lock lock(turns_.mutex);
    const std::uint64_t ticket = turns_.next_ticket++;
    turns_.turn.wait(lock, [&] { return ticket < turns_.admitted; });
  }
  ~BrowserTurn() {
    {
      std::lock_guard lock(turns_.mutex);
      ++turns_.admitted;
    }
    turns_.turn.notify_all();
  }
  BrowserTurn(const BrowserTurn&) = delete;
  BrowserTurn& operator=(const BrowserTurn&) = delete;

 private:
  BrowserTurns& turns_;
};

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

Spawned spawn_browser(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so the browser's helpers go down with it when it hangs.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  Spawned out;
  out.error = ::posix_spawn(&out.pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return out;
}

// Waits for the browser; one still running after the rounds is killed with its group and reaped.
void await_browser(pid_t pid, const PdfJob& job) {
  for (int round = 0; round < job.wait_rounds; ++round) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return;
    if (done < 0 && errno != EINTR) break;
    std::this_thread::sleep_for(job.round);
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
  const BrowserTurn turn;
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

  LiveRuns& live = process_singleton<LiveRuns>();
  std::uint64_t id = 0;
  Spawned child;
  bool stopping = false;
  {
    // Started and noted under one lock, so a stop never misses a browser that is starting.
    std::lock_guard lock(live.mutex);
    stopping = live.stopping;
    if (!stopping) {
      child = spawn_browser(args);
      id = live.next++;
      live.runs[id] = {child.error == 0 ? child.pid : -1, temp, *profile};
    }
  }
  if (stopping) {
    result.error = std::string(kPdfFailedText);
  } else if (child.error != 0) {
    result.error = "启动浏览器失败: " + os_error_text(std::error_code(child.error, std::generic_category()));
  } else {
    await_browser(child.pid, job);
    if (!looks_like_pdf(temp)) {
      result.error = std::string(kPdfFailedText);
    } else if (auto placed = place_output(temp, job.target, job.mode)) {
      result.saved = std::move(*placed);
    } else {
      result.error = std::string(kPdfFailedText);
    }
  }
  std::error_code ignored;
  fs::remove(temp, ignored);
  fs::remove_all(*profile, ignored);
  if (!stopping) {
    std::lock_guard lock(live.mutex);
    live.runs.erase(id);
  }
  return result;
}

void stop_pdf_runs() noexcept {
  LiveRuns& live = process_singleton<LiveRuns>();
  std::lock_guard lock(live.mutex);
  live.stopping = true;
  for (auto& [id, run] : live.runs) {
    if (run.group > 0) ::kill(-run.group, SIGKILL);
    std::error_code ignored;
    fs::remove(run.temp, ignored);
    fs::remove_all(run.profile, ignored);
  }
}

int remove_crash_left_pdf_files(const fs::path& reports_folder) noexcept {
  int removed = 0;
  const auto sweep = [&](const fs::path& folder, bool dotted) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with('.') != dotted) continue;
      const std::optional<pid_t> owner = owner_of(name);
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
  }
  return removed;
}

}  // namespace veltora::reports
