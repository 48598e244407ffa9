// Mails a 10 MB report to the local TLS server of tests/fakes/smtp_fixture.py and prints the time
// taken and the process's peak memory while building and sending (the report text included).
//   build/bench/bench/bench_report_mail
// Goals: the mail is delivered; peak memory under three times the report size.
// Needs a build with -DVELTORA_TEST_HOOKS=ON (the client trusts the fixture's authority only there).

#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "automation/report_mail.h"
#include "database/settings.h"
#include "database/startup.h"
#include "scheduler/scheduler.h"

// Handed to posix_spawn so that the fixture inherits this process's environment.
extern char** environ;

namespace {

using namespace veltora;
namespace fs = std::filesystem;

constexpr size_t kReportBytes = 10 * 1024 * 1024;

// VmHWM or VmRSS of this process in bytes.
size_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The kernel reports these fields in kB, hence the factor 1024. The name must include its
    // colon, because stoull throws if the rest doesn't start with a number after blanks.
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A file that can't be opened gives an empty string, not an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A report page of about `bytes`: a font block of a fifth of it, then table rows.
std::string big_report(size_t bytes) {
  std::string html;
  // The loop below overshoots by less than one row and the closing tags are short, so 256 spare
  // bytes prevent a reallocation. Growing the string would briefly hold two copies and raise the
  // measured peak.
  html.reserve(bytes + 256);
  html = "<!doctype html><html><head><meta charset=\"utf-8\"><style>/*font-face-start*/@font-face{src:url(data:font/woff2;base64,";
  html.append(bytes / 5, 'A');
  html += ")}/*font-face-end*/</style></head><body><table>";
  size_t row = 0;
  while (html.size() < bytes) html += "<tr><td>星河跑鞋 第 " + std::to_string(row++) + " 行</td><td>提及率 42.0%</td></tr>\n";
  html += "</table></body></html>";
  return html;
}

}  // namespace

// Exit status: 0 when the mail arrived within the memory goal, 1 when a step or goal failed, 2
// when the build lacks the test hooks.
int main() {
#ifndef VELTORA_TEST_HOOKS
  std::fprintf(stderr, "bench_report_mail needs a build with -DVELTORA_TEST_HOOKS=ON\n");
  return 2;
#else
  const fs::path dir = fs::temp_directory_path() / ("veltora-bench-mail-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "smtp");
  // These settings come before the database is opened and the password encrypted, so key handling
  // uses this run's directory.
  setenv("VLTR_LEGACY_KEY_FILE", (dir / "master.key").c_str(), 1);
  setenv("VLTR_KEYRING_SERVICE", "veltora-bench", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auth::set_master_key_creation(true);
  auto db = db::init_database(dir, scheduler::new_scheduler_object);
  if (!db) return 1;
  auto& pool = db->pool;

  std::string python = "/usr/bin/python3";
  std::string fixture = (fs::path(VELTORA_SOURCE_DIR) / "tests/fakes/smtp_fixture.py").string();
  std::string out = (dir / "smtp").string();
  // posix_spawn wants writable char pointers and a null at the end; the three strings own the text
  // and must outlive the call.
  char* argv[] = {python.data(), fixture.data(), out.data(), nullptr};
  pid_t pid = 0;
  // The mail server is a separate process, so its memory does not count towards the peak measured
  // here.
  if (posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv, environ) != 0) return 1;
  while (!fs::exists(dir / "smtp" / "ports.json")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto ports = nlohmann::json::parse(read_text(dir / "smtp" / "ports.json"));
  // Must be set before sending: the client has to accept the certificate authority the fixture
  // wrote for this run.
  automation::test_hooks::set_smtp_ca_pem(read_text(dir / "smtp" / "ca.pem"));

  db::set_setting(pool, db::setting_keys::kSmtpHost, "127.0.0.1");
  db::set_setting(pool, db::setting_keys::kSmtpPort, std::to_string(ports["tls"].get<int>()));
  db::set_setting(pool, db::setting_keys::kSmtpUser, "robot@veltora.test");
  db::set_setting(pool, db::setting_keys::kSmtpPass, auth::encrypt_secret(auth::master_key_for_saving(), "s3cret-pw"));
  db::set_setting(pool, db::setting_keys::kWlName, "星河跑鞋");

  // Peak and baseline are taken before the report is built, so the report's own text counts
  // towards the growth.
  reset_peak();
  const size_t baseline = status_bytes("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  std::string report = big_report(kReportBytes);
  const auto failure =
      automation::send_report_email(pool, report, dir / "report-星河跑鞋-20261217-120000.html", "boss@example.test");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t peak = status_bytes("VmHWM:") - baseline;

  // Success needs both sides to agree: the sender returned no failure, and the fixture has written
  // its file for the first mail received over TLS.
  const bool delivered = !failure && fs::exists(dir / "smtp" / "mail" / "tls-1.json");
  std::printf("report %.1f MB: %s in %.2f s, peak memory +%.1f MB (%.2f x the report)\n", report.size() / 1048576.0,
              delivered ? "delivered" : (failure ? failure->c_str() : "not delivered"), seconds, peak / 1048576.0,
              static_cast<double>(peak) / static_cast<double>(report.size()));
  // The fixture is stopped and reaped before its output directory is deleted, so it can't write
  // there during the removal.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);
  // For a 10 MiB report the growth has to stay below about 30 MiB; a growth of 25 MiB prints as
  // 2.50 x and passes.
  return delivered && peak < 3 * report.size() ? 0 : 1;
#endif
}
