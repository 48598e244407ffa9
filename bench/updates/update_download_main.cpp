// A 300 MB release archive downloaded and verified from Debian's nginx on 127.0.0.1 (TLS with a
// certificate authority made here and trusted through the test hook, the manifest signed with an
// Ed25519 key made here): the body is streamed to disk and read back in chunks, so peak RSS stays
// flat whatever the size.
//   build/bench/bench/bench_update_download        goal: peak RSS grows by less than 50 MB
// Needs a build with -DVELTORA_BENCH=ON -DVELTORA_TEST_HOOKS=ON; VELTORA_BENCH_MB changes the size.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/http_client.h"
#include "updates/download.h"
#include "updates/update_check.h"

#ifdef VELTORA_TEST_HOOKS

namespace {

namespace fs = std::filesystem;
using namespace veltora;

// The kernel's high-water mark for this process alone, in KiB on Linux. It never falls, so the
// difference of two readings shows only growth beyond the earlier peak; nginx and the openssl
// commands are not counted.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A non-zero status throws, which lands in main's catch, so a failed set-up step still reaches the
// cleanup.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Trailing newlines and spaces are cut so the result can go straight into the JSON manifest or the
// key hook.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The stream closes on return, so the command or server started next reads the whole text.
void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// The port stays 0 in the zeroed address, which makes the kernel pick an unused one; getsockname
// then reads it back. The socket is closed before returning so that nginx can bind the same port.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Tells only that something accepts on the port; the connection is dropped without a TLS
// handshake.
bool can_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Each step feeds the next: the archive gives the checksum, the manifest carries it, the signature
// covers the manifest, and the server and hooks must be ready before the download. Failures inside
// the try set the exit code and still fall through to the cleanup.
int main() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/veltora-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const std::string p = dir.string();
  const std::uint64_t megabytes = std::getenv("VELTORA_BENCH_MB") ? std::stoull(std::getenv("VELTORA_BENCH_MB")) : 300;
  // Stays -1 until the spawn, and the cleanup tests for that: kill with -1 would signal every
  // process the user may signal.
  pid_t nginx = -1;
  int code = 0;
  try {
    for (const char* sub : {"conf", "logs", "tmp", "html/updates", "html/dl", "xdg"}) fs::create_directories(dir / sub);
    // The host name must be in subjectAltName, where TLS clients look for it. sign.key is separate
    // from the TLS keys and signs only the manifest.
    run("cd '" + p + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
        " -out ca.pem -days 2 -subj '/CN=Veltora Bench CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
        " -subj /CN=updates.test 2>/dev/null && printf 'subjectAltName=DNS:updates.test\\n' > server.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile server.ext 2>/dev/null && openssl genpkey -algorithm ed25519 -out sign.key");
    const fs::path archive = dir / "html/dl/big.tar.xz";
    // head's M is 1,048,576 bytes, so the default 300 makes a file of 314,572,800 bytes.
    run(fmt::format("head -c {}M /dev/urandom > '{}'", megabytes, archive.string()));
    const std::string checksum = output_of("sha256sum '" + archive.string() + "' | cut -d' ' -f1");
    write_text(dir / "html/updates/manifest.json",
               R"({"version":"9.0.0","release_date":"2026-12-01","release_notes":"","mandatory":false,"platforms":{")" +
                   std::string(updates::platform_key()) +
                   R"(":{"download_url":"https://updates.test/dl/big.tar.xz","file_size":)" +
                   std::to_string(fs::file_size(archive)) + R"(,"checksum":")" + checksum + R"("}}})");
    // The signature covers the file's exact bytes, so the manifest must not be rewritten after
    // this. -rawin is needed because Ed25519 signs the message itself, not a digest made
    // beforehand.
    run("cd '" + p + "/html/updates' && openssl pkeyutl -sign -rawin -inkey '" + p +
        "/sign.key' -in manifest.json | base64 -w0 > manifest.json.sig");

