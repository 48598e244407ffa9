/*
 * Gives tests control over what surrounds the code under test: files, environment variables, shell
 * tools, a rival SQLite writer, loopback ports and certificates. The classes undo their effect in
 * their destructors, so a test that leaves early still cleans up. WriteLockHolder talks to its
 * helper process over two pipes: a line from the helper reports the lock, and closing the helper's
 * input ends it. make_test_certificate builds on shell_quote, run_command and read_file.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veltora::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so it needs this writable string, which
  // afterwards holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "veltora-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every filesystem call here takes the error code, because an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator opens a folder only when it is advanced, so the folder gets its permissions
    // back before the walk enters it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, since setenv may invalidate the pointer. A variable that was unset leaves old_
  // empty, which is different from one set to an empty string.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  // An empty file makes this insertion set the fail bit on `out`, but str() still returns the
  // empty string.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << content;
}

CommandOutput run_command(const std::string& command) {
  CommandOutput result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  // Reads to the end of the output before pclose, so the command can't stall on a full pipe.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
  // This is a wait status and not the bare exit code: on Linux, exit code 1 arrives as 256. Zero
  // still means success.
  result.status = ::pclose(pipe);
  return result;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  // A quote can't be escaped inside single quotes, so each one closes the word, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

WriteLockHolder::WriteLockHolder(const std::filesystem::path& database) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would hide
  // the end of input from it. The dup2 actions below make descriptors 0 and 1 without that flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::string program = VELTORA_WRITE_LOCK_HOLDER;
  std::string path = database.string();
  char* argv[] = {program.data(), path.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    throw std::runtime_error("cannot start " + program);
  }
  // Stored only once the child runs. The destructor doesn't run when a constructor throws, so the
  // failures above close their own descriptors.
  pid_ = pid;
  input_ = to_child[1];
  // The helper writes its line once it holds the lock, or ends without it.
  std::string said;
  char buffer[64];
  // Collects until the line feed, since a pipe may deliver the line in pieces. If the helper exits
  // without it, read returns 0, because this process has already closed its copy of the write end.
  for (ssize_t n; said.find('\n') == std::string::npos && (n = ::read(from_child[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) said.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(from_child[0]);
  held_ = said == "held\n";
}

WriteLockHolder::~WriteLockHolder() { release(); }

void WriteLockHolder::release() {
  // The input has to close before the wait: the helper runs until its input ends, so waiting first
  // would never return. The -1 values make a second call, such as the destructor's, do nothing.
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  held_ = false;
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the kernel pick a free one at bind; getsockname then reads it
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool loopback_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TestCertificate make_test_certificate(const std::filesystem::path& dir, const std::string& tag,
                                      const std::string& name) {
  TestCertificate c{(dir / (tag + ".crt")).string(), (dir / (tag + ".key")).string(), ""};
  // -nodes leaves the key without a passphrase. The name also goes into subjectAltName, where TLS
  // clients look for the host.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj " + shell_quote("/CN=" + name) +
                              " -addext " + shell_quote("subjectAltName=DNS:" + name) + " -keyout " +
                              shell_quote(c.key_file) + " -out " + shell_quote(c.cert_file) + " >/dev/null 2>&1";
  // Also covers a shell that never started (status -1); `pem` is then still empty.
  if (run_command(command).status != 0) return c;
  c.pem = read_file(c.cert_file);
  return c;
}

}  // namespace veltora::testing
