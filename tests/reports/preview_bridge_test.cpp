// The report preview in a browser tab: open_report_preview through the bridge, the page under
// /report/<cap>/<name64>, and saving it as a PDF into the reports folder with fake browsers on PATH.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/report_preview.h"
#include "process/events.h"
#include "reports/preview.h"
#include "reports/preview_pdf.h"
#include "shell/bridge_server.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

constexpr const char* kReport = "report-品牌A-20260101-080000.html";
// The title ends in " - 品牌A"; the part after the dash is the brand, which the save test below
// expects at the start of the PDF's name.
constexpr const char* kPage = "<html><head><title>GEO 可见性简报 - 品牌A</title></head><body>正文</body></html>";

// Runs a real bridge server for each test, on a reports folder of its own that holds one valid
// report. Requests go over the loopback port, so the server's checks and routing are exercised
// together with the preview code.
class PreviewBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(reports());
    write_file(reports() / kReport, kPage);
    BridgeOptions options;
    options.events = &hub_;
    server_ = std::make_unique<BridgeServer>(std::move(options));
    server_->start();
  }
  void TearDown() override { server_->stop(); }

  // Must match the folder the server works out from XDG_DATA_HOME, which xdg_ points at the
  // temporary folder.
  fs::path reports() const { return tmp_.path() / "veltora" / "reports"; }

  // Builds a new client for each request, so the tests' threads share no connection. A save is
  // answered only after its browser run, hence the 30 second read timeout.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(30, 0);
    return c;
  }
  // The answer's body is a JSON string either way: the page's address with status 200, the reason
  // for the refusal with 400.
  httplib::Result open(const std::string& path) const {
    return client().Post("/ipc/open_report_preview", {{"X-Veltora-Token", server_->token()}},
                         json{{"path", path}}.dump(), "application/json");
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Without an
  // answer it returns "", so a caller goes on with an address that matches no page.
  std::string open_address() const {
    auto res = open((reports() / kReport).string());
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return res ? json::parse(res->body).get<std::string>() : "";
  }
  // The bar's request, made the way the page makes it: relative to the page's address.
  std::string save_address(const std::string& page) const {
    // Keeps everything up to and including the last "/": "/report/<cap>/<name64>" becomes
    // "/report/<cap>/__save_pdf__". The report's name drops out, so the server has to take it from
    // the capability.
    return page.substr(0, page.rfind('/') + 1) + "__save_pdf__";
  }
  // Writes a shell script named chromium that first finds its output file in the arguments as
  // $out, then runs the given behaviour. Tests use the returned folder as the whole PATH, so a
  // behaviour must call programs such as /bin/sleep by their full path.
  fs::path install_browser(const std::string& behaviour) const {
    const fs::path bin = tmp_.path() / "bin";
    fs::create_directories(bin);
    write_file(bin / "chromium", "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";;"
                                 " esac; done\n" + behaviour + "\n");
    // Without the execute bit the script could not be started as a browser.
    fs::permissions(bin / "chromium", fs::perms::owner_all);
    return bin;
  }

  // The order of these members matters: xdg_ reads tmp_ when it is built, and the server holds a
  // pointer to hub_, so it has to be declared after the hub in order to be destroyed before it.
  TempDir tmp_;
  ScopedEnv xdg_{"XDG_DATA_HOME", tmp_.path().string()};
  EventHub hub_;
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(PreviewBridge, OpenChecksThePath) {
  TempDir elsewhere;
  // A real file with an accepted name, so its refusal can come only from the folder it is in.
  write_file(elsewhere.path() / kReport, kPage);
  // This file exists too: the capital R alone gets it refused.
  write_file(reports() / "Report-x.html", kPage);
  fs::create_directories(reports() / "sub");
  write_file(reports() / "sub" / kReport, kPage);
  // Pairs of path and expected text. "report-x.htm" does not exist either, yet gets the text about
  // names, so the name is judged before the file is looked for; "report-missing.html" passes the
  // name rule and fails on existence.
  const std::pair<std::string, std::string> refused[] = {
      {"", "路径异常"},
      {"/", "路径异常"},
      {(reports() / "..").string(), "路径异常"},
      {(reports() / "Report-x.html").string(), "仅支持预览 reports 目录下的探测报告"},
      {(reports() / "report-x.htm").string(), "仅支持预览 reports 目录下的探测报告"},
      {(reports() / "report-..x.html").string(), "仅支持预览 reports 目录下的探测报告"},
      {(reports() / "report-missing.html").string(), "报告文件不存在"},
      // The same name in another folder does not pass for the reports folder's file.
      {(elsewhere.path() / kReport).string(), "仅支持预览 reports 目录下的探测报告"},
      {(reports() / "sub" / kReport).string(), "仅支持预览 reports 目录下的探测报告"},
  };
  for (const auto& [path, text] : refused) {
    auto res = open(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 400) << path;
    EXPECT_EQ(json::parse(res->body), text) << path;
  }
  // A path through a link or ".." still names the reports folder.
  auto res = open((reports() / "sub" / ".." / kReport).string());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST_F(PreviewBridge, PageByCapabilityOnly) {
  const std::string address = open_address();
  ASSERT_TRUE(address.starts_with("/report/")) << address;
  const std::string name64 = address.substr(address.rfind('/') + 1);
  // The last segment is the report's name in URL-safe base64, so it can be decoded without asking
  // the server.
  EXPECT_EQ(reports::decode_report_name(name64), kReport);

  auto page = client().Get(address);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The report's bytes are served unchanged and the bar comes after them, even behind the closing
  // html tag.
  EXPECT_EQ(page->body, kPage + reports::print_bar_block());
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), reports::report_page_policy());
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  // Without this header a browser does not let a page of another origin read the report.
  EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));
  auto with_query = client().Get(address + "?x=1");
  ASSERT_TRUE(with_query);
  EXPECT_EQ(with_query->status, 200);

  const std::string port = std::to_string(server_->port());
  const std::string second = open_address();  // a new capability; the first one stays live
  // Holds each request as a callable, so that it is sent inside the loop and its failure is
  // reported under its own label.
  struct Case {
    const char* what;
    std::function<httplib::Result()> call;
    int status;
  };
  // The 403 cases use a live capability and a correct name, so only the foreign Host or Origin can
  // be the reason. The token case shows that the secret which allows opening a preview does not
  // serve as a capability.
  const Case cases[] = {
      {"stale capability", [&] { return client().Get("/report/0123456789abcdef0123456789abcdef/" + name64); }, 404},
      {"no capability", [&] { return client().Get("/report/" + name64); }, 404},
      {"trailing slash", [&] { return client().Get(address + "/"); }, 404},
      {"POST", [&] { return client().Post(address, "", "text/plain"); }, 404},
      {"POST save", [&] { return client().Post(save_address(address), "", "text/plain"); }, 404},
      {"foreign Host", [&] { return client().Get(address, {{"Host", "evil.example:" + port}}); }, 403},
      {"foreign Origin", [&] { return client().Get(address, {{"Origin", "http://evil.example"}}); }, 403},
      {"token instead of capability",
       [&] { return client().Get("/report/" + server_->token() + "/" + name64); }, 404},
      {"second capability", [&] { return client().Get(second); }, 200},
  };
  for (const auto& c : cases) {
    auto res = c.call();
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    if (c.status == 404) {
      // One text for each kind of miss: the answer does not tell whether the capability, the name
      // or the method was wrong.
      EXPECT_EQ(res->body, "report not found") << c.what;
    }
  }
}

