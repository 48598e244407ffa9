// The report preview window of the real program on a private X display: opened from the main page, it
// shows the report with its print bar through the scheme `report`; the main window cannot reach the
// save, and the real save dialog closed with Escape answers the page's request as cancelled.
// Skipped when Xvfb or dbus-daemon cannot be started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "session.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;
using testing::DesktopRun;
using testing::DesktopSession;
using testing::TempDir;

constexpr const char* kReport = "report-品牌A-20260101-080000.html";

const std::string kReporter = "const report = (t) => window.webkit.messageHandlers.veltoraTest.postMessage(String(t));\n";

// The main page opens the preview, then tries the save address itself.
std::string main_script(const fs::path& report_path) {
  return kReporter + R"JS(
(async () => {
  while (!document.getElementById('root')?.children.length) await new Promise(r => setTimeout(r, 100));
  const r = await fetch('/ipc/open_report_preview', {method: 'POST',
    headers: {'X-Veltora-Token': window.__VELTORA_TOKEN__, 'Content-Type': 'application/json'},
    body: JSON.stringify({path: )JS" + nlohmann::json(report_path.string()).dump() + R"JS(})});
  report('OPEN ' + r.status + ' ' + await r.text());
  try {
    const s = await fetch('report://preview/' + '0'.repeat(32) + '/__save_pdf__');
    report('MAIN-SAVE ' + s.status);
  } catch (e) {
    report('MAIN-SAVE refused');
  }
})();
)JS";
}

// The preview page clicks its own save button and reports the answer and the toast afterwards.
const std::string kPreviewScript = kReporter + R"JS(
(() => {
  const fetched = window.fetch;
  window.fetch = async (...args) => {
    const res = await fetched(...args);
    res.clone().text().then(t => report('ANSWER ' + t));
    return res;
  };
  const button = document.getElementById('cv-btn-pdf');
  const toast = document.getElementById('cv-toast');
  report('PREVIEW ' + location.href + ' bar=' + !!button + ' body=' + document.body.innerText.includes('正文') +
         ' token=' + (typeof window.__VELTORA_TOKEN__));
  button.click();
  const wait = setInterval(() => {
    if (button.disabled) return;
    clearInterval(wait);
    report('SETTLED toast=' + JSON.stringify(toast.textContent) + ' opacity=' + toast.style.opacity);
  }, 100);
})();
)JS";

class ReportPreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<DesktopSession>();
    if (!session_->ok()) GTEST_SKIP() << "no private desktop: " << session_->why();
    for (const char* dir : {"home", "share/veltora/reports", "config", "run"}) fs::create_directories(tmp_.path() / dir);
    for (const char* dir : {"run", "share/veltora", "share/veltora/reports"}) {
      fs::permissions(tmp_.path() / dir, fs::perms::owner_all);
    }
  }

  unsigned long wait_window(const std::string& title) { return testing::wait_window(session_->display(), title); }

  std::unique_ptr<DesktopSession> session_;
  TempDir tmp_;
};


TEST_F(ReportPreviewWindow, ShowsTheReportAndOnlyItSavesCancelledWithEscape) {
  const fs::path report = tmp_.path() / "share" / "veltora" / "reports" / kReport;
  testing::write_file(report, "<html><head><title>GEO 可见性简报 - 品牌A</title></head>"
                              "<body style=\"background:#fde68a\"><h1>正文</h1></body></html>");
  DesktopRun app(*session_, {"HOME=" + (tmp_.path() / "home").string(),
                             "XDG_DATA_HOME=" + (tmp_.path() / "share").string(),
                             "XDG_CONFIG_HOME=" + (tmp_.path() / "config").string(),
                             "XDG_RUNTIME_DIR=" + (tmp_.path() / "run").string(),
                             "VELTORA_TEST_PAGE_SCRIPT=" + main_script(report),
                             "VELTORA_TEST_PREVIEW_SCRIPT=" + kPreviewScript});

  const unsigned long preview = wait_window("报告预览");
  ASSERT_NE(preview, 0u) << app.out() << app.err();
  ASSERT_TRUE(app.wait_for_output("MAIN-SAVE")) << app.out() << app.err();
  ASSERT_TRUE(app.wait_for_output("[page] PREVIEW")) << app.out() << app.err();
  const testing::WindowGeometry geometry = testing::window_geometry(session_->display(), preview);
  EXPECT_EQ(geometry.width, 1100);
  EXPECT_EQ(geometry.height, 800);
  EXPECT_FALSE(testing::window_icon_sizes(session_->display(), preview).empty());

  // The save dialog of the preview's request; Escape closes it.
  const unsigned long dialog = wait_window("保存");
  ASSERT_NE(dialog, 0u) << app.out() << app.err();
  testing::press_escape(session_->display(), dialog);
  ASSERT_TRUE(app.wait_for_output("[page] SETTLED")) << app.out() << app.err();
  // The page is painted: the report's own background, its heading, the bar's two buttons.
  std::size_t colours = 0;
  for (int i = 0; i < 600 && colours <= 20; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    colours = testing::screenshot(session_->display(), preview, tmp_.path() / "preview.png");
  }
  EXPECT_GT(colours, 20u);

  const std::string out = app.out();
  EXPECT_NE(out.find("[page] OPEN 200 null"), std::string::npos) << out;
  EXPECT_NE(out.find("[page] MAIN-SAVE refused"), std::string::npos) << out;
  EXPECT_NE(out.find("[page] PREVIEW report://preview/"), std::string::npos) << out;
  EXPECT_NE(out.find(" bar=true body=true token=undefined"), std::string::npos) << out;
  EXPECT_NE(out.find("[page] ANSWER {\"cancelled\":true}"), std::string::npos) << out;
  EXPECT_NE(out.find("[page] SETTLED toast=\"\" opacity=0"), std::string::npos) << out;
}

}  // namespace
}  // namespace veltora
