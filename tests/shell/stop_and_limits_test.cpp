// The real program and what it leaves: a stop during a PDF save ends the browser with every process
// it started and removes the save's files; a start removes what a crashed run left and keeps what a
// running one uses; under a file-size limit a write fails with a readable text instead of ending it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A page that never finishes: the browser starts a helper in its group, writes the start of a PDF and
// never ends. Its process ids are written once all of this is under way.
TEST_F(ProgramFiles, AStopDuringAPdfSaveEndsTheBrowserAndLeavesNoFile) {
  const fs::path pids = tmp_.path() / "pids";
  write_file(bin() / "chromium",
             "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
             "/bin/sleep 600 &\nhelper=$!\nprintf '%%PDF-1.4\\n' > \"$out\"\n"
             "echo \"$$ $helper\" > '" + pids.string() + ".new' && /bin/mv '" + pids.string() + ".new' '" +
                 pids.string() + "'\nexec /bin/sleep 600\n");
  fs::permissions(bin() / "chromium", fs::perms::owner_all);
  write_file(reports() / "report-品牌-20260101-080000.html", "<title>报告 - 品牌</title>");

  pid_t browser = 0, helper = 0;
  std::vector<std::string> profiles_during, reports_during;
  std::thread saving;
  const HeadlessRun run = run_headless(env(), {"--headless"}, [&](const HeadlessRun& r) {
    const Answer opened = call(r, "open_report_preview", {{"path", (reports() / "report-品牌-20260101-080000.html").string()}});
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string page = opened.body.get<std::string>();
    const std::string save = page.substr(0, page.rfind('/') + 1) + "__save_pdf__";
    // Never answered: the program stops under it.
    saving = std::thread([port = r.port, save] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(600, 0);
      c.Get(save);
    });
    ASSERT_TRUE(eventually([&] { return fs::exists(pids); }));
    std::istringstream(read_file(pids)) >> browser >> helper;
    profiles_during = names_in(runtime());
    reports_during = names_in(reports());
  });
  if (saving.joinable()) saving.join();
  ASSERT_TRUE(run.served) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_GT(browser, 0);
  ASSERT_GT(helper, 0);

  // While it ran, the save had its profile and its temporary file.
  EXPECT_EQ(profiles_during.size(), 1u);
  EXPECT_EQ(reports_during.size(), 2u);

  EXPECT_TRUE(eventually([&] { return !process_alive(browser) && !process_alive(helper); }))
      << "browser " << browser << ", helper " << helper;
  EXPECT_EQ(names_in(runtime()), std::vector<std::string>{});
  EXPECT_EQ(names_in(reports()), std::vector<std::string>{"report-品牌-20260101-080000.html"});
  for (pid_t pid : {browser, helper}) {
    if (pid > 0 && process_alive(pid)) ::kill(pid, SIGKILL);
  }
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

  const HeadlessRun run = run_headless(env());
  ASSERT_TRUE(run.served) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;

  std::vector<std::string> profiles = names_in(runtime());
  std::sort(profiles.begin(), profiles.end());
  EXPECT_EQ(profiles, (std::vector<std::string>{"other", "veltora-pdf-" + alive + "-d4e5f6", "veltora-pdf-g7h8i9"}));
  std::vector<std::string> left = names_in(reports());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".veltora-pdf-" + alive + "-m4n5o6", "report-a-20260101-080000.html"}));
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
