// The real program on a private X display and session bus: the main window and its page, the bridge
// from the page, close-to-tray with and without a tray host, the tray's menu, a second start, the
// page's data across restarts, and a start on a database another program holds. Skipped when Xvfb or
// dbus-daemon cannot be started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "database/failure_policy.h"
#include "database/migrator.h"
#include "database/pool.h"
#include "database/settings.h"
#include "database/startup.h"
#include "session.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;
using testing::DesktopRun;
using testing::DesktopSession;
using testing::FakeTrayHost;
using testing::TempDir;

// Used both ways: tests wait for the main window by this title, and the locked-database test
// checks that no window carries it.
constexpr const char* kTitle = "Veltora";

// The argument types fix the shape of the replies: answer_notifications must return a tuple with
// the same signature as the "out" arguments here, such as (u) for Notify and (ssss) for
// GetServerInformation.
constexpr const char* kNotificationsXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

constexpr const char* kFileManagerXml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// Builds each reply as a tuple, even for a single value, because a D-Bus reply body is the list of
// the method's out arguments. A method that is not handled falls through to nullptr; of those
// declared in the XML that is only CloseNotification, which has no out argument.
GVariant* answer_notifications(const testing::FakeBusService::Call& call, GVariant*) {
  // The notification's id; the tests never look at it, so any fixed number serves.
  if (call.method == "Notify") return g_variant_new("(u)", 7u);
  if (call.method == "GetCapabilities") {
    // The "^as" format reads a C array up to its null pointer, so the last element has to stay.
    const gchar* caps[] = {"body", nullptr};
    return g_variant_new("(^as)", caps);
  }
  if (call.method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "veltora-tests", "1", "1.2");
  return nullptr;
}

// Page-side helpers for the scripts below: wait for the front end to render, call a command.
const std::string kPagePrelude = R"JS(
const rendered = () => new Promise(done => {
  const t = setInterval(() => { if (document.getElementById('root')?.children.length) { clearInterval(t); done(); } }, 100);
});
)JS" + std::string(testing::kPageCallHelpers);

// Gives each test its own display, bus and directory tree. Several starts within one test share
// these, which is what lets a second start find the first one and lets page data outlive a
// restart. A DesktopRun is local to the test body, so it is gone before the session and the
// directory are.
class DesktopWindow : public ::testing::Test {
 protected:
  // The session is made here and not in a constructor, because GTEST_SKIP in SetUp keeps the test
  // body from running. It also returns at once, so the directories are made only when there is a
  // desktop to use.
  void SetUp() override {
    session_ = std::make_unique<DesktopSession>();
    if (!session_->ok()) GTEST_SKIP() << "no private desktop: " << session_->why();
    for (const char* dir : {"home", "share", "config", "run"}) fs::create_directories(tmp_.path() / dir);
    // The XDG base directory rules ask for a runtime directory that only its owner can enter, mode
    // 0700; create_directories alone would leave the mode to the umask.
    fs::permissions(tmp_.path() / "run", fs::perms::owner_all);
  }

  // Environment entries for one start, in NAME=value form. All paths lead into the temporary
  // directory, so the program neither reads nor changes the real user's settings, data or
  // autostart entries.
  std::vector<std::string> env(const std::string& page_script = "") const {
    std::vector<std::string> e{
        "HOME=" + (tmp_.path() / "home").string(), "XDG_DATA_HOME=" + (tmp_.path() / "share").string(),
        "XDG_CONFIG_HOME=" + (tmp_.path() / "config").string(), "XDG_RUNTIME_DIR=" + (tmp_.path() / "run").string()};
    // The prelude goes in front so that the script can use rendered, call and report. Without a
    // script the variable is left out altogether and the page runs undisturbed.
    if (!page_script.empty()) e.push_back("VELTORA_TEST_PAGE_SCRIPT=" + kPagePrelude + page_script);
    return e;
  }

