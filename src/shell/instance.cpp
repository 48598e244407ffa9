/*
 * Keeps one process per data directory with flock on a lock file, and publishes where that process
 * serves in a small JSON file. The descriptor inside InstanceLock is the lock, so the object must
 * live as long as the claim. Readers take no lock, so they treat absent or malformed content as no
 * answer.
 */
#include "shell/instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace veltora {

namespace fs = std::filesystem;

namespace {

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // write() may take only part of the data, so the loop goes on from done; a zero return counts
    // as failure, which keeps it from spinning.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::optional<InstanceLock> InstanceLock::acquire(const fs::path& data_dir, std::string* error) {
  const fs::path path = data_dir / kInstanceLockFile;
  // The open does not truncate: a second start would otherwise erase the holder's pid before
  // finding the lock taken. O_CLOEXEC keeps executed programs from inheriting the descriptor and
  // holding the lock past this process.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = fmt::format("{}: {}", path.string(), std::strerror(errno));
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // An empty text means another process holds the lock; a non-empty one describes a real
    // failure.
    if (error) *error = errno == EWOULDBLOCK ? "" : fmt::format("{}: {}", path.string(), std::strerror(errno));
    ::close(fd);
    return std::nullopt;
  }
  // The holder's pid lets a second start tell a live bridge.json from one a crashed run left behind.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || !write_all(fd, pid)) {
    // The lock itself holds; only the pid hint is missing.
  }
  return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  // The old descriptor moves into other, so its lock is released when other is destroyed, not
  // here.
  std::swap(fd_, other.fd_);
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

void write_bridge_info(const fs::path& data_dir, const BridgeInfo& info) {
  const fs::path path = data_dir / kBridgeFile;
  const fs::path tmp = data_dir / (std::string(kBridgeFile) + ".tmp");
  const std::string body = nlohmann::json{{"port", info.port}, {"token", info.token}, {"pid", info.pid}}.dump() + "\n";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(fmt::format("{}: {}", tmp.string(), std::strerror(errno)));
  // The umask can strip bits from the mode given to open, hence fchmod. Data is synced before the
  // rename, so the final name never points at a half-written file.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, body) && ::fsync(fd) == 0;
  // Saved at once because close and unlink may overwrite errno.
  int saved = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) saved = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error(fmt::format("{}: {}", path.string(), std::strerror(saved)));
  }
}

void remove_bridge_info(const fs::path& data_dir) noexcept { ::unlink((data_dir / kBridgeFile).c_str()); }

std::optional<BridgeInfo> read_bridge_info(const fs::path& data_dir) {
  auto text = read_small_file(data_dir / kBridgeFile);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  // With exceptions off, bad JSON yields a discarded value, which fails is_object() like any other
  // wrong shape.
  if (!j.is_object() || !j.contains("port") || !j["port"].is_number_integer() || !j.contains("token") ||
      !j["token"].is_string() || !j.contains("pid") || !j["pid"].is_number_integer()) {
    return std::nullopt;
  }
  return BridgeInfo{j["port"].get<int>(), j["token"].get<std::string>(), j["pid"].get<long>()};
}

std::optional<long> lock_holder_pid(const fs::path& data_dir) {
  auto text = read_small_file(data_dir / kInstanceLockFile);
  if (!text) return std::nullopt;
  try {
    size_t used = 0;
    // "4242\n" gives 4242, as stol stops at the newline. A file read between the holder's truncate
    // and write is empty and ends in invalid_argument.
    long pid = std::stol(*text, &used);
    return pid > 0 ? std::optional<long>(pid) : std::nullopt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace veltora