    const int port = free_port();
    // Both settings keep nginx in the one process spawned below, so its pid is the server's own
    // for the kill and waitpid at the end.
    std::string conf = "daemon off;\nmaster_process off;\npid " + p + "/nginx.pid;\nevents { worker_connections 64; }\n";
    conf += "http {\n  access_log off;\n";
    // nginx creates these folders at start; the built-in locations may not be writable for an
    // ordinary user.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) conf += fmt::format("  {}_temp_path {}/tmp/{};\n", t, p, t);
    conf += fmt::format("  server {{\n    listen 127.0.0.1:{} ssl;\n    server_name updates.test;\n", port);
    conf += fmt::format("    ssl_certificate {0}/server.pem;\n    ssl_certificate_key {0}/server.key;\n    root {0}/html;\n  }}\n}}\n", p);
    write_text(dir / "conf/nginx.conf", conf);
    std::vector<std::string> args = {"/usr/sbin/nginx", "-p", p, "-c", p + "/conf/nginx.conf", "-e", p + "/logs/error.log"};
    // Holds pointers into the strings of args, so args must not change before the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself instead of setting errno.
    if (::posix_spawn(&nginx, "/usr/sbin/nginx", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("nginx");
    // Waits at most about 200 × 50 ms = 10 s for nginx to listen.
    for (int i = 0; i < 200 && !can_connect(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    // The URL keeps the name updates.test, which the certificate carries, while the connection
    // goes to nginx's port on loopback.
    http::test_hooks::add_connect_to(fmt::format("updates.test:443:127.0.0.1:{}", port));
    http::test_hooks::allow_addresses({"127.0.0.1"});
    std::ifstream ca(dir / "ca.pem");
    http::test_hooks::set_ca_pem(std::string(std::istreambuf_iterator<char>(ca), {}));
    updates::test_hooks::set_manifest_url("https://updates.test/updates/manifest.json");
    // An Ed25519 public key in DER is 44 bytes, a 12-byte header and then the raw key, so the last
    // 32 bytes are the key.
    updates::test_hooks::set_public_key(
        output_of("openssl pkey -in '" + p + "/sign.key' -pubout -outform DER | tail -c 32 | base64 -w0"));

    // Read after the set-up, so memory used until here is not charged to the download.
    const long rss_before = peak_rss_kb();
    int events = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto path = updates::download_update("https://updates.test/dl/big.tar.xz", checksum, unix_now(),
                                               [&](const updates::DownloadProgress&) { ++events; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Thrown rather than returned, so nginx is stopped and the folder removed on this path too.
    if (!path) throw std::runtime_error(path.error());
    // Whole MiB, rounded down: growth of 51,199 KiB counts as 49 and passes, 51,200 counts as 50
    // and fails.
    const long grown_mb = (peak_rss_kb() - rss_before) / 1024;
    std::printf("downloaded and verified %llu MB in %.2f s (%.0f MB/s), %d progress events\n",
                static_cast<unsigned long long>(megabytes), seconds, static_cast<double>(megabytes) / seconds, events);
    std::printf("peak RSS %ld MB (grew by %ld MB; goal under 50 MB)\n", peak_rss_kb() / 1024, grown_mb);
    code = grown_mb < 50 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_update_download: %s\n", e.what());
    code = 1;
  }
  if (nginx > 0) {
    ::kill(nginx, SIGQUIT);
    ::waitpid(nginx, nullptr, 0);
  }
  // The error_code overload does not throw on a file system error, so a failed removal leaves the
  // exit code as it is. nginx has been waited for by now and no longer writes here.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return code;
}

#else

#include <cstdio>

// Returns failure so that a script does not take a build without the hooks for a met goal.
int main() {
  std::fprintf(stderr, "bench_update_download needs a build with -DVELTORA_TEST_HOOKS=ON\n");
  return 1;
}

#endif
