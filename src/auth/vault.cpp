/*
 * Gets the master key from the credential store or the key file and keeps it in a process-wide
 * cache behind a mutex. The two cached entry points build a VaultSetup and pass it down;
 * read_store and read_key_file turn what they find into states, and the load functions decide from
 * the pair, with a key in the store winning over one in the file. Of the load functions, only
 * load_or_create takes the cross-process lock, writes keys, or moves and removes the key file. The
 * creation and data directory switches must be set before the first load they are to affect.
 */
#include "auth/vault.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/base64.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/log.h"
#include "core/unicode.h"

namespace veltora::auth {
namespace {

constexpr const char* kTarget = "veltora_lib::auth::crypto";
namespace fs = std::filesystem;

std::string errno_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

// ---- the store entry ----

enum class StoreState { key, not_found, unavailable, malformed };

// `key` counts only in state `key`, and `error` is filled only for `unavailable`.
struct StoreKey {
  StoreState state = StoreState::not_found;
  MasterKey key{};
  std::string error;
};

// Keeps the failures apart because load_or_create may make a new key only on not_found. Text that
// is not Base64 and text of the wrong decoded length both end as malformed.
StoreKey read_store(CredentialStore& store, const std::string& service) {
  EntryRead read = store.read_entry_text(service, kMasterKeyAccount);
  if (read.status == EntryStatus::not_found) return {StoreState::not_found, {}, {}};
  if (read.status == EntryStatus::unavailable) return {StoreState::unavailable, {}, read.error};
  try {
    std::vector<uint8_t> bytes = base64_decode(read.text);
    if (bytes.size() == kMasterKeyBytes) {
      StoreKey found{StoreState::key, {}, {}};
      std::copy(bytes.begin(), bytes.end(), found.key.begin());
      return found;
    }
  } catch (const Base64Error&) {
  }
  return {StoreState::malformed, {}, {}};
}

// ---- the key file ----

enum class FileState { absent, key, not_a_key, unreadable };

struct KeyFile {
  FileState state = FileState::absent;
  MasterKey key{};
  std::string error;
};

KeyFile read_key_file(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {FileState::absent, {}, {}};
    return {FileState::unreadable, {}, errno_text(errno)};
  }
  // A key readable by others is fixed before it is used, and said so.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    if (fchmod(fd, 0600) == 0) {
      VLOG_WARN(kTarget, "[Crypto] 钥匙文件 {} 的权限过宽（{:o}），已改为 0600", path.string(), st.st_mode & 0777);
    } else {
      VLOG_WARN(kTarget, "[Crypto] 钥匙文件 {} 的权限过宽（{:o}），无法改为 0600：{}", path.string(), st.st_mode & 0777,
                errno_text(errno));
    }
  }
  // One byte more than a key, so that a longer file shows: a file of 40 bytes gives got = 33,
  // which differs from 32 and makes it not_a_key, as a short file does.
  uint8_t buf[kMasterKeyBytes + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return {FileState::unreadable, {}, errno_text(err)};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != kMasterKeyBytes) return {FileState::not_a_key, {}, {}};
  KeyFile file{FileState::key, {}, {}};
  std::copy(buf, buf + kMasterKeyBytes, file.key.begin());
  return file;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the key as a new file that appears whole or not at all; never replaces an existing one.
std::optional<std::string> create_key_file(const fs::path& path, const MasterKey& key) {
  fs::path tmp = path;
  tmp += ".new-" + std::to_string(getpid());
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text(errno);
  // The umask may have narrowed the mode given to open, so it is set again. The data is synced
  // before the link below, so the final name does not lead to a half-written key.
  bool ok = fchmod(fd, 0600) == 0 && write_all(fd, key.data(), key.size()) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) ok = false, err = errno;
  // link fails with EEXIST when the name is taken, where rename would replace the file.
  if (ok && link(tmp.c_str(), path.c_str()) != 0) ok = false, err = errno;
  unlink(tmp.c_str());
  if (!ok) return errno_text(err);
  if (int dir = open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return std::nullopt;
}

