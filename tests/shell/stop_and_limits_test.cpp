// The real program and what it leaves: a stop during a PDF save ends the browser with every process
// it started and removes the save's files; after a kill -9 no browser process outlives the program;
// a start removes what a crashed run left (PDF files, upload parts) and keeps what a running one uses; under a file-size limit a write fails with a readable text instead of ending it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "headless_run.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::HeadlessRun;
using testing::read_file;
using testing::run_headless;
using testing::TempDir;
using testing::write_file;

struct Answer {
  int status = 0;
  json body;
};

Answer call(const HeadlessRun& run, const std::string& name, const json& args = json::object()) {
  httplib::Client c("127.0.0.1", run.port);
  c.set_read_timeout(300, 0);
  auto res = c.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", run.token}}, args.dump(), "application/json");
  if (!res) return {0, "no answer"};
  return {res->status, json::parse(res->body, nullptr, false)};
}

// Running and not a zombie.
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The process id of a child that has already ended and been reaped.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

class ProgramFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(reports());
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
    fs::create_directories(bin());
  }
  fs::path data() const { return tmp_.path() / "veltora"; }
  fs::path reports() const { return data() / "reports"; }
  fs::path runtime() const { return tmp_.path() / "run"; }  // where the browser profiles go
  fs::path bin() const { return tmp_.path() / "bin"; }
  std::vector<std::string> env() const {
    return {"NO_COLOR=1", "XDG_DATA_HOME=" + tmp_.path().string(), "XDG_RUNTIME_DIR=" + runtime().string(),
            "PATH=" + bin().string() + ":/usr/bin:/bin"};
  }

  TempDir tmp_;
};

// The processes of a browser that never finishes its page, once all of them run: the browser, a helper
// in its group, and one that left both its group and its parent (as a crash reporter does) and keeps
// writing into the profile folder, making it again when it is gone.
struct EndlessBrowser {
  pid_t browser = 0;
  pid_t helper = 0;
  pid_t escaped = 0;
  std::vector<pid_t> all() const { return {browser, helper, escaped}; }
};

// The "chromium" on the program's PATH: writes the start of a PDF and never ends.
void install_endless_browser(const fs::path& bin, const fs::path& pids) {
  write_file(bin / "chromium",
             "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";;"
             " --user-data-dir=*) profile=\"${a#--user-data-dir=}\";; esac; done\n"
             "/bin/sleep 600 &\nhelper=$!\n"
             "( /usr/bin/setsid /bin/sh -c 'echo $$ > \"$1\"; trap \"\" TERM HUP INT; while :; do"
             " /bin/mkdir -p \"$2/Crashpad\" && : > \"$2/Crashpad/settings\"; /bin/sleep 0.02; done'"
             " sh '" + pids.string() + ".escaped' \"$profile\" & )\n"
             "while [ ! -s '" + pids.string() + ".escaped' ]; do /bin/sleep 0.01; done\n"
             "printf '%%PDF-1.4\\n' > \"$out\"\n"
             "echo \"$$ $helper $(cat '" + pids.string() + ".escaped')\" > '" + pids.string() + ".new' && /bin/mv '" +
                 pids.string() + ".new' '" + pids.string() + "'\nexec /bin/sleep 600\n");
  fs::permissions(bin / "chromium", fs::perms::owner_all);
}

// Asks the running program to save `report` as a PDF on a thread of its own (never answered: the
// program ends under it) and waits until the browser runs.
EndlessBrowser start_endless_save(const HeadlessRun& r, const fs::path& report, const fs::path& pids, std::thread& saving) {
  EndlessBrowser out;
  const Answer opened = call(r, "open_report_preview", {{"path", report.string()}});
  EXPECT_EQ(opened.status, 200) << opened.body;
  if (opened.status != 200) return out;
  const std::string page = opened.body.get<std::string>();
  const std::string save = page.substr(0, page.rfind('/') + 1) + "__save_pdf__";
  saving = std::thread([port = r.port, save] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(600, 0);
    c.Get(save);
  });
  EXPECT_TRUE(eventually([&] { return fs::exists(pids); }));
  std::istringstream(read_file(pids)) >> out.browser >> out.helper >> out.escaped;
  return out;
}