  // Follows from XDG_DATA_HOME in env(). Tests use it to prepare or change the database before a
  // start and to look for files left after an exit.
  fs::path data_dir() const { return tmp_.path() / "share" / "veltora"; }

  // Any window with this title, once it is on screen.
  unsigned long wait_window(const std::string& title) { return testing::wait_window(session_->display(), title); }

  unsigned long main_window() { return wait_window(kTitle); }

  // A pointer because the session can only be made in SetUp, where failure turns into a skip.
  std::unique_ptr<DesktopSession> session_;
  TempDir tmp_;
};

// One page script makes all the calls in turn, each awaited and its answer printed as a line of
// the program's output. The test waits for the last line, then checks the answers, and after that
// what reached the bus services, the window and the address handler.
TEST_F(DesktopWindow, ShowsTheFrontEndWhosePageReachesTheBackend) {
  // A handler of our own for mail and web addresses, so whatever the window hands to the system is written
  // down and reaches no one.
  const fs::path opened = tmp_.path() / "opened-urls";
  const fs::path handler = tmp_.path() / "url-handler.sh";
  // Appends one line for each address it is given, so the number of newlines in the file is the
  // number of addresses opened.
  testing::write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(tmp_.path() / "share" / "applications");
  // The entry sits under XDG_DATA_HOME, where desktop programs look for applications. %u stands
  // for a single address, which the script receives as $1.
  testing::write_file(tmp_.path() / "share" / "applications" / "veltora-test-urls.desktop",
                      "[Desktop Entry]\nType=Application\nName=Test URLs\nExec=" + handler.string() +
                          " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/http;x-scheme-handler/https;\n");
  // Declaring the MIME types above only makes the handler a candidate; this list makes it the
  // default for the three schemes.
  testing::write_file(tmp_.path() / "config" / "mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/mailto=veltora-test-urls.desktop\n"
                      "x-scheme-handler/http=veltora-test-urls.desktop\n"
                      "x-scheme-handler/https=veltora-test-urls.desktop\n");

  // A notification server and a file manager of our own on the bus.
  testing::FakeBusService notifications(session_->bus_address(), "org.freedesktop.Notifications",
                                        "/org/freedesktop/Notifications", kNotificationsXml, answer_notifications);
  testing::FakeBusService file_manager(session_->bus_address(), "org.freedesktop.FileManager1",
                                       "/org/freedesktop/FileManager1", kFileManagerXml);
  ASSERT_TRUE(notifications.ok() && file_manager.ok());
  // The space and the Chinese characters make the path differ from its URI form, so the reveal
  // check further down also covers the percent-encoding.
  const fs::path report_file = tmp_.path() / "报告 1.pdf";
  testing::write_file(report_file, "%PDF-1.4\n");

  // dump() turns the path into a quoted and escaped JSON string, which is also a valid JavaScript
  // literal, so it can be pasted into the script between the raw string pieces.
  DesktopRun app(*session_, env(R"JS(
(async () => {
  await rendered();
  report('NOTIFY ' + await call('plugin:notification|notify', {title: '探测完成', body: '共 3 个平台'}));
  report('PERMISSION ' + Notification.permission);
  new Notification('页面通知', {body: '来自页面'});
  report('REVEAL ' + await call('plugin:opener|reveal_item_in_dir', {path: )JS" +
                                nlohmann::json(report_file.string()).dump() + R"JS(}));
  report('REVEAL-MISSING ' + await call('plugin:opener|reveal_item_in_dir', {path: '/nowhere/x.pdf'}));
  report('PAGE url=' + location.href + ' token=' + (window.__VELTORA_TOKEN__ || '').length);
  report('PING ' + await call('ping'));
  report('VERSION ' + await call('plugin:app|version'));
  report('MAXIMIZED ' + await call('plugin:window|is_maximized'));
  report('FILE ' + await call('plugin:opener|open_url', {url: 'file:///etc/passwd'}));
  report('MAILTO ' + await call('plugin:opener|open_url', {url: 'mailto:brand@example.com'}));
  report('AUTOSTART ' + await call('plugin:autostart|enable') + ' / ' + await call('plugin:autostart|is_enabled'));
  report('SET-TITLE ' + await call('plugin:window|set_title', {value: 'x'}));
  // A script sending the page elsewhere goes nowhere; a link the user clicks that opens a new window goes
  // to the system (the link covers the whole page, and the test clicks it).
  location.href = 'http://127.0.0.1:59999/elsewhere';
  const link = document.createElement('a');
  link.href = 'mailto:link@example.com';
  link.target = '_blank';
  link.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:block';
  document.body.appendChild(link);
  report('STEPS DONE');
})();
)JS"));
  const unsigned long window = main_window();
  ASSERT_NE(window, 0u) << app.out() << app.err();
  // The script prints this after all its awaited calls and after adding the link. From here on the
  // output holds every answer, and a click in the window meets the link.
  ASSERT_TRUE(app.wait_for_output("STEPS DONE")) << app.out() << app.err();
  // A named copy, because the match results below keep iterators into the string that was
  // searched.
  const std::string out = app.out();

  // The token reached the page as a global and never appeared in its address (which holds the page shown).
  std::smatch ui;
  // Group 1 is the port, chosen by the program at start, and is needed for the next check; group 2
  // demands exactly 64 lower-case hex digits before the closing bracket of the pattern is
  // satisfied.
  ASSERT_TRUE(std::regex_search(out, ui, std::regex(R"(Veltora UI: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")));
  // Here "token=64" is the script's own text: the length of the global, not part of the address.
  // The address ends at /#/home, so the fragment that carried the token has been replaced.
  EXPECT_NE(out.find("PAGE url=http://127.0.0.1:" + ui[1].str() + "/#/home token=64"), std::string::npos) << out;
  EXPECT_NE(out.find("PING 200 \"pong\""), std::string::npos) << out;
  EXPECT_NE(out.find("VERSION 200 \"0.1.52\""), std::string::npos) << out;
  EXPECT_NE(out.find("MAXIMIZED 200 false"), std::string::npos) << out;
  // A refused command answers 400 with its reason as a JSON string, hence the escaped quotes
  // around the message.
  EXPECT_NE(out.find("FILE 400 \"Not allowed to open url file:///etc/passwd\""), std::string::npos) << out;
  EXPECT_NE(out.find("MAILTO 200 null"), std::string::npos) << out;
  // Only the status is checked: setting the title is not open to the page.
  EXPECT_NE(out.find("SET-TITLE 400"), std::string::npos) << out;
  EXPECT_NE(out.find("AUTOSTART 200 null / 200 true"), std::string::npos) << out;
  EXPECT_NE(out.find("NOTIFY 200 null"), std::string::npos) << out;
  EXPECT_NE(out.find("PERMISSION granted"), std::string::npos) << out;
  EXPECT_NE(out.find("REVEAL 200 null"), std::string::npos) << out;
  EXPECT_NE(out.find("REVEAL-MISSING 400 \"文件不存在：/nowhere/x.pdf\""), std::string::npos) << out;

  // Both notifications went to the desktop's notification service, the file to the file manager.
  std::vector<std::string> shown;
  // Looks at once, then every 100 ms, for about a minute at most. The list is rebuilt from all
  // recorded calls in each round; without the clear, one notification seen in two rounds would
  // count as two.
  for (int i = 0; i < 600 && shown.size() < 2; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown.clear();
    for (const auto& c : notifications.calls()) {
      if (c.method == "Notify") shown.push_back(c.args);
    }
  }
  ASSERT_EQ(shown.size(), 2u);
  // The order is fixed because the script awaits the first notification's answer before it creates
  // the second. The arguments are compared in GVariant text form, where title and body stand side
  // by side in single quotes.
  EXPECT_NE(shown[0].find("'探测完成', '共 3 个平台'"), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find("'页面通知', '来自页面'"), std::string::npos) << shown[1];
  ASSERT_TRUE(file_manager.wait_for_call("ShowItems"));
  gchar* uri = g_filename_to_uri(report_file.c_str(), nullptr, nullptr);
  // ShowItems takes a list of URIs and a startup id: here one URI, percent-encoded by GLib, and an
  // empty id.
  EXPECT_EQ(file_manager.calls().front().args, "(['" + std::string(uri) + "'], '')");
  // g_filename_to_uri returns newly allocated memory that the caller has to free.
  g_free(uri);
  const std::string entry = testing::read_file(tmp_.path() / "config" / "autostart" / "veltora.desktop");
  // The newline on both sides makes this a match of the whole line: the path of the built program
  // with no arguments after it.
  EXPECT_NE(entry.find("\nExec=" + std::string(VELTORA_BINARY_DIR) + "/veltora\n"), std::string::npos) << entry;

  // Centred at 1280 x 800, never smaller than 960 x 640.
  const auto g = testing::window_geometry(session_->display(), window);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 800);
  // Half of the space left over on each axis. On a 1920 x 1080 screen, for example, the corner
  // would be at 320, 140.
  EXPECT_EQ(g.x, (g.screen_width - 1280) / 2);
  EXPECT_EQ(g.y, (g.screen_height - 800) / 2);
  EXPECT_EQ(g.min_width, 960);
  EXPECT_EQ(g.min_height, 640);
  // The window carries the built-in icon.
  const auto icons = testing::window_icon_sizes(session_->display(), window);
  ASSERT_FALSE(icons.empty());
  // The L suffixes give the pair the type of two longs, to compare with the sizes read from the
  // window.
  EXPECT_EQ(icons.front(), std::make_pair(256L, 256L));

  // The picture of the window: a painted page has far more than the background colour.
  const fs::path shot = fs::path(VELTORA_BINARY_DIR) / "desktop-window.png";
  std::size_t colours = 0;
  // A mapped window may not be painted yet, so the picture is taken again until it shows more than
  // 20 colours or about a minute has passed. Each round writes to the same file, so the last
  // attempt is what remains to look at.
  for (int i = 0; i < 600 && colours <= 20; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    colours = testing::screenshot(session_->display(), window, shot);
  }
  EXPECT_GT(colours, 20u) << shot;

  // The refusal is logged apart from the script's own lines, so it needs its own wait. Once it is
  // there, the page has stayed where it was and still holds the link to click.
  ASSERT_TRUE(app.wait_for_output("已阻止窗口离开本程序页面: http://127.0.0.1:59999/elsewhere")) << app.out();
  testing::click_middle(session_->display(), window);
  std::string urls;
  // The handler runs as a separate process and creates the file on its first call, so a missing
  // file counts as empty. Two newlines mean that both mail addresses have arrived.
  for (int i = 0; i < 600 && std::count(urls.begin(), urls.end(), '\n') < 2; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    urls = fs::exists(opened) ? testing::read_file(opened) : "";
  }
  EXPECT_NE(urls.find("mailto:brand@example.com\n"), std::string::npos) << urls;
  EXPECT_NE(urls.find("mailto:link@example.com\n"), std::string::npos) << urls;
  // Checked last, when both expected addresses are in: the refused navigation was not handed to
  // the system instead.
  EXPECT_EQ(urls.find("127.0.0.1:59999"), std::string::npos) << urls;
}

// The script awaits each dialog's answer before it asks for the next, so one dialog is open at a
// time. The test has to end each of them, or the following title never appears.
TEST_F(DesktopWindow, DialogsOpenOverTheWindowAndAnswerTheirOutcome) {
  // Serves as the proposed path in the script and as the expected answer, both in the form dump()
  // gives it.
  const fs::path target = tmp_.path() / "问题导入模板.xlsx";
  DesktopRun app(*session_, env(R"JS(
(async () => {
  await rendered();
  report('MESSAGE ' + await call('plugin:dialog|message', {message: '导入完成', title: '提示', kind: 'info'}));
  report('SAVE ' + await call('plugin:dialog|save', {title: '保存问题导入模板', defaultPath: )JS" +
                                nlohmann::json(target.string()).dump() + R"JS(,
    filters: [{name: 'Excel', extensions: ['xlsx']}]}));
  report('OPEN ' + await call('plugin:dialog|open', {title: '选择文件', multiple: true}));
})();
)JS"));
  ASSERT_NE(main_window(), 0u) << app.out() << app.err();

  const unsigned long message = wait_window("提示");
  ASSERT_NE(message, 0u) << app.out();
  // A message box has nothing to choose, so closing it is a normal answer of null and not an
  // error.
  testing::request_close(session_->display(), message);
  ASSERT_TRUE(app.wait_for_output("[page] MESSAGE 200 null")) << app.out();

  // Return accepts the proposed name in the proposed folder.
  const unsigned long save = wait_window("保存问题导入模板");
  ASSERT_NE(save, 0u) << app.out();
  testing::press_return(session_->display(), save);
  ASSERT_TRUE(app.wait_for_output("[page] SAVE ")) << app.out();
  // The newline at the end pins the whole answer, so a path with anything added after it would not
  // match.
  EXPECT_NE(app.out().find("[page] SAVE 200 " + nlohmann::json(target.string()).dump() + "\n"), std::string::npos)
      << app.out();

  // Closing a chooser is a cancel: null.
  const unsigned long open = wait_window("选择文件");
  ASSERT_NE(open, 0u) << app.out();
  testing::request_close(session_->display(), open);
  EXPECT_TRUE(app.wait_for_output("[page] OPEN 200 null")) << app.out();
}

// The page listens for server-sent events and prints the data of each drop. The data must carry
// decoded local paths, although what is dropped is a list of URIs.
TEST_F(DesktopWindow, DroppedFilesReachThePageWithTheirPaths) {
  DesktopRun app(*session_, env(R"JS(
(async () => {
  await rendered();
  const events = new EventSource('/events?token=' + encodeURIComponent(window.__VELTORA_TOKEN__));
  events.addEventListener('drag-drop', (e) => report('DROP ' + e.data));
  events.onopen = () => report('LISTENING');
})();
)JS"));
  const unsigned long window = main_window();
  ASSERT_NE(window, 0u) << app.out() << app.err();
  // The page reports this once its event stream is open. A drop made before then could be sent out
  // with no one listening.
  ASSERT_TRUE(app.wait_for_output("[page] LISTENING")) << app.out();
  // The text/uri-list format: percent-encoded UTF-8 with CRLF after each entry. %20 has to come
  // back as a space and %E9%97%AE as one Chinese character.
  ASSERT_TRUE(testing::drop_uri_list(session_->display(), window,
                                     "file:///tmp/imports/%E9%97%AE%E9%A2%98%20%E5%AF%BC%E5%85%A5.xlsx\r\n"
                                     "file:///tmp/imports/access.log\r\n"));
  // A second drop: its event comes after anything the first drop could still have produced.
  ASSERT_TRUE(testing::drop_uri_list(session_->display(), window, "file:///tmp/second.txt\r\n"));
  // The text ends at the comma after the paths, so whatever other fields the event has are left
  // open.
  ASSERT_TRUE(app.wait_for_output(R"([page] DROP {"paths":["/tmp/second.txt"],)")) << app.out();
  const std::string out = app.out();
  const std::string first = R"([page] DROP {"paths":["/tmp/imports/问题 导入.xlsx","/tmp/imports/access.log"],)";
  ASSERT_NE(out.find(first), std::string::npos) << out;
  // If the first and the last occurrence are at the same place, there is exactly one.
  EXPECT_EQ(out.find(first), out.rfind(first)) << "one drop, one event\n" << out;
}

// Takes one process through hide, show from the tray, hide, show through a second start, and quit.
// The same window id is used throughout, so a window that was destroyed and made anew would not
// pass.
TEST_F(DesktopWindow, CloseHidesToTheTrayWhoseMenuShowsAndQuits) {
  // The host is on the bus before the program starts, so the program finds it when it sets up its
  // tray icon.
  FakeTrayHost tray(session_->bus_address());
  ASSERT_TRUE(tray.ok());
  DesktopRun app(*session_, env());
  const unsigned long window = main_window();
  ASSERT_NE(window, 0u) << app.out() << app.err();
  ASSERT_TRUE(tray.wait_for_item()) << app.out();
  // A tray failure is logged before this line, as the test without a tray host checks. Waiting for
  // it makes the absence of the failure text below mean something.
  ASSERT_TRUE(app.wait_for_output("[App] 数据库初始化完成，自动化任务已按表挂接")) << app.out();
  EXPECT_EQ(app.out().find("托盘初始化失败"), std::string::npos) << app.out();

  EXPECT_EQ(tray.item_property("Title"), "Veltora");
  // Each entry is a pair of the id to click and the label to show.
  const auto menu = tray.menu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].second, "打开Veltora");
  EXPECT_EQ(menu[1].second, "立即探测（全部项目）");
  EXPECT_EQ(menu[2].second, "退出");

  // Closing hides; the program lives on and the tray brings the same window back.
  testing::request_close(session_->display(), window);
  ASSERT_TRUE(testing::wait_mapped(session_->display(), window, false));
  ASSERT_TRUE(tray.click(menu[0].first));
  EXPECT_TRUE(testing::wait_mapped(session_->display(), window, true));

  // A second start hands over to the first, whose hidden window comes to the front.
  testing::request_close(session_->display(), window);
  ASSERT_TRUE(testing::wait_mapped(session_->display(), window, false));
  {
    // Same environment, hence the same data and runtime directories as the running program. It has
    // to end by itself with 0, and the braces finish it before the window is checked.
    DesktopRun second(*session_, env());
    EXPECT_EQ(second.wait_exit(), 0);
  }
  EXPECT_TRUE(testing::wait_mapped(session_->display(), window, true));
  // The title still leads to the first window's id, so the window on screen is the old one brought
  // back.
  EXPECT_EQ(testing::find_window(session_->display(), kTitle), window);

  ASSERT_TRUE(tray.click(menu[2].first));
  EXPECT_EQ(app.wait_exit(), 0);
  // Quitting from the menu is an orderly end: the scheduler reports that it stopped, and
  // bridge.json is removed from the data directory.
  EXPECT_NE(app.out().find("[Scheduler] 调度器已停止"), std::string::npos) << app.out();
  EXPECT_FALSE(fs::exists(data_dir() / "bridge.json"));
}

// No tray host is put on the bus here, so a hidden window could not be brought back from a tray.
// Closing therefore ends the program, without any setting being changed.
TEST_F(DesktopWindow, WithoutATrayHostClosingTheWindowEndsTheProgram) {
  DesktopRun app(*session_, env());
  const unsigned long window = main_window();
  ASSERT_NE(window, 0u) << app.out() << app.err();
  ASSERT_TRUE(app.wait_for_output("[App] 数据库初始化完成，自动化任务已按表挂接")) << app.out();
  const std::string out = app.out();
  const auto failed = out.find("ERROR veltora_lib: [App] 托盘初始化失败: ");
  ASSERT_NE(failed, std::string::npos) << out;
  // The search starts at the failure message, so a mention of the watcher earlier in the output
  // does not count.
  EXPECT_NE(out.find("org.kde.StatusNotifierWatcher", failed), std::string::npos) << out;
  // The tray is tried before the database is reported ready, and its failure does not stop the
  // start.
  EXPECT_LT(failed, out.find("[App] 数据库初始化完成"));

  testing::request_close(session_->display(), window);
  EXPECT_EQ(app.wait_exit(), 0);
}

// A start on a database another program holds ends; with a display the reason is in a message box,
// and the program ends, without a main window, once the box is closed.
TEST_F(DesktopWindow, ADatabaseAnotherProgramHoldsEndsTheStartWithAMessageBox) {
  {
    fs::create_directories(data_dir());
    // The database is fully set up first, so the lock is the only thing that can stop the start.
    // The pool is closed again before the holder takes its lock.
    auto made = db::init_database(data_dir(), [] { return std::make_shared<db::SchedulerObject>(); });
    ASSERT_TRUE(made);
    made->pool.close();
  }
  // Lives to the end of the test, so the lock is held during the whole start and until the program
  // has exited.
  testing::WriteLockHolder holder(data_dir() / "corvane.db");
  ASSERT_TRUE(holder.held());
  DesktopRun app(*session_, env());
  const unsigned long box = wait_window("Veltora 无法启动");
  ASSERT_NE(box, 0u) << app.out() << app.err();
  // One text is expected in three forms: after a prefix on standard error, after another in the
  // log, and as the cause of the message box. Its tail is SQLite's own message for a busy
  // database.
  const std::string reason = std::string(kDatabaseHeldSentence) + "：database is locked";
  EXPECT_NE(app.err().find("Veltora: " + reason + "\n"), std::string::npos) << app.err();
  EXPECT_NE(app.out().find("[App] 数据库初始化失败: " + reason), std::string::npos) << app.out();
  // Looked up while the box is still open, so the main window is absent because it was never shown
  // and not because the program has ended.
  EXPECT_EQ(testing::find_window(session_->display(), kTitle), 0u);
  testing::press_return(session_->display(), box);
  // A failed start has its own exit code, unlike the 0 of a normal quit.
  EXPECT_EQ(app.wait_exit(), 101);
}

// Two starts on the same directories with a change to the database in between. The tray host stays
// up for both, so it is the stored setting, and not a missing tray, that makes the last close end
// the program.
TEST_F(DesktopWindow, PageDataSurvivesARestartAndStoredFalseClosesTheWindow) {
  FakeTrayHost tray(session_->bus_address());
  ASSERT_TRUE(tray.ok());
  {
    DesktopRun first(*session_, env(R"JS(
(async () => { await rendered(); localStorage.setItem('veltora-test', 'kept'); report('STORED'); })();
)JS"));
    ASSERT_TRUE(first.wait_for_output("STORED")) << first.out() << first.err();
    ASSERT_NE(main_window(), 0u);
    ASSERT_TRUE(tray.wait_for_item());
    auto menu = tray.menu();
    ASSERT_EQ(menu.size(), 3u);
    // Ends the first run through the menu, since with a tray host closing the window would only
    // hide it.
    ASSERT_TRUE(tray.click(menu[2].first));
    ASSERT_EQ(first.wait_exit(), 0);
  }
  {
    // Written directly while no instance is running. The block closes the pool before the second
    // start opens the same file.
    auto pool = db::DbPool::open(db::PoolOptions::read_write(data_dir() / "corvane.db"));
    // Settings are stored as text, so the value is the word false and not a boolean.
    db::set_setting(pool, db::setting_keys::kCloseToTray, "false");
  }
  DesktopRun second(*session_, env(R"JS(
(async () => { await rendered(); report('READ ' + localStorage.getItem('veltora-test')); })();
)JS"));
  const unsigned long window = main_window();
  ASSERT_NE(window, 0u) << second.out() << second.err();
  ASSERT_TRUE(second.wait_for_output("READ ")) << second.out();
  // localStorage gives null for an unknown key, so a page with fresh storage would print "READ
  // null".
  EXPECT_NE(second.out().find("READ kept"), std::string::npos) << second.out();
  ASSERT_TRUE(second.wait_for_output("[App] 数据库初始化完成，自动化任务已按表挂接"));
  testing::request_close(session_->display(), window);
  // With the default setting the same close would hide the window and this wait would not see an
  // exit.
  EXPECT_EQ(second.wait_exit(), 0);
}

}  // namespace
}  // namespace veltora