// Moves a key file out of the way under a new name instead of deleting what may be a key.
std::optional<fs::path> keep_aside(const fs::path& path) {
  // Tries ".kept-<time>", then the same with "-1" up to "-99". The new name is linked before the
  // old one is removed, so the file never lacks a name. A taken name leads to the next number;
  // another error gives up and leaves the file where it was.
  const std::string stamp = std::to_string(unix_now());
  for (int i = 0; i < 100; ++i) {
    fs::path aside = path;
    aside += ".kept-" + stamp + (i == 0 ? "" : "-" + std::to_string(i));
    if (link(path.c_str(), aside.c_str()) == 0) {
      unlink(path.c_str());
      return aside;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Serialises first use across processes: whoever holds it sees the store and the file as the
// previous holder left them.
class KeyLock {
 public:
  // Waits until the lock is free. The lock sits on a file of its own, since the key file is
  // created, renamed and removed while the lock is held. With no path, or when the lock file
  // cannot be opened, the load goes on without it.
  explicit KeyLock(const std::optional<fs::path>& key_file) {
    if (!key_file) return;
    fs::path lock_path = *key_file;
    lock_path += ".lock";
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~KeyLock() {
    if (fd_ >= 0) close(fd_);
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

 private:
  int fd_ = -1;
};

// ---- the load ----

[[noreturn]] void fail(const std::string& message) {
  VLOG_WARN(kTarget, "[Crypto] {}", message);
  throw VaultError(message);
}

std::string store_problem(const StoreKey& s) {
  if (s.state == StoreState::unavailable) return "OS 凭据保险箱暂不可用（" + s.error + "）";
  return "OS 凭据保险箱中的主钥匙条目无法解析（不是 32 字节钥匙的 Base64 文本），已保留原条目";
}

// With a valid entry, a leftover key file holding the same key is removed; one holding another
// key may be the only copy of that key, so it is kept under another name.
void tidy_key_file(const VaultSetup& setup, const MasterKey& key) {
  if (!setup.key_file) return;
  KeyFile file = read_key_file(*setup.key_file);
  if (file.state == FileState::not_a_key || (file.state == FileState::key && file.key == key)) {
    unlink(setup.key_file->c_str());
  } else if (file.state == FileState::key) {
    std::optional<fs::path> aside = keep_aside(*setup.key_file);
    VLOG_WARN(kTarget, "[Crypto] 钥匙文件 {} 中的钥匙与 OS 凭据保险箱中的主钥匙不同，{}", setup.key_file->string(),
              aside ? "已改名保留为 " + aside->string() : std::string("改名失败，原样保留"));
  }
}

// Moves a key from the file to the store; key_file must be set, which holds because the key was
// read from it. The file is deleted only after the entry has been read back and found equal.
// Failures are only logged, since load_or_create hands out the file's key either way.
void migrate_to_store(const VaultSetup& setup, const MasterKey& key) {
  if (auto error = write_master_key_to_store(setup.store, setup.service, key)) {
    VLOG_WARN(kTarget, "[Crypto] 主钥匙写入 OS 凭据保险箱失败（{}），暂沿用旧文件保管", *error);
    return;
  }
  StoreKey back = read_store(setup.store, setup.service);
  if (back.state != StoreState::key || back.key != key) {
    VLOG_WARN(kTarget, "[Crypto] 保险箱回读校验不一致，暂沿用旧文件保管主钥匙");
    return;
  }
  // A copy that stays behind is removed by tidy_key_file in a later load_or_create, once the store
  // answers with the same key.
  if (unlink(setup.key_file->c_str()) != 0 && errno != ENOENT) {
    VLOG_WARN(kTarget, "[Crypto] 旧明文钥匙文件删除失败（{}），下轮再清", errno_text(errno));
  }
  VLOG_INFO(kTarget, "[Crypto] 主钥匙已迁移至 OS 凭据保险箱（{}）", setup.service);
}

MasterKey create_key(const VaultSetup& setup, const KeyFile& file) {
  MasterKey fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) fail("系统随机源不可用，无法生成主钥匙");
  // A nullopt from the write means success. The value read back is returned, not `fresh`, so this
  // process uses what later ones will load. If no key comes back, the key file takes over.
  if (!write_master_key_to_store(setup.store, setup.service, fresh)) {
    StoreKey back = read_store(setup.store, setup.service);
    if (back.state == StoreState::key) return back.key;
  }
  VLOG_WARN(kTarget, "[Crypto] OS 凭据保险箱不可用，回退为数据目录文件保管主钥匙");
  if (!setup.key_file) fail("主钥匙无法保存：OS 凭据保险箱不可用，且没有可用的数据目录");
  // create_key_file refuses a taken name, so a file of the wrong length has to move away first. If
  // the move fails, the name stays taken and the load ends in VaultError.
  if (file.state == FileState::not_a_key) keep_aside(*setup.key_file);
  if (auto error = create_key_file(*setup.key_file, fresh)) {
    VLOG_WARN(kTarget, "[Crypto] 旧文件方案写钥匙失败（{}）——本环境密钥将无法跨进程留存", *error);
    // The answer names no path of the key store; the log line above and this one keep it.
    VLOG_WARN(kTarget, "[Crypto] 钥匙文件 {} 写入失败：{}", setup.key_file->string(), *error);
    throw VaultError("主钥匙无法保存：OS 凭据保险箱不可用，钥匙文件写入失败（" + *error + "）");
  }
  return fresh;
}

KeyFile read_setup_file(const VaultSetup& setup) {
  if (!setup.key_file) return {};
  KeyFile file = read_key_file(*setup.key_file);
  if (file.state == FileState::unreadable) {
    VLOG_WARN(kTarget, "[Crypto] 钥匙文件 {} 无法读取：{}", setup.key_file->string(), file.error);
    fail("钥匙文件无法读取（" + file.error + "）");
  }
  return file;
}

// A key in the store is used as it is. On not_found, a key in the file is migrated, and without
// one a new key is made. An unavailable or malformed entry leaves only the file's key; without
// that the load throws.
MasterKey load_or_create(const VaultSetup& setup) {
  // Taken before the store is read: two processes starting together could otherwise both see
  // not_found and each make a key, and secrets saved under the losing one could not be decrypted.
  KeyLock lock(setup.key_file);
  StoreKey stored = read_store(setup.store, setup.service);
  if (stored.state == StoreState::key) {
    tidy_key_file(setup, stored.key);
    return stored.key;
  }
  KeyFile file = read_setup_file(setup);
  if (stored.state == StoreState::not_found) {
    if (file.state != FileState::key) return create_key(setup, file);
    migrate_to_store(setup, file.key);
    return file.key;
  }
  // The store holds or may hold a key it cannot give now: never replace it with a new one.
  if (file.state != FileState::key) fail(store_problem(stored) + "，无法取得主钥匙");
  VLOG_WARN(kTarget, "[Crypto] {}，沿用数据目录文件中的主钥匙", store_problem(stored));
  return file.key;
}

// Takes no lock and never creates or migrates a key. The file is tried before the store's state is
// judged, so a key there is returned even when the store is unavailable or its entry malformed.
std::optional<MasterKey> find_existing(const VaultSetup& setup) {
  StoreKey stored = read_store(setup.store, setup.service);
  if (stored.state == StoreState::key) return stored.key;
  KeyFile file = read_setup_file(setup);
  if (file.state == FileState::key) return file.key;
  if (stored.state == StoreState::not_found) return std::nullopt;
  fail(store_problem(stored) + "，无法取得主钥匙");
}

MasterKey load_existing(const VaultSetup& setup) {
  if (std::optional<MasterKey> key = find_existing(setup)) return *key;
  fail("尚未创建主钥匙：请先在 Veltora 桌面程序中保存一个平台的 key");
}

std::atomic<bool> g_creation_allowed{false};
std::atomic<bool> g_console_data_dir{false};
std::mutex g_cache_mutex;
// Guarded by g_cache_mutex. It is filled only by a load that got a key, so a failure or a miss is
// tried again on the next call.
std::optional<MasterKey> g_cached_key;

}  // namespace

std::string credential_service_name() {
  const char* value = std::getenv("VLTR_KEYRING_SERVICE");
  if (value && is_valid_utf8(value)) return value;
  return "com.veltora.desktop";
}

std::optional<fs::path> legacy_key_file_path(const std::optional<fs::path>& data_dir) {
  const char* value = std::getenv("VLTR_LEGACY_KEY_FILE");
  if (value && *value && is_valid_utf8(value)) return fs::path(value);
  if (!data_dir) return std::nullopt;
  return *data_dir / ".crypto_key";
}

std::optional<fs::path> legacy_key_file_path() {
  // Only consulted without an override, so the data directory is not touched needlessly.
  const char* value = std::getenv("VLTR_LEGACY_KEY_FILE");
  if (value && *value && is_valid_utf8(value)) return fs::path(value);
  if (g_console_data_dir) return legacy_key_file_path(find_console_data_dir());
  return legacy_key_file_path(resolve_data_dir().to_optional());
}

std::optional<MasterKey> read_master_key_from_store(CredentialStore& store, const std::string& service) {
  StoreKey stored = read_store(store, service);
  if (stored.state != StoreState::key) return std::nullopt;
  return stored.key;
}

std::optional<std::string> write_master_key_to_store(CredentialStore& store, const std::string& service,
                                                     const MasterKey& key) {
  return store.write_entry_text(service, kMasterKeyAccount, base64_encode(key));
}

MasterKey load_master_key_from(const VaultSetup& setup, KeyAccess access) {
  return access == KeyAccess::create_if_missing ? load_or_create(setup) : load_existing(setup);
}

// Takes effect at the next load that misses the cache; a key already cached is still handed out
// after creation is turned off.
void set_master_key_creation(bool allowed) { g_creation_allowed = allowed; }

void use_console_data_dir_for_key_file() { g_console_data_dir = true; }

std::optional<MasterKey> find_master_key_from(const VaultSetup& setup) { return find_existing(setup); }

MasterKey master_key_for_saving() {
  // Held through the whole load, so threads asking at once cause a single load and the later ones
  // get its key.
  std::lock_guard lock(g_cache_mutex);
  if (g_cached_key) return *g_cached_key;
  std::unique_ptr<CredentialStore> store = make_system_credential_store();
  VaultSetup setup{*store, credential_service_name(), legacy_key_file_path()};
  g_cached_key = load_master_key_from(setup, g_creation_allowed ? KeyAccess::create_if_missing : KeyAccess::load_only);
  return *g_cached_key;
}

std::optional<MasterKey> existing_master_key() {
  std::lock_guard lock(g_cache_mutex);
  if (g_cached_key) return g_cached_key;
  // A miss is not remembered: another process (or a save here) may make the key later.
  std::unique_ptr<CredentialStore> store = make_system_credential_store();
  VaultSetup setup{*store, credential_service_name(), legacy_key_file_path()};
  // Fills the cache that master_key_for_saving reads too, so a key found here serves later saves
  // without another load.
  g_cached_key = find_existing(setup);
  return g_cached_key;
}

#ifdef VELTORA_TEST_HOOKS
void forget_cached_master_key() {
  std::lock_guard lock(g_cache_mutex);
  g_cached_key.reset();
}
#endif

}  // namespace veltora::auth
