#include "probe/round_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/siphash.h"
#include "database/repos/automation.h"
#include "database/repos/probe_runs.h"

namespace veltora::probe {

struct RoundLockAccess {
  static int& fd(RoundLock& lock) { return lock.fd_; }
  static int& record_fd(RoundLock& lock) { return lock.record_fd_; }
  static std::string& record_path(RoundLock& lock) { return lock.record_path_; }
};

namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = "veltora_lib::probe::round_lock";
constexpr size_t kPlainIdMax = 64;
constexpr size_t kTextMax = 512;
constexpr const char* kRecordSuffix = ".holder";
constexpr auto kAloneWait = std::chrono::seconds(3);
constexpr auto kRetryPause = std::chrono::milliseconds(2);

constexpr std::pair<RoundStarter, std::string_view> kStarterWords[] = {
    {RoundStarter::Page, "page"},         {RoundStarter::Automation, "automation"},
    {RoundStarter::Variant, "variant"},   {RoundStarter::FactCheck, "fact_check"},
    {RoundStarter::Agent, "agent"},       {RoundStarter::Check, "check"},
};

std::string_view starter_word(RoundStarter starter) {
  for (const auto& [s, word] : kStarterWords) {
    if (s == starter) return word;
  }
  return "check";
}

std::optional<RoundStarter> starter_of(std::string_view word) {
  for (const auto& [s, w] : kStarterWords) {
    if (w == word) return s;
  }
  return std::nullopt;
}

// Project ids are UUIDs; anything else is named by its hash, so a file name is never built from
// arbitrary text. No name holds a dot, so "<base>." starts only this project's records.
std::string base_name(const std::string& project_id) {
  bool plain = !project_id.empty() && project_id.size() <= kPlainIdMax;
  for (char c : project_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    plain = plain && ok;
  }
  if (plain) return "round-" + project_id;
  return fmt::format("round-h{:016x}", siphash13(0, 0, project_id));
}

struct LockFiles {
  fs::path dir;
  std::string base;
};

std::optional<LockFiles> lock_files(const db::DbPool& pool, const std::string& project_id) {
  const fs::path& db_path = pool.path();
  if (db_path.empty() || db_path == ":memory:") return std::nullopt;
  return LockFiles{db_path.parent_path() / "locks", base_name(project_id)};
}

// The open file, or -1 (logged). One that exists but cannot be written is still locked read-only.
int open_in(const LockFiles& files, const std::string& name) {
  std::error_code ec;
  fs::create_directories(files.dir, ec);
  const fs::path path = files.dir / name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) VLOG_WARN(kLog, "[Probe] 探测锁文件无法打开 {}: {}", path.string(), std::strerror(errno));
  return fd;
}

int lock_retrying(int fd, int operation) {
  int rc;
  while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return rc;
}

std::string read_text(int fd) {
  char buffer[kTextMax];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool write_text(int fd, const std::string& text) {
  return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// The round's record, locked by this process before it is visible under its name, so a reader
// never meets the record of a live round unlocked. False (logged) when it cannot be written.
bool write_record(const LockFiles& files, const RoundHolder& me, RoundLock& lock) {
  static std::atomic<unsigned long> next{0};
  const std::string stem = fmt::format("{}.{}-{}", files.base, me.pid, next.fetch_add(1));
  const fs::path temp = files.dir / ("." + stem + ".tmp");
  const fs::path path = files.dir / (stem + kRecordSuffix);
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    VLOG_WARN(kLog, "[Probe] 探测记录无法写入 {}: {}", temp.string(), std::strerror(errno));
    return false;
  }
  const std::string text =
      nlohmann::json{{"by", std::string(starter_word(me.starter))}, {"pid", me.pid}, {"taskId", me.task_id}}.dump();
  if (lock_retrying(fd, LOCK_EX | LOCK_NB) != 0 || !write_text(fd, text) || ::rename(temp.c_str(), path.c_str()) != 0) {
    VLOG_WARN(kLog, "[Probe] 探测记录无法写入 {}: {}", path.string(), std::strerror(errno));
    ::unlink(temp.c_str());
    ::close(fd);
    return false;
  }
  RoundLockAccess::record_fd(lock) = fd;
  RoundLockAccess::record_path(lock) = path.string();
  return true;
}

std::optional<RoundHolder> parse_holder(const std::string& text) {
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  const nlohmann::json* by = json_member(parsed, "by");
  const nlohmann::json* pid = json_member(parsed, "pid");
  const nlohmann::json* task = json_member(parsed, "taskId");
  if (!by || !by->is_string() || !pid || !pid->is_number_integer()) return std::nullopt;
  const std::optional<RoundStarter> starter = starter_of(by->get<std::string>());
  if (!starter || *starter == RoundStarter::Check) return std::nullopt;
  return RoundHolder{*starter, pid->get<long>(), task && task->is_string() ? task->get<std::string>() : ""};
}

bool is_record_of(const std::string& name, const std::string& base) {
  const bool record = name.starts_with(base + ".") && name.ends_with(kRecordSuffix);
  const bool temp = name.starts_with("." + base + ".") && name.ends_with(".tmp");
  return record || temp;
}

// The records of live rounds (locked by their owners), by starter and pid, `own` left out. With
// `remove_stale`, the unlocked ones are deleted: only while the round file is held exclusively, when
// every owner of a record is gone or not yet holding the round file (its record is then locked).
std::vector<RoundHolder> read_records(const LockFiles& files, const std::string& own, bool remove_stale) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(files.dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_record_of(name, files.base) && (files.dir / name).string() != own) names.push_back(std::move(name));
  }
  std::vector<RoundHolder> holders;
  for (const std::string& name : names) {
    const fs::path path = files.dir / name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (lock_retrying(fd, LOCK_SH | LOCK_NB) != 0) {
      if (!name.starts_with(".")) {
        if (auto holder = parse_holder(read_text(fd))) holders.push_back(std::move(*holder));
      }
    } else if (remove_stale) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  std::sort(holders.begin(), holders.end(), [](const RoundHolder& a, const RoundHolder& b) {
    return std::tie(a.starter, a.pid, a.task_id) < std::tie(b.starter, b.pid, b.task_id);
  });
  return holders;
}

