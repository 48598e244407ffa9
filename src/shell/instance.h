#pragma once
// One running `veltora` per data directory: a lock on <data dir>/veltora.lock, held for the life of the
// process, and <data dir>/bridge.json (mode 0600) telling other programs where the running one serves.
// Two processes on one database would mark each other's runs failed and double the scheduled spend.

#include <filesystem>
#include <optional>
#include <string>

namespace veltora {

inline constexpr const char* kInstanceLockFile = "veltora.lock";
inline constexpr const char* kBridgeFile = "bridge.json";

struct BridgeInfo {
  int port = 0;
  std::string token;
  long pid = 0;
};

class InstanceLock {
 public:
  // Takes the lock without waiting. Nullopt when another process holds it (or the file cannot be
  // opened, which `error` then describes).
  static std::optional<InstanceLock> acquire(const std::filesystem::path& data_dir, std::string* error = nullptr);
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Written atomically, mode 0600.
void write_bridge_info(const std::filesystem::path& data_dir, const BridgeInfo& info);
void remove_bridge_info(const std::filesystem::path& data_dir) noexcept;
std::optional<BridgeInfo> read_bridge_info(const std::filesystem::path& data_dir);
// The pid the lock holder wrote into the lock file; nullopt when unreadable.
std::optional<long> lock_holder_pid(const std::filesystem::path& data_dir);

}  // namespace veltora