// The headers and the first bytes of an upload of `length` bytes, whose rest never comes; the socket.
int begin_endless_upload(const HeadlessRun& r, std::size_t length) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(r.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string head = "POST /files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port) +
                           "\r\nX-Veltora-Token: " + r.token + "\r\nX-Veltora-File-Name: questions.xlsx\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\nPK\x03\x04";
  EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  return fd;
}

// The staged parts of uploads under imports/.
std::vector<std::string> staged_parts(const fs::path& imports) {
  std::vector<std::string> parts;
  for (const std::string& name : names_in(imports)) {
    if (name.starts_with('.') && name.ends_with(".tmp")) parts.push_back(name);
  }
  return parts;
}

void kill_left(const EndlessBrowser& b) {
  for (pid_t pid : b.all()) {
    if (pid > 0 && process_alive(pid)) ::kill(pid, SIGKILL);
  }
}

// A stop ends the browser with every process it started before it removes the save's files, so
// nothing writes into the profile once it is gone. Several runs: an early removal shows only now and
// then with a real browser.
TEST_F(ProgramFiles, AStopDuringAPdfSaveEndsTheBrowserAndLeavesNoFile) {
  const fs::path report = reports() / "report-品牌-20260101-080000.html";
  write_file(report, "<title>报告 - 品牌</title>");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt));
    const fs::path pids = tmp_.path() / ("pids-" + std::to_string(attempt));
    install_endless_browser(bin(), pids);
    EndlessBrowser browser;
    std::vector<std::string> profiles_during, reports_during;
    std::thread saving;
    const HeadlessRun run = run_headless(env(), {"--headless"}, [&](const HeadlessRun& r) {
      browser = start_endless_save(r, report, pids, saving);
      profiles_during = names_in(runtime());
      reports_during = names_in(reports());
    });
    if (saving.joinable()) saving.join();
    ASSERT_TRUE(run.served) << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_GT(browser.escaped, 0);

    // While it ran, the save had its profile and its temporary file.
    EXPECT_EQ(profiles_during.size(), 1u);
    EXPECT_EQ(reports_during.size(), 2u);

    // Once the program has ended, none of the browser's processes runs and the files are gone.
    for (pid_t pid : browser.all()) EXPECT_FALSE(process_alive(pid)) << pid;
    EXPECT_EQ(names_in(runtime()), std::vector<std::string>{});
    EXPECT_EQ(names_in(reports()), std::vector<std::string>{"report-品牌-20260101-080000.html"});
    kill_left(browser);
  }
}

// kill -9 during a PDF save and an upload: the kernel tells the browser's guard, which ends every
// process of the browser; the next start removes the save's files and the upload's part.
TEST_F(ProgramFiles, AKilledProgramLeavesNoBrowserAndTheNextStartRemovesItsFiles) {
  const fs::path report = reports() / "report-品牌-20260101-080000.html";
  write_file(report, "<title>报告 - 品牌</title>");
  const fs::path pids = tmp_.path() / "pids";
  install_endless_browser(bin(), pids);
  const fs::path imports = data() / "imports";

  EndlessBrowser browser;
  std::vector<std::string> parts_during;
  std::thread saving;
  int upload = -1;
  const HeadlessRun killed = run_headless(
      env(), {"--headless"},
      [&](const HeadlessRun& r) {
        browser = start_endless_save(r, report, pids, saving);
        upload = begin_endless_upload(r, 4096);
        EXPECT_TRUE(eventually([&] { return !staged_parts(imports).empty(); }));
        parts_during = staged_parts(imports);
      },
      SIGKILL);
  if (saving.joinable()) saving.join();
  if (upload >= 0) ::close(upload);
  ASSERT_TRUE(killed.served) << killed.err;
  EXPECT_FALSE(killed.killed);  // ended by the test's own SIGKILL, within the wait
  ASSERT_GT(browser.escaped, 0);
  EXPECT_EQ(parts_during.size(), 1u);

  const std::vector<pid_t> processes = browser.all();
  EXPECT_TRUE(eventually([&] { return std::none_of(processes.begin(), processes.end(), process_alive); }))
      << "browser " << browser.browser << ", helper " << browser.helper << ", escaped " << browser.escaped;
  kill_left(browser);

  std::vector<std::string> parts_after_start;
  const HeadlessRun next = run_headless(env(), {"--headless"}, [&](const HeadlessRun&) {
    EXPECT_TRUE(eventually([&] { return staged_parts(imports).empty(); })) << staged_parts(imports).front();
  });
  ASSERT_TRUE(next.served) << next.err;
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(names_in(runtime()), std::vector<std::string>{});
  EXPECT_EQ(names_in(reports()), std::vector<std::string>{"report-品牌-20260101-080000.html"});
}