// The rowids above which the round file vouches for rows, written by the first exclusive holder
// that finds none (no live round holds this file then).
struct Vouch {
  int64_t probe_runs = 0;
  int64_t automation_runs = 0;
};

std::optional<Vouch> read_vouch(int fd) {
  const nlohmann::json parsed = nlohmann::json::parse(read_text(fd), nullptr, false);
  const nlohmann::json* runs = json_member(parsed, "probeRuns");
  const nlohmann::json* automation = json_member(parsed, "automationRuns");
  if (!runs || !runs->is_number_integer() || !automation || !automation->is_number_integer()) return std::nullopt;
  return Vouch{runs->get<int64_t>(), automation->get<int64_t>()};
}

// Held exclusively: the file's vouch, made now when it has none yet (nothing older is vouched for).
std::optional<Vouch> vouch_of(db::DbPool& pool, int fd) {
  if (auto vouch = read_vouch(fd)) return vouch;
  try {
    const Vouch made{db::max_run_rowid(pool), db::max_automation_run_rowid(pool)};
    if (write_text(fd, nlohmann::json{{"automationRuns", made.automation_runs}, {"probeRuns", made.probe_runs}}.dump())) {
      return made;
    }
    VLOG_WARN(kLog, "[Probe] 探测锁文件无法写入: {}", std::strerror(errno));
  } catch (const std::exception& e) {
    VLOG_WARN(kLog, "[Probe] 探测锁文件无法写入: {}", e.what());
  }
  return std::nullopt;
}

// Held exclusively, so no round holds this file: closes what dead processes left of the project.
void close_abandoned(db::DbPool& pool, const LockFiles& files, const std::string& project_id, int fd,
                     const std::string& own_record) {
  read_records(files, own_record, true);
  const std::optional<Vouch> vouch = vouch_of(pool, fd);
  if (!vouch) return;
  const int64_t now = unix_now();
  try {
    db::close_abandoned_runs(pool, project_id, now, std::nullopt, vouch->probe_runs);
    db::close_abandoned_mcp_probe_runs(pool, project_id, fmt::format("MCP 对话发起：{}", kAbandonedAgentNote), now,
                                       vouch->automation_runs);
  } catch (const std::exception& e) {
    VLOG_WARN(kLog, "[Probe] 中断探测标记失败: {}", e.what());
  }
}

