#include "probe/round_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/siphash.h"

namespace veltora::probe {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = "veltora_lib::probe::round_lock";
constexpr size_t kPlainIdMax = 64;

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

}  // namespace

RoundLock::~RoundLock() {
  if (fd_ >= 0) ::close(fd_);
}

RoundLock::RoundLock(RoundLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RoundLock& RoundLock::operator=(RoundLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void RoundLock::share() {
  if (fd_ >= 0 && lock_retrying(fd_, LOCK_SH) != 0) {
    VLOG_WARN(kLog, "[Probe] 探测锁转换失败: {}", std::strerror(errno));
  }
}

RoundLock hold_round_lock(const db::DbPool& pool, const std::string& project_id) {
  int fd = open_lock_file(pool, project_id);
  if (fd < 0) return {};
  if (lock_retrying(fd, LOCK_SH) != 0) {
    VLOG_WARN(kLog, "[Probe] 探测锁加锁失败: {}", std::strerror(errno));
    ::close(fd);
    return {};
  }
  return RoundLock(fd);
}

ProjectClaim claim_idle_project(const db::DbPool& pool, const std::string& project_id) {
  int fd = open_lock_file(pool, project_id);
  if (fd < 0) return {};
  if (lock_retrying(fd, LOCK_EX | LOCK_NB) == 0) return {RoundLiveness::Idle, RoundLock(fd)};
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return {RoundLiveness::Live, {}};
  VLOG_WARN(kLog, "[Probe] 探测锁检查失败: {}", std::strerror(error));
  return {};
}

}  // namespace veltora::probe