TEST_F(PreviewBridge, EmptyReportIsTheBarAlone) {
  // A report of zero bytes is still an existing report: opening it succeeds, and it is not
  // answered as missing.
  write_file(reports() / "report-empty.html", "");
  auto opened = open((reports() / "report-empty.html").string());
  ASSERT_TRUE(opened && opened->status == 200);
  auto page = client().Get(json::parse(opened->body).get<std::string>());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, reports::print_bar_block());
}

TEST_F(PreviewBridge, SavesIntoTheReportsFolderNeverOverAFile) {
  // The shell's printf turns %% into a single %, so the file holds "%PDF-1.4" and "%%EOF".
  ScopedEnv path("PATH", install_browser("printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"").string());
  const std::string address = open_address();
  std::vector<std::string> saved;
  // Saves twice from one address; the second run finds the first run's PDF under the suggested
  // name.
  for (int i = 0; i < 2; ++i) {
    auto res = client().Get(save_address(address));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    const json answer = json::parse(res->body);
    ASSERT_EQ(answer.value("ok", false), true) << res->body;
    saved.push_back(answer.at("path").get<std::string>());
  }
  const fs::path first = saved[0];
  EXPECT_EQ(first.parent_path(), reports());
  EXPECT_TRUE(first.filename().string().starts_with("品牌A-GEO简报-")) << first;
  // If the first file is "X.pdf", the second has to be "X-2.pdf": the number goes between stem and
  // extension.
  EXPECT_EQ(fs::path(saved[1]).filename(), first.stem().string() + "-2.pdf");
  EXPECT_TRUE(read_file(first).starts_with("%PDF-"));
}

// Each save starts a browser: while one save of a report runs, another of the same report is refused
// at once, and the report can be saved again once the first is answered.
TEST_F(PreviewBridge, OneSaveOfAReportAtATime) {
  // Two marker files steer the fake browser: it creates "started" when it runs, then waits until
  // "release" exists before it writes the PDF.
  const fs::path started = tmp_.path() / "started";
  const fs::path release = tmp_.path() / "release";
  ScopedEnv path("PATH", install_browser(": > '" + started.string() + "'; while [ ! -e '" + release.string() +
                                         "' ]; do /bin/sleep 0.05; done; printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"")
                             .string());
  test_hooks::set_pdf_wait(std::make_pair(1200, std::chrono::milliseconds(100)));  // two minutes for the release
  const std::string address = open_address();
  // Stays empty until the thread has its answer; it is read only after the join.
  std::optional<httplib::Result> first;
  std::thread saving([&] { first.emplace(client().Get(save_address(address))); });
  // The first save's browser is running.
  for (int i = 0; i < 1200 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Has to be EXPECT: an ASSERT would leave the function while the thread is still joinable, and
  // destroying such a thread ends the whole test program.
  EXPECT_TRUE(fs::exists(started));

  auto second = client().Get(save_address(address));
  EXPECT_TRUE(second && json::parse(second->body) == (json{{"ok", false}, {"error", std::string(reports::kPdfBusyText)}}))
      << (second ? second->body : "no answer");

  // Must come before the join, since the first save is answered only once its browser ends. The
  // file stays, so the third save's browser passes the wait at once.
  write_file(release, "");
  saving.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(json::parse((*first)->body).value("ok", false), true) << (*first)->body;
  auto third = client().Get(save_address(address));
  ASSERT_TRUE(third);
  EXPECT_EQ(json::parse(third->body).value("ok", false), true) << third->body;
  test_hooks::set_pdf_wait(std::nullopt);
}

// Each browser run is a dozen processes: across reports at most two run at once, and a save beyond
// them waits for its turn and is then saved.
TEST_F(PreviewBridge, AtMostTwoBrowsersAtOnceAcrossReports) {
  // Holds one file per live browser, named after the script's process id. Each script adds its own
  // file, then appends the number of files to "counts".
  const fs::path running = tmp_.path() / "running";
  const fs::path counts = tmp_.path() / "counts";
  const fs::path release = tmp_.path() / "release";
  fs::create_directories(running);
  // Each fake browser notes how many browsers run beside it, and prints once released.
  ScopedEnv path("PATH", install_browser(": > '" + running.string() + "/'$$; /bin/ls '" + running.string() +
                                         "' | /usr/bin/wc -l >> '" + counts.string() + "'; while [ ! -e '" +
                                         release.string() + "' ]; do /bin/sleep 0.05; done; /bin/rm '" +
                                         running.string() + "/'$$; printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"")
                             .string());
  test_hooks::set_pdf_wait(std::make_pair(1200, std::chrono::milliseconds(100)));  // two minutes for the release
  std::vector<std::string> saves;
  // Three different reports, so that the refusal of a second save of the same report does not come
  // into play.
  for (const char* name : {"report-a-20260101-080000.html", "report-b-20260101-080000.html", kReport}) {
    write_file(reports() / name, kPage);
    auto res = open((reports() / name).string());
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    saves.push_back(save_address(json::parse(res->body).get<std::string>()));
  }
  // Sized before the threads start: each thread writes only its own element, so no lock is needed
  // and nothing is reallocated.
  std::vector<json> answers(saves.size());
  std::vector<std::thread> saving;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    saving.emplace_back([&, i] {
      auto res = client().Get(saves[i]);
      // Parses without exceptions, because one that escaped the thread would end the program. A
      // bad body becomes a discarded value, which fails the is_object check below.
      answers[i] = res ? json::parse(res->body, nullptr, false) : json("no answer");
    });
  }
  const auto browsers_running = [&] {
    return std::distance(fs::directory_iterator(running), fs::directory_iterator());
  };
  // Reaching two shows that saves of different reports do run side by side and not one after
  // another.
  EXPECT_TRUE(testing::eventually([&] { return browsers_running() == 2; }));
  // The third was asked for with the others; it must not start while they run (a fault shows within
  // the time given; the limit only makes the check end).
  EXPECT_FALSE(testing::eventually([&] { return browsers_running() > 2; }, std::chrono::seconds(2)));
  // Lets the two running browsers finish; the third, started afterwards, finds the file already
  // there.
  write_file(release, "");
  for (auto& t : saving) t.join();
  test_hooks::set_pdf_wait(std::nullopt);

  for (const json& answer : answers) EXPECT_TRUE(answer.is_object() && answer.value("ok", false)) << answer;
  std::istringstream seen(read_file(counts));
  int runs = 0, most = 0;
  // Reads one number per browser run: counts of 1, 2 and 2 give runs = 3 and most = 2. This also
  // catches an overlap too short for the polling above to see.
  for (int n = 0; seen >> n; ++runs) most = std::max(most, n);
  EXPECT_EQ(runs, 3);
  EXPECT_LE(most, 2);
}

TEST_F(PreviewBridge, SaveFailuresAreAnswered) {
  const std::string address = open_address();
  const fs::path empty = tmp_.path() / "empty";
  fs::create_directories(empty);
  // The first folder has no browser in it at all; the second has one that writes a file which is
  // not a PDF.
  const std::pair<fs::path, std::string_view> cases[] = {
      {empty, reports::kNoBrowserText},
      {install_browser("printf 'not a pdf' > \"$out\""), reports::kPdfFailedText},
  };
  for (const auto& [bin, text] : cases) {
    ScopedEnv path("PATH", bin.string());
    // The query is ignored, so this is still a save request.
    auto res = client().Get(save_address(address) + "?again=1");
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body), (json{{"ok", false}, {"error", std::string(text)}})) << bin;
  }
  // Nothing but the report is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(reports()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace veltora