// Takes `operation` on `fd`, waiting while another holds it for a few updates (an agent's start, a
// check). A holder that keeps it longer (stopped, or a program of an earlier version that held the
// round file for its whole round) is not waited for: false, logged.
bool lock_within_wait(int fd, int operation) {
  const auto until = std::chrono::steady_clock::now() + kAloneWait;
  while (lock_retrying(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      VLOG_WARN(kLog, "[Probe] 探测锁检查失败: {}", std::strerror(errno));
      return false;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  return true;
}

// Shares the round file with every other round.
bool share(int fd) { return lock_within_wait(fd, LOCK_SH); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

RoundLock::~RoundLock() { release(); }

void RoundLock::release() {
  if (record_fd_ >= 0) {
    ::unlink(record_path_.c_str());
    ::close(record_fd_);
    record_fd_ = -1;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RoundLock::RoundLock(RoundLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      record_fd_(std::exchange(other.record_fd_, -1)),
      record_path_(std::move(other.record_path_)) {}

RoundLock& RoundLock::operator=(RoundLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    record_fd_ = std::exchange(other.record_fd_, -1);
    record_path_ = std::move(other.record_path_);
  }
  return *this;
}

RoundLock join_project_round(db::DbPool& pool, const std::string& project_id, RoundStarter starter,
                             const std::string& task_id) {
  RoundLock lock;
  const std::optional<LockFiles> files = lock_files(pool, project_id);
  if (!files) return lock;
  const int fd = open_in(*files, files->base + ".lock");
  if (fd < 0) return lock;
  RoundLockAccess::fd(lock) = fd;
  // Visible before the round file is held, so whoever finds it busy can name this round.
  write_record(*files, {starter, static_cast<long>(::getpid()), task_id}, lock);
  // Held alone, the round file is shared in two steps: no agent's start may take it in between. An
  // agent stopped in its start keeps the guard: then the round only shares, leaving leftovers be.
  const Fd guard(open_in(*files, files->base + ".guard"));
  if (guard.get() < 0 || lock_within_wait(guard.get(), LOCK_EX)) {
    if (lock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
      close_abandoned(pool, *files, project_id, fd, RoundLockAccess::record_path(lock));
    } else if (errno != EWOULDBLOCK) {
      VLOG_WARN(kLog, "[Probe] 探测锁检查失败: {}", std::strerror(errno));
      return RoundLock();
    }
  }
  // Shared with every other round; a holder that keeps it alone too long: the round runs without it.
  if (!share(fd)) return RoundLock();
  return lock;
}

ProjectClaim claim_project_alone(db::DbPool& pool, const std::string& project_id, const RoundHolder& me) {
  ProjectClaim claim;
  const std::optional<LockFiles> files = lock_files(pool, project_id);
  if (!files) return claim;
  // Agents' starts one at a time: the round file is then held alone and shared in two steps, and
  // no other agent's start may take it in between.
  const Fd guard(open_in(*files, files->base + ".guard"));
  if (guard.get() < 0 || lock_retrying(guard.get(), LOCK_EX) != 0) return claim;
  Fd fd(open_in(*files, files->base + ".lock"));
  if (fd.get() < 0) return claim;
  RoundLock lock;
  write_record(*files, me, lock);
  if (lock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      VLOG_WARN(kLog, "[Probe] 探测锁检查失败: {}", std::strerror(errno));
      return claim;
    }
    claim.state = RoundLiveness::Live;
    claim.holders = read_records(*files, RoundLockAccess::record_path(lock), false);
    return claim;
  }
  close_abandoned(pool, *files, project_id, fd.get(), RoundLockAccess::record_path(lock));
  if (!share(fd.get())) return claim;
  RoundLockAccess::fd(lock) = fd.release();
  claim.state = RoundLiveness::Idle;
  claim.lock = std::move(lock);
  return claim;
}

ProjectClaim claim_idle_project(const db::DbPool& pool, const std::string& project_id) {
  ProjectClaim claim;
  const std::optional<LockFiles> files = lock_files(pool, project_id);
  if (!files) return claim;
  Fd fd(open_in(*files, files->base + ".lock"));
  if (fd.get() < 0) return claim;
  if (lock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) claim.state = RoundLiveness::Live;
    return claim;
  }
  RoundLockAccess::fd(claim.lock) = fd.release();
  claim.state = RoundLiveness::Idle;
  return claim;
}

namespace {

std::string holder_phrase(const RoundHolder& holder, std::optional<long> asking_pid) {
  switch (holder.starter) {
    case RoundStarter::Page:
      return "由 Veltora 页面发起";
    case RoundStarter::Automation:
      return "由 Veltora 自动化任务发起";
    case RoundStarter::Variant:
      return "由 Veltora 回答一致性监测发起";
    case RoundStarter::FactCheck:
      return "由 Veltora 事实核查发起";
    case RoundStarter::Agent:
      if (asking_pid && *asking_pid == holder.pid) return fmt::format("由 AI 助手通过 MCP 发起，taskId {}", holder.task_id);
      return fmt::format("由 AI 助手通过 MCP 发起，进程 {}", holder.pid);
    case RoundStarter::Check:
      break;
  }
  return "";
}

}  // namespace

std::string round_busy_text(const std::vector<RoundHolder>& holders, std::optional<long> asking_pid) {
  constexpr const char* kWait = "，请等它结束后再开始";
  constexpr const char* kOwnTools = "——请等待完成，或用 get_probe_status / cancel_probe 处理";
  if (holders.empty()) return fmt::format("该项目已有一轮探测正在进行{}", kWait);
  bool own = false;
  std::string phrases;
  for (const RoundHolder& holder : holders) {
    own = own || (holder.starter == RoundStarter::Agent && asking_pid && *asking_pid == holder.pid);
    if (!phrases.empty()) phrases += "；";
    phrases += holder_phrase(holder, asking_pid);
  }
  if (holders.size() == 1) return fmt::format("该项目已有一轮探测正在进行（{}）{}", phrases, own ? kOwnTools : kWait);
  return fmt::format("该项目已有 {} 轮探测正在进行（{}）{}", holders.size(), phrases,
                     own ? kOwnTools : "，请等它们结束后再开始");
}

}  // namespace veltora::probe
