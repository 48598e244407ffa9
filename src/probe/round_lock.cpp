#include "probe/round_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/siphash.h"
#include "database/repos/automation.h"
#include "database/repos/probe_runs.h"

namespace veltora::probe {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLog = "veltora_lib::probe::round_lock";
constexpr size_t kPlainIdMax = 64;
constexpr size_t kHolderMax = 512;
// A check holds the lock for two updates; a holder writes itself right after winning.
constexpr auto kCheckWait = 3s;
constexpr auto kUnwrittenWait = 200ms;
constexpr auto kRetryPause = 2ms;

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
// arbitrary text.
std::string lock_name(const std::string& project_id) {
  bool plain = !project_id.empty() && project_id.size() <= kPlainIdMax;
  for (char c : project_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    plain = plain && ok;
  }
  if (plain) return "round-" + project_id + ".lock";
  return fmt::format("round-h{:016x}.lock", siphash13(0, 0, project_id));
}

// The open lock file, or -1 (logged) when it cannot be made.
int open_lock_file(const db::DbPool& pool, const std::string& project_id) {
  const fs::path& db_path = pool.path();
  if (db_path.empty() || db_path == ":memory:") return -1;
  const fs::path dir = db_path.parent_path() / "locks";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path path = dir / lock_name(project_id);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    VLOG_WARN(kLog, "[Probe] 探测锁文件无法打开 {}: {}", path.string(), std::strerror(errno));
  }
  return fd;
}

int lock_retrying(int fd, int operation) {
  int rc;
  while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return rc;
}

void write_holder(int fd, const RoundHolder& me) {
  const std::string text =
      nlohmann::json{{"by", std::string(starter_word(me.starter))}, {"pid", me.pid}, {"taskId", me.task_id}}.dump();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    VLOG_WARN(kLog, "[Probe] 探测锁持有者写入失败: {}", std::strerror(errno));
  }
}

// The holder written in the file; none while it is not written yet (or half written), or when it
// names a process that has gone (a holder that died before the next one wrote itself).
std::optional<RoundHolder> read_holder(int fd) {
  char buffer[kHolderMax];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  const nlohmann::json parsed = nlohmann::json::parse(std::string(buffer, static_cast<size_t>(n)), nullptr, false);
  const nlohmann::json* by = json_member(parsed, "by");
  const nlohmann::json* pid = json_member(parsed, "pid");
  const nlohmann::json* task = json_member(parsed, "taskId");
  if (!by || !by->is_string() || !pid || !pid->is_number_integer()) return std::nullopt;
  const std::optional<RoundStarter> starter = starter_of(by->get<std::string>());
  if (!starter) return std::nullopt;
  RoundHolder holder{*starter, pid->get<long>(), task && task->is_string() ? task->get<std::string>() : ""};
  if (holder.pid <= 0 || (::kill(static_cast<pid_t>(holder.pid), 0) != 0 && errno == ESRCH)) return std::nullopt;
  return holder;
}

}  // namespace

RoundLock::~RoundLock() { release(); }

void RoundLock::release() {
  if (fd_ < 0) return;
  // Emptied while still held, so the next holder's reader never meets this one's name.
  if (::ftruncate(fd_, 0) != 0) VLOG_WARN(kLog, "[Probe] 探测锁持有者清除失败: {}", std::strerror(errno));
  ::close(fd_);
  fd_ = -1;
}

RoundLock::RoundLock(RoundLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RoundLock& RoundLock::operator=(RoundLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProjectClaim claim_project(const db::DbPool& pool, const std::string& project_id, const RoundHolder& me) {
  int fd = open_lock_file(pool, project_id);
  if (fd < 0) return {};
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    if (lock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
      write_holder(fd, me);
      return {RoundLiveness::Idle, RoundLock(fd), std::nullopt};
    }
    const int error = errno;
    if (error != EWOULDBLOCK) {
      ::close(fd);
      VLOG_WARN(kLog, "[Probe] 探测锁检查失败: {}", std::strerror(error));
      return {};
    }
    // A check needs no name; a starter waits out another check, and gives a holder a moment to
    // write itself.
    std::optional<RoundHolder> holder = me.starter == RoundStarter::Check ? std::nullopt : read_holder(fd);
    const auto waited = std::chrono::steady_clock::now() - started;
    const bool wait_more = me.starter != RoundStarter::Check &&
                           (holder ? holder->starter == RoundStarter::Check && waited < kCheckWait
                                   : waited < kUnwrittenWait);
    if (!wait_more) {
      ::close(fd);
      if (holder && holder->starter == RoundStarter::Check) holder.reset();
      return {RoundLiveness::Live, {}, std::move(holder)};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

ProjectClaim claim_idle_project(const db::DbPool& pool, const std::string& project_id) {
  return claim_project(pool, project_id, {RoundStarter::Check, static_cast<long>(::getpid()), ""});
}

std::string round_busy_text(const std::optional<RoundHolder>& holder, std::optional<long> asking_pid) {
  constexpr const char* kBusy = "该项目已有一轮探测正在进行";
  constexpr const char* kWait = "，请等它结束后再开始";
  if (!holder) return fmt::format("{}{}", kBusy, kWait);
  switch (holder->starter) {
    case RoundStarter::Page:
      return fmt::format("{}（由 Veltora 页面发起）{}", kBusy, kWait);
    case RoundStarter::Automation:
      return fmt::format("{}（由 Veltora 自动化任务发起）{}", kBusy, kWait);
    case RoundStarter::Variant:
      return fmt::format("{}（由 Veltora 回答一致性监测发起）{}", kBusy, kWait);
    case RoundStarter::FactCheck:
      return fmt::format("{}（由 Veltora 事实核查发起）{}", kBusy, kWait);
    case RoundStarter::Agent:
      if (asking_pid && *asking_pid == holder->pid) {
        return fmt::format("{}（由 AI 助手通过 MCP 发起，taskId {}）——请等待完成，或用 get_probe_status / cancel_probe 处理",
                           kBusy, holder->task_id);
      }
      return fmt::format("{}（由 AI 助手通过 MCP 发起，进程 {}）{}", kBusy, holder->pid, kWait);
    case RoundStarter::Check:
      break;
  }
  return fmt::format("{}{}", kBusy, kWait);
}

void close_abandoned_project_runs(db::DbPool& pool, const std::string& project_id, int64_t now) {
  try {
    db::close_abandoned_runs(pool, project_id, now);
    db::close_abandoned_mcp_probe_runs(pool, project_id, fmt::format("MCP 对话发起：{}", kAbandonedAgentNote), now);
  } catch (const std::exception& e) {
    VLOG_WARN(kLog, "[Probe] 中断探测标记失败: {}", e.what());
  }
}

RoundLock claim_project_round(db::DbPool& pool, const std::string& project_id, RoundStarter starter,
                              const std::string& task_id) {
  ProjectClaim claim = claim_project(pool, project_id, {starter, static_cast<long>(::getpid()), task_id});
  switch (claim.state) {
    case RoundLiveness::Live:
      throw RoundBusy(round_busy_text(claim.holder));
    case RoundLiveness::Idle:
      close_abandoned_project_runs(pool, project_id, unix_now());
      break;
    case RoundLiveness::Unknown:
      break;
  }
  return std::move(claim.lock);
}

}  // namespace veltora::probe
