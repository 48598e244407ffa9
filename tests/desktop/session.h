#pragma once
// A private desktop for one test: an Xvfb display and a session bus started by the test itself, the
// real `veltora` running on them, a stand-in tray host on that bus, and X11 look-ups on the window.

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltora::testing {

// Page-side helpers for a test page script: report(text) prints "[page] text" on the program's
// standard output; call(name, args) runs a command with the page's token, answering "<status> <body>".
inline constexpr const char* kPageCallHelpers = R"JS(
const report = (text) => window.webkit.messageHandlers.veltoraTest.postMessage(String(text));
const call = async (name, args) => {
  const r = await fetch('/ipc/' + encodeURIComponent(name), {method: 'POST',
    headers: {'X-Veltora-Token': window.__VELTORA_TOKEN__, 'Content-Type': 'application/json'},
    body: JSON.stringify(args || {})});
  return r.status + ' ' + await r.text();
};
)JS";

// Xvfb plus a session bus. ok() is false (with why()) when either cannot be started.
class DesktopSession {
 public:
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ok() const { return !display_.empty() && !bus_address_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }

 private:
  int xvfb_pid_ = -1;
  int bus_pid_ = -1;
  std::filesystem::path bus_config_;
  std::string display_;
  std::string bus_address_;
  std::string why_;
};

// `veltora` started on the session's display and bus; its output is collected as it comes.
class DesktopRun {
 public:
  DesktopRun(const DesktopSession& session, const std::vector<std::string>& extra_env);
  ~DesktopRun();  // kills the program if it still runs
  DesktopRun(const DesktopRun&) = delete;
  DesktopRun& operator=(const DesktopRun&) = delete;

  // Waits (up to a minute) until standard output contains `text`.
  bool wait_for_output(const std::string& text);
  // Waits (up to a minute) for the program to end; its exit code, or nullopt.
  std::optional<int> wait_exit();
  std::string out();
  std::string err();

 private:
  void reader();
  int pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::mutex mutex_;
  std::string out_, err_;
  bool reading_done_ = false;
  std::thread thread_;
};

// A service of our own on the session bus: owns `name`, serves the interfaces of `introspection_xml` at
// `path` on a thread of its own, and records every method call.
class FakeBusService {
 public:
  struct Call {
    std::string sender;
    std::string method;
    std::string args;  // the parameters as GVariant text, e.g. "('a', 1)"
  };
  // The answer to a call (null: no return values), and the value of a property.
  using Reply = std::function<GVariant*(const Call&, GVariant* parameters)>;
  using Property = std::function<GVariant*(const std::string& name)>;

  FakeBusService(const std::string& bus_address, const std::string& name, const std::string& path,
                 const std::string& introspection_xml, Reply reply = nullptr, Property property = nullptr);
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  bool ok() const;  // the name is ours
  std::vector<Call> calls();
  // Waits (up to a minute) until `method` was called.
  bool wait_for_call(const std::string& method);
  GDBusConnection* connection();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A StatusNotifier watcher with a host, enough for an indicator to register with it, and a reader of the
// registered item and its menu.
class FakeTrayHost {
 public:
  explicit FakeTrayHost(const std::string& bus_address);

  bool ok() const;
  // Waits (up to a minute) until an item registered.
  bool wait_for_item();
  // A text property of the registered item (Title, IconName, ...); empty when missing.
  std::string item_property(const char* name);
  // The top-level entries of the item's menu: (id, label).
  std::vector<std::pair<int, std::string>> menu();
  // Sends the "clicked" event for one menu entry.
  bool click(int id);

 private:
  std::pair<std::string, std::string> item();  // bus name and object path
  FakeBusService watcher_;
};

// The top-level X window titled `title` that is larger than a few pixels; 0 when there is none.
unsigned long find_window(const std::string& display, const std::string& title);
bool window_mapped(const std::string& display, unsigned long window);
// Waits (up to a minute) for a window titled `title` that is on screen; 0 when none came.
unsigned long wait_window(const std::string& display, const std::string& title);
// Waits (up to a minute) until the window's map state is `mapped`.
bool wait_mapped(const std::string& display, unsigned long window, bool mapped);
// Geometry of the window relative to the root: x, y, width, height; and its minimum size hints.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0, min_width = 0, min_height = 0, screen_width = 0, screen_height = 0;
};
WindowGeometry window_geometry(const std::string& display, unsigned long window);
// The sizes of the icons the window offers to the desktop (_NET_WM_ICON), as width x height.
std::vector<std::pair<long, long>> window_icon_sizes(const std::string& display, unsigned long window);
// Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
void request_close(const std::string& display, unsigned long window);
// Clicks the left mouse button in the middle of the window, as a user would.
void click_middle(const std::string& display, unsigned long window);
// Presses and releases Return in the window, as a keyboard would.
void press_return(const std::string& display, unsigned long window);
// Presses and releases Escape in the window.
void press_escape(const std::string& display, unsigned long window);
// Drags a text/uri-list from a window of the test's own onto the middle of `window` and drops it there, speaking
// the X drag-and-drop protocol as a file manager would. True once the target said it finished.
bool drop_uri_list(const std::string& display, unsigned long window, const std::string& uri_list);
// Saves the window's content as PNG; returns the number of distinct colours seen.
std::size_t screenshot(const std::string& display, unsigned long window, const std::filesystem::path& png);

}  // namespace veltora::testing
