/*
 * Checks where the master key is read from, created and kept, given a credential store and an
 * older key file. A table runs load_master_key_from over combinations of store entry, store faults
 * and file contents, then compares the returned key, the store, the file and the output with the
 * row. FakeStore supplies the faults in memory; SharedFileStore lets forked processes race for the
 * first key. Other tests follow one key over several loads and check how environment variables
 * select the service name and the file path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "auth/vault.h"
#include "core/base64.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace veltora::auth;
using veltora::testing::read_file;
using veltora::testing::ScopedEnv;
using veltora::testing::TempDir;
using veltora::testing::write_file;

// An in-memory credential store with switchable faults.
struct FakeStore : CredentialStore {
  // With never_find, writes still land in entry but reads deny it, which is how a failed read-back
  // is produced; unavailable hides an entry that may well exist.
  enum class Reads { normal, unavailable, never_find };
  std::optional<std::string> entry;
  Reads reads = Reads::normal;
  bool writes_fail = false;
  // Counts attempts, refused ones included, so zero means that no write was even tried.
  int writes = 0;
  std::string last_service;

  EntryRead read_entry_text(const std::string& service, const std::string& account) override {
    last_service = service;
    // Spelled out rather than taken from kMasterKeyAccount: a changed constant would no longer
    // find stored entries, and fails here.
    EXPECT_EQ(account, "crypto-master-v1");
    if (reads == Reads::unavailable) return {EntryStatus::unavailable, {}, "collection is locked"};
    if (reads == Reads::never_find || !entry) return {EntryStatus::not_found, {}, {}};
    return {EntryStatus::found, *entry, {}};
  }
  std::optional<std::string> write_entry_text(const std::string& service, const std::string& account,
                                              const std::string& text) override {
    ++writes;
    EXPECT_EQ(account, "crypto-master-v1");
    last_service = service;
    if (writes_fail) return std::string("store refused");
    entry = text;
    return std::nullopt;
  }
};

MasterKey key_of(uint8_t seed) {
  MasterKey key{};
  key.fill(seed);
  return key;
}
std::string raw(const MasterKey& key) { return std::string(key.begin(), key.end()); }
std::string b64(const MasterKey& key) { return veltora::base64_encode(key); }

const MasterKey kStoreKey = key_of(0x11);
const MasterKey kFileKey = key_of(0x22);

// The garbage entry is not base64, while the short one is valid base64 of only 31 bytes.
enum class Entry { none, store_key, garbage, short_key };
// A directory at the key path exists but cannot be read as a key; no_path means the setup has no
// key file at all.
enum class File { none, store_key, file_key, short31, directory, no_path };
enum class Result { store_key, file_key, fresh, error };
enum class EntryAfter { unchanged, result };
// With aside, the old file has been renamed and the key path is empty; aside_and_result adds a new
// file there with the returned key.
enum class FileAfter { absent, unchanged, result, aside, aside_and_result };

struct Case {
  const char* name;
  Entry entry;
  FakeStore::Reads reads;
  bool writes_fail;
  File file;
  KeyAccess access;
  Result result;
  EntryAfter entry_after;
  FileAfter file_after;
  // False demands zero write attempts; true only permits them.
  bool writes_allowed;
  const char* log;  // expected in the output; "" = no output at all
};

constexpr auto R = FakeStore::Reads::normal;
constexpr auto U = FakeStore::Reads::unavailable;
constexpr auto N = FakeStore::Reads::never_find;
constexpr auto C = KeyAccess::create_if_missing;
constexpr auto L = KeyAccess::load_only;

// The rows rank the sources: a valid entry wins over the file, then a full-length file serves, and
// a new key is made only when the store reports no entry. An unavailable or malformed entry
// without a file is an error, since a new key could not decrypt what the old one encrypted. A
// migrating file goes only after the read-back: where that finds nothing, the entry was written,
// yet the file stays. A 31-byte file never counts as a key; beside a valid entry it is removed,
// and renamed when a new key needs its place.
const Case kCases[] = {
    {"entry, no file", Entry::store_key, R, false, File::none, C, Result::store_key, EntryAfter::unchanged,
     FileAfter::absent, false, ""},
    {"entry, file with the same key", Entry::store_key, R, false, File::store_key, C, Result::store_key,
     EntryAfter::unchanged, FileAfter::absent, false, ""},
    {"entry, file with another key", Entry::store_key, R, false, File::file_key, C, Result::store_key,
     EntryAfter::unchanged, FileAfter::aside, false, "中的钥匙与 OS 凭据保险箱中的主钥匙不同，已改名保留为"},
    {"entry, 31-byte file", Entry::store_key, R, false, File::short31, C, Result::store_key, EntryAfter::unchanged,
     FileAfter::absent, false, ""},
    {"no entry, no file", Entry::none, R, false, File::none, C, Result::fresh, EntryAfter::result, FileAfter::absent,
     true, ""},
    {"no entry, no key file path", Entry::none, R, false, File::no_path, C, Result::fresh, EntryAfter::result,
     FileAfter::absent, true, ""},
    {"no entry, key file migrates", Entry::none, R, false, File::file_key, C, Result::file_key, EntryAfter::result,
     FileAfter::absent, true, "INFO veltora_lib::auth::crypto: [Crypto] 主钥匙已迁移至 OS 凭据保险箱（svc）"},
    {"no entry, key file, write fails", Entry::none, R, true, File::file_key, C, Result::file_key,
     EntryAfter::unchanged, FileAfter::unchanged, true,
     "WARN veltora_lib::auth::crypto: [Crypto] 主钥匙写入 OS 凭据保险箱失败（store refused），暂沿用旧文件保管"},
    {"no entry, key file, read-back finds nothing", Entry::none, N, false, File::file_key, C, Result::file_key,
     EntryAfter::result, FileAfter::unchanged, true, "[Crypto] 保险箱回读校验不一致，暂沿用旧文件保管主钥匙"},
    {"no entry, no file, write fails", Entry::none, R, true, File::none, C, Result::fresh, EntryAfter::unchanged,
     FileAfter::result, true, "[Crypto] OS 凭据保险箱不可用，回退为数据目录文件保管主钥匙"},
    {"no entry, no file, read-back finds nothing", Entry::none, N, false, File::none, C, Result::fresh,
     EntryAfter::result, FileAfter::result, true, "[Crypto] OS 凭据保险箱不可用，回退为数据目录文件保管主钥匙"},
    {"no entry, 31-byte file", Entry::none, R, false, File::short31, C, Result::fresh, EntryAfter::result,
     FileAfter::unchanged, true, ""},
    {"no entry, 31-byte file, write fails", Entry::none, R, true, File::short31, C, Result::fresh,
     EntryAfter::unchanged, FileAfter::aside_and_result, true, "回退为数据目录文件保管主钥匙"},
    {"no entry, no path, write fails", Entry::none, R, true, File::no_path, C, Result::error, EntryAfter::unchanged,
     FileAfter::absent, true, "主钥匙无法保存"},
    {"no entry, key file unreadable", Entry::none, R, true, File::directory, C, Result::error, EntryAfter::unchanged,
     FileAfter::unchanged, false, "无法读取"},
    {"store unavailable, key file", Entry::store_key, U, false, File::file_key, C, Result::file_key,
     EntryAfter::unchanged, FileAfter::unchanged, false,
     "OS 凭据保险箱暂不可用（collection is locked），沿用数据目录文件中的主钥匙"},
    {"store unavailable, no file", Entry::store_key, U, false, File::none, C, Result::error, EntryAfter::unchanged,
     FileAfter::absent, false, "OS 凭据保险箱暂不可用（collection is locked），无法取得主钥匙"},
    {"malformed entry, no file", Entry::garbage, R, false, File::none, C, Result::error, EntryAfter::unchanged,
     FileAfter::absent, false, "主钥匙条目无法解析"},
    {"31-byte entry, no file", Entry::short_key, R, false, File::none, C, Result::error, EntryAfter::unchanged,
     FileAfter::absent, false, "主钥匙条目无法解析"},
    {"malformed entry, key file", Entry::garbage, R, false, File::file_key, C, Result::file_key,
     EntryAfter::unchanged, FileAfter::unchanged, false, "沿用数据目录文件中的主钥匙"},
    {"load only: entry, another key file", Entry::store_key, R, false, File::file_key, L, Result::store_key,
     EntryAfter::unchanged, FileAfter::unchanged, false, ""},
    {"load only: key file", Entry::none, R, false, File::file_key, L, Result::file_key, EntryAfter::unchanged,
     FileAfter::unchanged, false, ""},
    {"load only: nothing", Entry::none, R, false, File::none, L, Result::error, EntryAfter::unchanged,
     FileAfter::absent, false, "尚未创建主钥匙"},
    {"load only: store unavailable", Entry::store_key, U, false, File::none, L, Result::error, EntryAfter::unchanged,
     FileAfter::absent, false, "暂不可用"},
};

// Finds old key files that were renamed out of the way. Only the prefix is matched, so the rest of
// the name is free, and other files in the directory do not count.
std::set<fs::path> kept_files(const fs::path& dir) {
  std::set<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".crypto_key.kept-")) out.insert(e.path());
  }
  return out;
}

TEST(Vault, StateTable) {
  // Each row gets its own directory and store, so rows cannot affect each other. A failed ASSERT
  // leaves the function and with it the remaining rows; a failed EXPECT goes on.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path key_path = dir.path() / ".crypto_key";
    FakeStore store;
    store.reads = c.reads;
    store.writes_fail = c.writes_fail;
    if (c.entry == Entry::store_key) store.entry = b64(kStoreKey);
    if (c.entry == Entry::garbage) store.entry = "not a key!";
    if (c.entry == Entry::short_key) store.entry = veltora::base64_encode(std::vector<uint8_t>(31, 7));
    const std::optional<std::string> entry_before = store.entry;
    // Stays empty for none, directory and no_path, which is what decides below whether a file is
    // written.
    std::string file_before;
    switch (c.file) {
      case File::store_key: file_before = raw(kStoreKey); break;
      case File::file_key: file_before = raw(kFileKey); break;
      case File::short31: file_before = std::string(31, 'k'); break;
      default: break;
    }
    if (!file_before.empty()) {
      write_file(key_path, file_before);
      fs::permissions(key_path, fs::perms::owner_read | fs::perms::owner_write);  // as the program writes it
    }
    if (c.file == File::directory) fs::create_directory(key_path);

    VaultSetup setup{store, "svc", c.file == File::no_path ? std::nullopt : std::optional(key_path)};
    // Remains empty if the load throws, which is what Result::error checks.
    std::optional<MasterKey> got;
    ::testing::internal::CaptureStderr();
    try {
      got = load_master_key_from(setup, c.access);
    } catch (const VaultError& e) {
      // Printed while stderr is captured, so the log column covers the texts of exceptions as well
      // as logged lines.
      std::fprintf(stderr, "error: %s\n", e.what());
    }
    const std::string out = ::testing::internal::GetCapturedStderr();

    switch (c.result) {
      case Result::store_key: EXPECT_EQ(got, kStoreKey); break;
      case Result::file_key: EXPECT_EQ(got, kFileKey); break;
      // A new key has no fixed value to compare with, so it only has to differ from the two known
      // ones.
      case Result::fresh:
        ASSERT_TRUE(got);
        EXPECT_NE(*got, kStoreKey);
        EXPECT_NE(*got, kFileKey);
        break;
      case Result::error: EXPECT_FALSE(got); break;
    }
    if (c.entry_after == EntryAfter::unchanged) {
      EXPECT_EQ(store.entry, entry_before);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(store.entry, b64(*got));
      // 32 bytes make 11 groups of three, the last one padded, and so 44 characters.
      EXPECT_EQ(store.entry->size(), 44u);
    }
    if (!c.writes_allowed) {
      EXPECT_EQ(store.writes, 0);
    }

    const auto kept = kept_files(dir.path());
    switch (c.file_after) {
      case FileAfter::absent: EXPECT_FALSE(fs::exists(key_path)); break;
      case FileAfter::unchanged:
        if (c.file == File::directory) {
          EXPECT_TRUE(fs::is_directory(key_path));
        } else {
          EXPECT_EQ(read_file(key_path), file_before);
        }
        break;
      case FileAfter::aside:
        EXPECT_FALSE(fs::exists(key_path));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(*kept.begin()), file_before);
        break;
      case FileAfter::result:
      case FileAfter::aside_and_result: {
        ASSERT_TRUE(got);
        EXPECT_EQ(read_file(key_path), raw(*got));
        struct stat st {};
        ASSERT_EQ(stat(key_path.c_str(), &st), 0);
        // The mask drops the file type bits; 0600 lets only the owner read and write the key.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (c.file_after == FileAfter::aside_and_result) {
          ASSERT_EQ(kept.size(), 1u);
          EXPECT_EQ(read_file(*kept.begin()), file_before);
        }
        break;
      }
    }
    if (c.file_after != FileAfter::aside && c.file_after != FileAfter::aside_and_result) {
      EXPECT_TRUE(kept.empty());
    }
    // An empty log column demands silence, so a stray warning fails the row.
    if (*c.log == '\0') {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    }
    // The raw key never reaches the output.
    if (got) {
      EXPECT_EQ(out.find(b64(*got)), std::string::npos);
    }
  }
}

// What one run persists, the next run (a new process) finds: across a store that fails at first
// and works later, every load yields the same key and the file ends up migrated.
TEST(Vault, KeySurvivesAcrossRunsAndMigratesOnceTheStoreWorks) {
  TempDir dir;
  const fs::path key_path = dir.path() / ".crypto_key";
  FakeStore store;
  store.writes_fail = true;
  VaultSetup setup{store, "svc", key_path};
  ::testing::internal::CaptureStderr();
  const MasterKey first = load_master_key_from(setup, KeyAccess::create_if_missing);
  // The first load could only keep its new key in the file; this one finds the file, tries the
  // store again, is refused and returns the same key.
  EXPECT_EQ(load_master_key_from(setup, KeyAccess::create_if_missing), first);
  EXPECT_EQ(load_master_key_from(setup, KeyAccess::load_only), first);
  EXPECT_TRUE(fs::exists(key_path));
  // The setup refers to this same store object, so the next load sees it working and moves the
  // key.
  store.writes_fail = false;
  EXPECT_EQ(load_master_key_from(setup, KeyAccess::create_if_missing), first);
  EXPECT_FALSE(fs::exists(key_path));
  EXPECT_EQ(store.entry, b64(first));
  EXPECT_EQ(load_master_key_from(setup, KeyAccess::load_only), first);
  ::testing::internal::GetCapturedStderr();
}

TEST(Vault, ServiceNameAndKeyFilePathFollowTheEnvironment) {
  {
    ScopedEnv unset("VLTR_KEYRING_SERVICE", std::nullopt);
    EXPECT_EQ(credential_service_name(), "com.veltora.desktop");
  }
  // An empty name is taken as it is, whereas bytes that are not valid UTF-8 fall back to the
  // default.
  const std::pair<std::string, std::string> services[] = {{"", ""}, {"custom.svc", "custom.svc"},
                                                          {"\xff\xfe", "com.veltora.desktop"}};
  for (const auto& [value, expected] : services) {
    ScopedEnv env("VLTR_KEYRING_SERVICE", value);
    EXPECT_EQ(credential_service_name(), expected);
  }
  const fs::path data = "/data/veltora";
  {
    ScopedEnv unset("VLTR_LEGACY_KEY_FILE", std::nullopt);
    EXPECT_EQ(legacy_key_file_path(data), data / ".crypto_key");
    EXPECT_EQ(legacy_key_file_path(std::nullopt), std::nullopt);
  }
  {
    // Unlike the service name, an empty path counts as unset.
    ScopedEnv empty("VLTR_LEGACY_KEY_FILE", "");
    EXPECT_EQ(legacy_key_file_path(data), data / ".crypto_key");
  }
  {
    ScopedEnv set("VLTR_LEGACY_KEY_FILE", "/elsewhere/key.bin");
    EXPECT_EQ(legacy_key_file_path(std::nullopt), fs::path("/elsewhere/key.bin"));
  }
}

TEST(Vault, MigrationLineShowsAnEmptyServiceName) {
  TempDir dir;
  write_file(dir.path() / ".crypto_key", raw(kFileKey));
  FakeStore store;
  // An empty service name is accepted and reaches the store unchanged, so the log line shows empty
  // brackets.
  VaultSetup setup{store, "", dir.path() / ".crypto_key"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_master_key_from(setup, KeyAccess::create_if_missing), kFileKey);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[Crypto] 主钥匙已迁移至 OS 凭据保险箱（）"), std::string::npos) << out;
  EXPECT_EQ(store.last_service, "");
}

// A store kept in a file, slow to answer, shared by several processes: the window between reading
// "no entry" and writing a new key is wide open without the lock.
struct SharedFileStore : CredentialStore {
  fs::path file;
  explicit SharedFileStore(fs::path f) : file(std::move(f)) {}
  EntryRead read_entry_text(const std::string&, const std::string&) override {
    std::ifstream in(file);
    std::string text;
    // A missing file, or one just truncated by a writer, has no text and reads as no entry.
    bool found = in && std::getline(in, text) && !text.empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the answer is already stale
    if (!found) return {EntryStatus::not_found, {}, {}};
    return {EntryStatus::found, text, {}};
  }
  std::optional<std::string> write_entry_text(const std::string&, const std::string&, const std::string& text) override {
    // The temporary stream is closed at the end of the statement, so other processes can read the
    // text before this returns.
    std::ofstream(file, std::ios::trunc) << text << "\n";
    return std::nullopt;
  }
};

TEST(Vault, FirstUseFromSeveralProcessesEndsWithOneKey) {
  TempDir dir;
  const fs::path store_file = dir.path() / "store.txt";
  const fs::path key_path = dir.path() / ".crypto_key";
  constexpr int kProcesses = 6;
  int pipes[kProcesses][2];
  pid_t pids[kProcesses];
  for (int i = 0; i < kProcesses; ++i) {
    ASSERT_EQ(pipe(pipes[i]), 0);
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      // Children start at 0, 10, 20 ms and so on, so while the first sleeps 30 ms in its read,
      // others begin theirs unless something makes them wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));  // staggered starts
      SharedFileStore store(store_file);
      VaultSetup setup{store, "svc", key_path};
      std::string line;
      try {
        line = b64(load_master_key_from(setup, KeyAccess::create_if_missing));
      } catch (...) {
        // A failure becomes a result of its own, which spoils the set, or the comparison with the
        // store file if all children fail.
        line = "error";
      }
      (void)!write(pipes[i][1], line.data(), line.size());
      // Leaves at once, so the child neither goes on to the parent's remaining tests nor runs the
      // destructor of the directory the others still use.
      _exit(0);
    }
    // With this copy closed, the read below returns zero instead of blocking if a child ends
    // without writing.
    close(pipes[i][1]);
  }
  std::set<std::string> keys;
  for (int i = 0; i < kProcesses; ++i) {
    char buf[128] = {};
    ssize_t n = read(pipes[i][0], buf, sizeof buf - 1);
    close(pipes[i][0]);
    int status = 0;
    // Waiting for each child also means the store file is final when it is compared.
    waitpid(pids[i], &status, 0);
    keys.insert(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
  }
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(read_file(store_file), *keys.begin() + "\n");
}

}  // namespace
