#pragma once
// Shared fixtures for the test programs: temporary folders and scoped environment variables.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace veltora::testing {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores the old value on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// What a shell command wrote to standard output and how it ended (pclose's status, -1 when it never
// started). Tests read tools' answers (sqlite3, python3, node) through it.
struct CommandOutput {
  std::string out;
  int status = -1;
};
CommandOutput run_command(const std::string& command);
// `text` as one single-quoted shell word.
std::string shell_quote(const std::string& text);

// Polls `condition` until it holds (true) or `limit` has passed (false). The limit only keeps a fault
// from hanging the test: it is long enough for a busy two-core machine under a sanitizer.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Sanitizers map shadow memory and AddressSanitizer keeps freed blocks in quarantine, so a process's
// resident size says nothing there about what it holds; bounds on it are checked in plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentSizeIsMeaningful = false;
#else
inline constexpr bool kResidentSizeIsMeaningful = true;
#endif

// Another program holding the write lock of a SQLite file (a transaction begun with BEGIN IMMEDIATE
// in a process of its own) from construction until release() or destruction. held() is false when the
// lock could not be taken within a minute.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::filesystem::path& database);
  ~WriteLockHolder();
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;
  bool held() const { return held_; }
  // Ends the transaction and waits for the process to end.
  void release();

 private:
  int pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago, for a server a test starts.
int free_loopback_port();
// Whether something accepts connections on 127.0.0.1:`port`.
bool loopback_accepts(int port);

// A self-signed certificate for the host `name` and its key, made with openssl as PEM files
// `<tag>.crt` and `<tag>.key` in `dir`; `pem` is the certificate's text (empty when openssl failed).
struct TestCertificate {
  std::string cert_file, key_file, pem;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir, const std::string& tag,
                                      const std::string& name);

}  // namespace veltora::testing
