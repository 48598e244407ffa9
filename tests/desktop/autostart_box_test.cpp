// The automation page's "开机自启" box in the real window: ticking it writes the XDG autostart entry,
// unticking it removes the entry. Skipped when Xvfb or dbus-daemon cannot be started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "session.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;

// Accepts the agreement once (then reloads), opens the automation page, waits for the box to be usable and clicks it twice,
// reporting the shell's answer after each click and pausing so the test can read the entry.
const std::string kScript = std::string(testing::kPageCallHelpers) + R"JS(
const sleep = (ms) => new Promise(done => setTimeout(done, ms));
const box = async () => {
  for (let i = 0; i < 300; i++) {
    const label = [...document.querySelectorAll('label')].find(l => l.textContent.trim() === '开机自启');
    const input = label && label.querySelector('input');
    // The box is enabled once the stored state has been read.
    if (input && !input.disabled) return input;
    await sleep(100);
  }
  return null;
};
(async () => {
  if (!sessionStorage.getItem('accepted')) {
    sessionStorage.setItem('accepted', '1');
    await call('accept_eula');
    location.hash = '#/automation';
    location.reload();
    return;
  }
  const input = await box();
  if (!input) { report('NO BOX'); return; }
  report('BOX ' + input.checked);
  input.click();
  await sleep(1500);
  report('ON ' + input.checked + ' ' + await call('plugin:autostart|is_enabled'));
  await sleep(4000);
  input.click();
  await sleep(1500);
  report('OFF ' + input.checked + ' ' + await call('plugin:autostart|is_enabled'));
})();
)JS";

TEST(AutostartBox, TickingWritesAndUntickingRemovesTheEntry) {
  testing::DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "no private desktop: " << session.why();
  testing::TempDir tmp;
  for (const char* dir : {"home", "share", "config", "run"}) fs::create_directories(tmp.path() / dir);
  fs::permissions(tmp.path() / "run", fs::perms::owner_all);
  const fs::path entry = tmp.path() / "config" / "autostart" / "veltora.desktop";

  testing::DesktopRun app(session, {"HOME=" + (tmp.path() / "home").string(),
                                    "XDG_DATA_HOME=" + (tmp.path() / "share").string(),
                                    "XDG_CONFIG_HOME=" + (tmp.path() / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (tmp.path() / "run").string(),
                                    "VELTORA_TEST_PAGE_SCRIPT=" + kScript});
  ASSERT_TRUE(app.wait_for_output("BOX false")) << app.out() << app.err();
  ASSERT_TRUE(app.wait_for_output("ON true 200 true")) << app.out() << app.err();
  ASSERT_TRUE(fs::exists(entry));
  // The entry as a desktop session would read it: a copy, so the later untick cannot race the check.
  const fs::path copy = tmp.path() / "veltora.desktop";
  fs::copy_file(entry, copy);
  const std::string validate = "desktop-file-validate '" + copy.string() + "' 2>&1";
  const auto [complaints, status] = testing::run_command(validate);
  EXPECT_EQ(status, 0) << complaints;
  EXPECT_EQ(complaints, "");

  ASSERT_TRUE(app.wait_for_output("OFF false 200 false")) << app.out() << app.err();
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace veltora
