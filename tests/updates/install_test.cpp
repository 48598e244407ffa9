// The whole update path through a real bridge against Debian's nginx on 127.0.0.1: a test
// certificate authority (trusted through the test hook only), a manifest signed with an Ed25519 key
// made by `openssl` in the set-up, the release archive beside it. The check, the download and the
// installation into a temporary installation root, whose new release (a stub) records its start;
// then everything `install_update` refuses, with nothing started.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/clock.h"
#include "core/http_client.h"
#include "process/events.h"
#include "projects/project_bridge.h"
#include "release_archive.h"
#include "support/test_support.h"
#include "updates/download.h"
#include "updates/installation.h"
#include "updates/update_check.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The program from the build tree. The fixture hands it to set_apply_program, so the installation
// step runs the real binary.
const fs::path kVeltora = fs::path(VELTORA_BINARY_DIR) / "veltora";

// ASSERT_EQ leaves only this function, and only works because it returns void. After a failed
// command the failure is recorded, but the caller carries on with its next step.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Strips newlines and spaces from the end, so "abc\n" becomes "abc" and can be compared directly
// or pasted into the manifest's JSON. The command's exit status is not looked at.
std::string output_of(const std::string& command) {
  std::string out = testing::run_command(command).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// nginx in single-process mode serving `html` over TLS for "updates.test".
class TlsNginx {
 public:
  // The port is chosen before nginx starts because it has to be written into the configuration
  // below.
  explicit TlsNginx(const fs::path& prefix) : port_(testing::free_loopback_port()) {
    // nginx does not create its log folder or the parent of its temporary paths, so all three must
    // exist before it starts.
    for (const char* dir : {"conf", "logs", "tmp"}) fs::create_directories(prefix / dir);
    const std::string p = prefix.string();
    // With both settings off, the spawned process stays in the foreground and serves by itself, so
    // pid_ is the one process to signal and to reap.
    std::string conf = "daemon off;\nmaster_process off;\npid " + p + "/nginx.pid;\nevents { worker_connections 64; }\n";
    conf += "http {\n  access_log " + p + "/logs/access.log;\n";
    // Each temporary path is moved under the prefix, since the packaged defaults lie in system
    // folders an ordinary user cannot write to.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += std::string("  ") + t + "_temp_path " + p + "/tmp/" + t + ";\n";
    }
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n    server_name updates.test;\n";
    conf += "    ssl_certificate " + p + "/server.pem;\n    ssl_certificate_key " + p + "/server.key;\n";
    conf += "    root " + p + "/html;\n  }\n}\n";
    testing::write_file(prefix / "conf/nginx.conf", conf);
    // "-e" gives the error log on the command line, because nginx opens one before it has read the
    // configuration.
    std::vector<std::string> args = {"/usr/sbin/nginx", "-p", p, "-c", p + "/conf/nginx.conf", "-e", p + "/logs/error.log"};
    // These pointers refer into the strings of `args`, so `args` must stay unchanged until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path_env = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path_env.data(), nullptr};
    // posix_spawn returns an error number and may leave pid_ undefined on failure. Setting it to
    // -1 tells the destructor and running() that there is no process.
    if (::posix_spawn(&pid_, "/usr/sbin/nginx", nullptr, nullptr, argv.data(), envp) != 0) pid_ = -1;
    // Returns at once when the spawn failed, otherwise waits for the port to accept. The result is
    // not kept: a test that depends on the server asks running().
    testing::eventually([&] { return pid_ <= 0 || testing::loopback_accepts(port_); });
  }
  // SIGQUIT lets nginx finish gracefully, and waitpid reaps it, so the process is gone before its
  // folder is removed.
  ~TlsNginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same process a second time.
  TlsNginx(const TlsNginx&) = delete;
  TlsNginx& operator=(const TlsNginx&) = delete;
  int port() const { return port_; }
  bool running() const { return pid_ > 0 && testing::loopback_accepts(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

// The server's files: a test authority and a certificate for updates.test, the signing key, the
// release archive, the manifest naming it and the manifest's signature.
fs::path prepare_server(const fs::path& prefix, const fs::path& started_record, std::string& public_key,
                        std::string& checksum) {
  // The order of steps matters: the archive must be finished before its checksum and size are
  // taken, the manifest contains both, and the signature covers the manifest's final bytes.
  const std::string p = prefix.string();
  fs::create_directories(prefix / "html/updates");
  fs::create_directories(prefix / "html/dl");
  // The authority comes first because it signs the server's certificate. "-nodes" leaves the keys
  // unencrypted, so nginx can load them without a passphrase. The host name goes into
  // subjectAltName, which is where TLS clients look for it.
  run("cd '" + p + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
      " -out ca.pem -days 2 -subj '/CN=Veltora Test CA' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
      " -subj /CN=updates.test 2>/dev/null"
      " && printf 'subjectAltName=DNS:updates.test\\n' > server.ext"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
      " -extfile server.ext 2>/dev/null"
      " && openssl genpkey -algorithm ed25519 -out sign.key");
  // An Ed25519 public key in DER is 44 bytes, a 12-byte header and then the key, so the last 32
  // bytes are the raw key. "-w0" keeps the base64 on one line.
  public_key = output_of("openssl pkey -in '" + p + "/sign.key' -pubout -outform DER | tail -c 32 | base64 -w0");

  const fs::path archive = prefix / "html/dl/veltora-0.1.60.tar.xz";
  test::write_release_archive(archive, test::stub_release(started_record));
  // sha256sum prints the digest, two spaces and the file name; the first field is the 64 hex
  // digits alone.
  checksum = output_of("sha256sum '" + archive.string() + "' | cut -d' ' -f1");
  // The platform entry is named by platform_key(), so the manifest fits whichever machine runs the
  // test. The size is taken from the finished archive and written as a number, without quotes.
  const std::string manifest =
      R"({"version":"0.1.60","release_date":"2026-12-01","release_notes":"新版本","mandatory":false,"platforms":{")" +
      std::string(platform_key()) + R"(":{"download_url":"https://updates.test/dl/veltora-0.1.60.tar.xz","file_size":)" +
      std::to_string(fs::file_size(archive)) + R"(,"checksum":")" + checksum + R"("}}})";
  testing::write_file(prefix / "html/updates/manifest.json", manifest);
  // Signs the file as it lies on disk. Ed25519 signs the message itself and not a digest of it,
  // hence "-rawin". Rewriting the manifest after this point, even by one byte, would invalidate
  // the signature.
  run("cd '" + p + "/html/updates' && openssl pkeyutl -sign -rawin -inkey '" + p +
      "/sign.key' -in manifest.json | base64 -w0 > manifest.json.sig");
  return archive;
}

class UpdateInstall : public testing::ProjectBridgeTest {
 protected:
  // The files must be written before nginx starts, since it loads server.pem and server.key, and
  // nginx must exist before its port can go into the redirect.
  UpdateInstall() : ProjectBridgeTest({update_commands()}) {
    archive_ = prepare_server(server_dir.path(), started(), public_key_, checksum_);
    nginx_ = std::make_unique<TlsNginx>(server_dir.path());
    http::test_hooks::add_connect_to("updates.test:443:127.0.0.1:" + std::to_string(nginx_->port()));
    http::test_hooks::allow_addresses({"127.0.0.1"});
    http::test_hooks::set_ca_pem(testing::read_file(server_dir.path() / "ca.pem"));
    test_hooks::set_manifest_url("https://updates.test/updates/manifest.json");
    test_hooks::set_public_key(public_key_);
    test_hooks::set_install_root(install_dir.path());
    test_hooks::set_apply_program(kVeltora);
    test_hooks::set_wait_pid(instance_pid());
  }
  // Waits for a running installation before the hooks are reset, so it does not lose its settings
  // halfway. The hooks are global to the process and would otherwise carry over into the next
  // test.
  ~UpdateInstall() override {
    testing::eventually([] { return !test_hooks::apply_running(); });
    http::test_hooks::clear_site_hooks();
    test_hooks::set_manifest_url("");
    test_hooks::set_public_key("");
    test_hooks::set_install_root({});
    test_hooks::set_apply_program({});
    test_hooks::set_wait_pid(0);
    // The negative number signals the whole process group. The guard matters: with the initial -1
    // the call would address process 1, and with 0 the test's own group.
    if (instance_ > 0) {
      ::kill(-instance_, SIGKILL);
      ::waitpid(instance_, nullptr, 0);
    }
  }

  // The constructor passes this path to the stub release, which records its start there; the
  // file's absence shows that nothing was started.
  fs::path started() const { return server_dir.path() / "started"; }
  fs::path instance_term() const { return server_dir.path() / "instance-term"; }
  fs::path updates_dir() const { return data_dir() / "updates"; }

  // The stand-in for the running instance takes a moment to quit when asked.
  pid_t instance_pid() {
    instance_ = test::start_standin_instance(instance_term(), 1);
    return instance_;
  }

  // Check and download through the bridge; the path the download answers.
  fs::path check_and_download() {
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    const json check = ok("check_for_update");
    EXPECT_EQ(check["has_update"], true) << check.dump();
    // Subscribed before the download begins, so the events sent during the call are waiting when
    // the loop reads them.
    auto sub = event_hub().subscribe();
    const json path = ok("download_update", {{"url", check["download_url"]}, {"checksum", check["checksum"]}});
    int progress_events = 0;
    // The download has already answered, so 50 ms without a frame is taken as the end of the
    // events. Frames of other kinds are skipped.
    while (auto frame = sub->next(50ms)) {
      if (frame->find("event: update-download-progress") == 0) ++progress_events;
    }
    sub->close();
    // Three is the minimum: downloading, verifying and completed. A body of known length may
    // report progress more often, so the count is left open.
    EXPECT_GE(progress_events, 3);
    return path.get<std::string>();
  }

  // Declared before nginx_ and therefore destroyed after it: the server stops while its folder
  // still exists.
  testing::TempDir server_dir;
  testing::TempDir install_dir;
  std::string public_key_;
  std::string checksum_;
  fs::path archive_;
  std::unique_ptr<TlsNginx> nginx_;
  pid_t instance_ = -1;
};

TEST_F(UpdateInstall, ANewerReleaseIsCheckedDownloadedInstalledAndStarted) {
  ASSERT_TRUE(nginx_->running());
  // Taken before the check, so the stored time cannot be earlier. Equal is accepted, because both
  // can fall on the same clock value.
  const std::int64_t before = unix_now();
  const fs::path downloaded = check_and_download();
  EXPECT_GE(ok("get_update_config")["last_check_time"].get<std::int64_t>(), before);
  // The file keeps the last part of the download URL as its name.
  EXPECT_EQ(downloaded, updates_dir() / "veltora-0.1.60.tar.xz");
  EXPECT_EQ(output_of("sha256sum '" + downloaded.string() + "' | cut -d' ' -f1"), checksum_);

  EXPECT_EQ(ok("install_update", {{"filePath", downloaded.string()}}), nullptr);
  // The application keeps answering, and a second installation meanwhile is refused.
  EXPECT_EQ(error("install_update", {{"filePath", downloaded.string()}}), kUpdateInProgress);
  EXPECT_EQ(ok("get_update_config")["auto_check_on_startup"], true);

  // The started program writes its line after creating the file: wait for the line, not the file.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(started()) && testing::read_file(started()) == "started \n"; }))
      << (fs::exists(started()) ? testing::read_file(started()) : std::string("no file"));
  // Shows that the old instance was asked to quit and not just left running.
  EXPECT_EQ(testing::read_file(instance_term()), "term\n");
  // The link's target is relative and uses the first 12 digits of the checksum: one starting
  // 0123456789abcdef would give versions/0123456789ab.
  EXPECT_EQ(fs::read_symlink(install_dir.path() / "current"), fs::path("versions") / checksum_.substr(0, 12));
  EXPECT_TRUE(testing::eventually([] { return !test_hooks::apply_running(); }));
  // The download itself is never run: it stays a private, non-executable file.
  EXPECT_EQ(fs::status(downloaded).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(UpdateInstall, OnlyTheUnchangedArchiveDownloadedHereIsEverInstalled) {
  const fs::path downloaded = check_and_download();
  // Both copies have the right bytes. One lies outside the updates folder, the other inside it
  // under a name the download never produced.
  fs::copy_file(downloaded, server_dir.path() / "copy.tar.xz");
  fs::copy_file(downloaded, updates_dir() / "other.tar.xz");
  fs::create_symlink(downloaded, updates_dir() / "link.tar.xz");
  fs::create_directory(updates_dir() / "folder");

  struct Case {
    std::string path;
    std::string_view error;
  };
  // The first two paths name no file; the others exist but are not the downloaded path itself. The
  // last one leads to the real archive through "folder/..", and even that spelling is refused, as
  // is the symbolic link.
  const std::vector<Case> cases = {
      {(updates_dir() / "missing.tar.xz").string(), kInstallerMissing},
      {"", kInstallerMissing},
      {(server_dir.path() / "copy.tar.xz").string(), kNotVerifiedHere},
      {(updates_dir() / "other.tar.xz").string(), kNotVerifiedHere},
      {(updates_dir() / "link.tar.xz").string(), kNotVerifiedHere},
      {(updates_dir() / "folder").string(), kNotVerifiedHere},
      {(updates_dir() / "folder/../veltora-0.1.60.tar.xz").string(), kNotVerifiedHere},
  };
  // Runs while the archive is still unchanged, so these refusals come from the path and not from
  // the content.
  for (const auto& c : cases) EXPECT_EQ(error("install_update", {{"filePath", c.path}}), c.error) << c.path;
  EXPECT_NE(call("install_update", json::object()).status, 200);

  // Changed after the download, even to the same length.
  std::string bytes = testing::read_file(downloaded);
  // Flips one bit in the middle. The length stays the same, so a comparison of sizes alone would
  // not notice.
  bytes[bytes.size() / 2] ^= 1;
  testing::write_file(downloaded, bytes);
  EXPECT_EQ(error("install_update", {{"filePath", downloaded.string()}}), kChangedSinceDownload);

  // Gives an installation started by mistake time to leave a trace before the checks for absence
  // below.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(test_hooks::apply_running());
  EXPECT_FALSE(fs::exists(started()));
  EXPECT_FALSE(fs::exists(instance_term()));
  EXPECT_FALSE(fs::exists(install_dir.path() / "current"));
}

// The same files from `socat`, as HTTP/1.0 bodies that end with the connection and announce no length.
TEST_F(UpdateInstall, ABodyWithoutAnnouncedLengthGivesOneDownloadingEventWithTotalZero) {
  const fs::path handler = server_dir.path() / "handler.sh";
  // Reads the request line, then the headers up to the line holding only a carriage return, and
  // sends the file without a Content-Length. The query is cut off the target: /a.json?x=1 serves
  // /a.json. The body ends when the script exits.
  testing::write_file(handler, "#!/bin/sh\nread -r method target version\n"
                               "while read -r line; do [ \"$line\" = \"$(printf '\\r')\" ] && break; done\n"
                               "printf 'HTTP/1.0 200 OK\\r\\nConnection: close\\r\\n\\r\\n'\n"
                               "cat \"" + (server_dir.path() / "html").string() + "${target%%\\?*}\"\n");
  // socat executes the script directly, so it needs the execute permission.
  fs::permissions(handler, fs::perms::owner_all);
  const int port = testing::free_loopback_port();
  const std::string p = server_dir.path().string();
  // "fork" serves each connection in a child, so the listener survives the readiness probe and the
  // separate requests for manifest, signature and archive. "verify=0" asks for no client
  // certificate.
  std::vector<std::string> args = {"/usr/bin/socat",
                                   "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" + p +
                                       "/server.pem,key=" + p + "/server.key,verify=0",
                                   "EXEC:" + handler.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t socat = -1;
  ASSERT_EQ(::posix_spawn(&socat, "/usr/bin/socat", nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_TRUE(testing::eventually([&] { return testing::loopback_accepts(port); }));
  // Drops the fixture's redirect to nginx first. Clearing also covers the other site hooks, so the
  // allowed address and the authority are set again.
  http::test_hooks::clear_site_hooks();
  http::test_hooks::add_connect_to("updates.test:443:127.0.0.1:" + std::to_string(port));
  http::test_hooks::allow_addresses({"127.0.0.1"});
  http::test_hooks::set_ca_pem(testing::read_file(server_dir.path() / "ca.pem"));

  const json check = ok("check_for_update");
  auto sub = event_hub().subscribe();
  // Uses call() and leaves the assertions until socat has been stopped, so a failed download does
  // not leave it running.
  const auto answer = call("download_update", {{"url", check["download_url"]}, {"checksum", check["checksum"]}});
  std::vector<json> events;
  while (auto frame = sub->next(50ms)) {
    if (frame->find("event: update-download-progress") != 0) continue;
    // Skips the six characters of "data: " and parses the rest of the frame as JSON.
    events.push_back(json::parse(frame->substr(frame->find("data: ") + 6)));
  }
  sub->close();
  ::kill(socat, SIGTERM);
  ::waitpid(socat, nullptr, 0);

  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(output_of("sha256sum '" + answer.body.get<std::string>() + "' | cut -d' ' -f1"), checksum_);
  // Without a length there are no steps to report, so exactly one event per stage is expected, and
  // the total is 0 instead of a guess.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["status"], "downloading");
  EXPECT_EQ(events[0]["total"], 0);
  EXPECT_EQ(events[1]["status"], "verifying");
  EXPECT_EQ(events[2]["status"], "completed");
}

}  // namespace
}  // namespace veltora::updates

#endif