TEST_F(ProgramFiles, AStartRemovesWhatACrashedRunLeft) {
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());  // stands in for another running program
  fs::create_directories(runtime() / ("veltora-pdf-" + dead + "-a1b2c3") / "Default");
  write_file(runtime() / ("veltora-pdf-" + dead + "-a1b2c3") / "Default" / "Preferences", "{}");
  fs::create_directories(runtime() / ("veltora-pdf-" + alive + "-d4e5f6"));
  fs::create_directories(runtime() / "veltora-pdf-g7h8i9");  // no owner in its name
  fs::create_directories(runtime() / "other");
  write_file(reports() / (".veltora-pdf-" + dead + "-j1k2l3"), "%PDF-1.4\n%%EOF\n");
  write_file(reports() / (".veltora-pdf-" + alive + "-m4n5o6"), "");
  write_file(reports() / "report-a-20260101-080000.html", "<title>a</title>");
  const fs::path imports = data() / "imports";
  fs::create_directories(imports);
  write_file(imports / (".veltora-upload-" + dead + "-1b2c.tmp"), "PK");
  write_file(imports / (".veltora-upload-" + alive + "-3d4e.tmp"), "PK");
  write_file(imports / ".问题.xlsx.5f6a.tmp", "PK");  // an older program's part, of today: kept for a day
  write_file(imports / ("veltora-upload-" + dead + "-stored.tmp"), "PK");  // an upload stored under that name

  const HeadlessRun run = run_headless(env(), {"--headless"}, [&](const HeadlessRun&) {
    EXPECT_TRUE(eventually([&] { return !fs::exists(imports / (".veltora-upload-" + dead + "-1b2c.tmp")); }));
  });
  ASSERT_TRUE(run.served) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;

  std::vector<std::string> profiles = names_in(runtime());
  std::sort(profiles.begin(), profiles.end());
  EXPECT_EQ(profiles, (std::vector<std::string>{"other", "veltora-pdf-" + alive + "-d4e5f6", "veltora-pdf-g7h8i9"}));
  std::vector<std::string> left = names_in(reports());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".veltora-pdf-" + alive + "-m4n5o6", "report-a-20260101-080000.html"}));
  std::vector<std::string> uploads = names_in(imports);
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(uploads, (std::vector<std::string>{".veltora-upload-" + alive + "-3d4e.tmp", ".问题.xlsx.5f6a.tmp",
                                               "veltora-upload-" + dead + "-stored.tmp"}));
}

// A report is megabytes (it embeds its font); the limit lets the program start and stops the report.
TEST_F(ProgramFiles, AFileSizeLimitFailsTheWriteAndTheProgramGoesOn) {
  std::string project;
  const HeadlessRun first = run_headless(env(), {"--headless"}, [&](const HeadlessRun& r) {
    const Answer created = call(r, "create_project", {{"name", "限额"}, {"brandName", "品牌"}});
    ASSERT_EQ(created.status, 200) << created.body;
    project = created.body.get<std::string>();
  });
  ASSERT_TRUE(first.served) << first.err;
  ASSERT_FALSE(project.empty());
  const long limit = std::max<long>(1 << 20, static_cast<long>(fs::file_size(data() / "corvane.db")) + (256 << 10));

  Answer exported, ping;
  const HeadlessRun limited = run_headless(
      env(), {"--headless"},
      [&](const HeadlessRun& r) {
        exported = call(r, "export_report", {{"projectId", project}});
        ping = call(r, "ping");
      },
      SIGTERM, std::nullopt, limit);
  ASSERT_TRUE(limited.served) << limited.err;
  EXPECT_EQ(limited.exit_code, 0) << "ended by a signal? " << limited.err;
  EXPECT_EQ(exported.status, 400) << exported.body;
  ASSERT_TRUE(exported.body.is_string()) << exported.body;
  EXPECT_EQ(exported.body.get<std::string>(), "文件大小超出系统限制，请放宽文件大小限制（ulimit -f）后重试：File too large");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "pong");
  // No half report is left behind.
  for (const std::string& name : names_in(reports())) ADD_FAILURE() << "left: " << name;
}

}  // namespace
}  // namespace veltora
