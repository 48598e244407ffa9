#include "session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <set>
#include <stdexcept>

#include "support/test_support.h"

extern char** environ;

namespace veltora::testing {

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

// Starts `argv` with fd 3 of the child being the write end of a fresh pipe; returns the pid (or -1)
// and the read end.
std::pair<int, int> spawn_with_fd3(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {-1, -1};
  }
  return {pid, fds[0]};
}

// The first line the child writes on fd 3, or "" when it writes none within the patience.
std::string read_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

void stop_child(int& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// A bus without service activation: nothing starts behind the test's back.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

DesktopSession::DesktopSession() {
  auto [xvfb, xfd] =
      spawn_with_fd3({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"});
  if (xvfb < 0) {
    why_ = "Xvfb cannot be started";
    return;
  }
  xvfb_pid_ = xvfb;
  const std::string number = read_line(xfd);
  ::close(xfd);
  if (number.empty()) {
    why_ = "Xvfb did not open a display";
    return;
  }
  char config[] = "/tmp/veltora-bus-XXXXXX";
  const int cfd = ::mkstemp(config);
  if (cfd < 0) {
    why_ = "no temporary file for the bus configuration";
    return;
  }
  ::close(cfd);
  bus_config_ = config;
  write_file(bus_config_, kBusConfig);
  auto [bus, bfd] = spawn_with_fd3(
      {"dbus-daemon", "--config-file=" + bus_config_.string(), "--nofork", "--nopidfile", "--print-address=3"});
  if (bus < 0) {
    why_ = "dbus-daemon cannot be started";
    return;
  }
  bus_pid_ = bus;
  bus_address_ = read_line(bfd);
  ::close(bfd);
  if (bus_address_.empty()) {
    why_ = "dbus-daemon did not print its address";
    return;
  }
  display_ = ":" + number;
}

DesktopSession::~DesktopSession() {
  stop_child(bus_pid_);
  stop_child(xvfb_pid_);
  if (!bus_config_.empty()) std::filesystem::remove(bus_config_);
}

DesktopRun::DesktopRun(const DesktopSession& session, const std::vector<std::string>& extra_env) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string program = std::string(VELTORA_BINARY_DIR) + "/veltora";
  // Xvfb has no GPU: the web view's buffer-sharing renderer would leave nothing an X screenshot can see.
  std::vector<std::string> env{"DISPLAY=" + session.display(),
                               "DBUS_SESSION_BUS_ADDRESS=" + session.bus_address(),
                               "GDK_BACKEND=x11",
                               "NO_COLOR=1",
                               "NO_AT_BRIDGE=1",
                               "PATH=/usr/bin:/bin",
                               "WEBKIT_DISABLE_DMABUF_RENDERER=1"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  pid_ = pid;
  out_fd_ = out[0];
  err_fd_ = err[0];
  thread_ = std::thread([this] { reader(); });
}

void DesktopRun::reader() {
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      std::lock_guard lock(mutex_);
      if (n > 0)
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      else
        (i == 0 ? out_open : err_open) = false;
    }
  }
  std::lock_guard lock(mutex_);
  reading_done_ = true;
}

DesktopRun::~DesktopRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (thread_.joinable()) thread_.join();
  ::close(out_fd_);
  ::close(err_fd_);
}

bool DesktopRun::wait_for_output(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (out_.find(text) != std::string::npos) return true;
      if (reading_done_) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::optional<int> DesktopRun::wait_exit() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (thread_.joinable()) thread_.join();
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string DesktopRun::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string DesktopRun::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

// ---------------------------------------------------------------------------------------------------

namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

struct FakeBusService::Impl {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::thread thread;
  bool owns_name = false;
  Reply reply;
  Property property;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gchar* printed = g_variant_print(parameters, FALSE);
    Call call{sender, method, printed};
    g_free(printed);
    GVariant* answer = self->reply ? self->reply(call, parameters) : nullptr;
    {
      std::lock_guard lock(self->mutex);
      self->calls.push_back(std::move(call));
    }
    self->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, answer);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return self->property ? self->property(name) : nullptr;
  }
};

FakeBusService::FakeBusService(const std::string& bus_address, const std::string& name, const std::string& path,
                               const std::string& introspection_xml, Reply reply, Property property)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.reply = std::move(reply);
  d.property = std::move(property);
  d.context = g_main_context_new();
  d.loop = g_main_loop_new(d.context, FALSE);
  g_main_context_push_thread_default(d.context);
  d.bus = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (d.bus != nullptr) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {Impl::on_call, Impl::on_get, nullptr, {}};
    for (GDBusInterfaceInfo** iface = node->interfaces; iface && *iface; ++iface) {
      g_dbus_connection_register_object(d.bus, path.c_str(), *iface, &vtable, &d, nullptr, nullptr);
    }
    g_dbus_node_info_unref(node);
    GVariant* answer = g_dbus_connection_call_sync(
        d.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (answer != nullptr) {
      guint32 result = 0;
      g_variant_get(answer, "(u)", &result);
      d.owns_name = result == 1;
      g_variant_unref(answer);
    }
  }
  g_main_context_pop_thread_default(d.context);
  d.thread = std::thread([&d] {
    g_main_context_push_thread_default(d.context);
    g_main_loop_run(d.loop);
    g_main_context_pop_thread_default(d.context);
  });
}

FakeBusService::~FakeBusService() {
  Impl& d = *impl_;
  g_main_context_invoke(
      d.context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      d.loop);
  d.thread.join();
  if (d.bus != nullptr) {
    g_dbus_connection_close_sync(d.bus, nullptr, nullptr);
    g_object_unref(d.bus);
  }
  g_main_loop_unref(d.loop);
  g_main_context_unref(d.context);
}

bool FakeBusService::ok() const { return impl_->owns_name; }

std::vector<FakeBusService::Call> FakeBusService::calls() {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

bool FakeBusService::wait_for_call(const std::string& method) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, kPatience, [&] {
    for (const auto& c : impl_->calls) {
      if (c.method == method) return true;
    }
    return false;
  });
}

GDBusConnection* FakeBusService::connection() { return impl_->bus; }

FakeTrayHost::FakeTrayHost(const std::string& bus_address)
    : watcher_(bus_address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml, nullptr,
               [this](const std::string& name) -> GVariant* {
                 if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                 if (name == "ProtocolVersion") return g_variant_new_int32(0);
                 GVariantBuilder items;
                 g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
                 const auto [bus, path] = item();
                 if (!bus.empty()) g_variant_builder_add(&items, "s", (bus + path).c_str());
                 return g_variant_builder_end(&items);
               }) {}

bool FakeTrayHost::ok() const { return watcher_.ok(); }

bool FakeTrayHost::wait_for_item() { return watcher_.wait_for_call("RegisterStatusNotifierItem"); }

// The indicator registers either its object path (the bus name is then the caller's) or its bus name.
std::pair<std::string, std::string> FakeTrayHost::item() {
  for (const auto& call : watcher_.calls()) {
    if (call.method != "RegisterStatusNotifierItem") continue;
    const std::string service = call.args.substr(2, call.args.size() - 5);  // "('x',)" -> x
    if (service.starts_with("/")) return {call.sender, service};
    return {service, "/StatusNotifierItem"};
  }
  return {};
}

std::string FakeTrayHost::item_property(const char* name) {
  const auto [bus, path] = item();
  GVariant* reply =
      g_dbus_connection_call_sync(watcher_.connection(), bus.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply == nullptr) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::vector<std::pair<int, std::string>> FakeTrayHost::menu() {
  std::vector<std::pair<int, std::string>> entries;
  const std::string menu_path = item_property("Menu");
  const std::string bus = item().first;
  if (menu_path.empty()) return entries;
  const gchar* no_names[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      watcher_.connection(), bus.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, no_names), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply == nullptr) return entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
    const gchar* label = nullptr;
    entries.emplace_back(id, g_variant_lookup(props, "label", "&s", &label) ? label : "");
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

bool FakeTrayHost::click(int id) {
  const std::string menu_path = item_property("Menu");
  GVariant* reply = g_dbus_connection_call_sync(watcher_.connection(), item().first.c_str(), menu_path.c_str(),
                                                "com.canonical.dbusmenu", "Event",
                                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// ---------------------------------------------------------------------------------------------------

namespace {

struct XDisplay {
  explicit XDisplay(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~XDisplay() {
    if (d) XCloseDisplay(d);
  }
  Display* d;
};

std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

}  // namespace

unsigned long find_window(const std::string& display, const std::string& title) {
  XDisplay x(display);
  if (!x.d) return 0;
  Window root = DefaultRootWindow(x.d), parent, *children = nullptr;
  unsigned int count = 0;
  unsigned long found = 0;
  if (XQueryTree(x.d, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x.d, children[i], &a) && a.width > 100 && window_title(x.d, children[i]) == title) {
        found = children[i];
      }
    }
  }
  if (children) XFree(children);
  return found;
}

bool window_mapped(const std::string& display, unsigned long window) {
  XDisplay x(display);
  XWindowAttributes a;
  return x.d && XGetWindowAttributes(x.d, window, &a) && a.map_state == IsViewable;
}

unsigned long wait_window(const std::string& display, const std::string& title) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = find_window(display, title); w && window_mapped(display, w)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

bool wait_mapped(const std::string& display, unsigned long window, bool mapped) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (window_mapped(display, window) == mapped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

WindowGeometry window_geometry(const std::string& display, unsigned long window) {
  XDisplay x(display);
  WindowGeometry g;
  XWindowAttributes a;
  if (!x.d || !XGetWindowAttributes(x.d, window, &a)) return g;
  Window child;
  XTranslateCoordinates(x.d, window, DefaultRootWindow(x.d), 0, 0, &g.x, &g.y, &child);
  g.width = a.width;
  g.height = a.height;
  g.screen_width = DisplayWidth(x.d, DefaultScreen(x.d));
  g.screen_height = DisplayHeight(x.d, DefaultScreen(x.d));
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(x.d, window, &hints, &supplied) && (hints.flags & PMinSize)) {
    g.min_width = hints.min_width;
    g.min_height = hints.min_height;
  }
  return g;
}

std::vector<std::pair<long, long>> window_icon_sizes(const std::string& display, unsigned long window) {
  std::vector<std::pair<long, long>> sizes;
  XDisplay x(display);
  if (!x.d) return sizes;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x.d, window, XInternAtom(x.d, "_NET_WM_ICON", False), 0, 1L << 24, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const long* values = reinterpret_cast<const long*>(data);  // 32-bit items arrive as longs
    for (unsigned long i = 0; i + 2 <= count;) {
      const long w = values[i], h = values[i + 1];
      if (w <= 0 || h <= 0) break;
      sizes.emplace_back(w, h);
      i += 2 + static_cast<unsigned long>(w * h);
    }
  }
  if (data) XFree(data);
  return sizes;
}

void request_close(const std::string& display, unsigned long window) {
  XDisplay x(display);
  if (!x.d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.d, window, False, NoEventMask, &e);
  XFlush(x.d);
}

void click_middle(const std::string& display, unsigned long window) {
  XDisplay x(display);
  XWindowAttributes a;
  if (!x.d || !XGetWindowAttributes(x.d, window, &a)) return;
  int left = 0, top = 0;
  Window child;
  XTranslateCoordinates(x.d, window, DefaultRootWindow(x.d), 0, 0, &left, &top, &child);
  XTestFakeMotionEvent(x.d, DefaultScreen(x.d), left + a.width / 2, top + a.height / 2, CurrentTime);
  XTestFakeButtonEvent(x.d, 1, True, CurrentTime);
  XTestFakeButtonEvent(x.d, 1, False, CurrentTime);
  XFlush(x.d);
}

namespace {

void press_key(const std::string& display, unsigned long window, KeySym keysym) {
  XDisplay x(display);
  if (!x.d) return;
  // Without a window manager nobody gives the dialog the keyboard focus; do it as one would, then type.
  XSetInputFocus(x.d, window, RevertToParent, CurrentTime);
  XSync(x.d, False);
  const KeyCode key = XKeysymToKeycode(x.d, keysym);
  XTestFakeKeyEvent(x.d, key, True, CurrentTime);
  XTestFakeKeyEvent(x.d, key, False, CurrentTime);
  XFlush(x.d);
}

}  // namespace

void press_return(const std::string& display, unsigned long window) { press_key(display, window, XK_Return); }
void press_escape(const std::string& display, unsigned long window) { press_key(display, window, XK_Escape); }

bool drop_uri_list(const std::string& display, unsigned long target, const std::string& uri_list) {
  XDisplay x(display);
  if (!x.d) return false;
  Display* d = x.d;
  const Window root = DefaultRootWindow(d);
  const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(d, "XdndSelection", False);
  const Atom uri_type = XInternAtom(d, "text/uri-list", False);
  const Atom copy = XInternAtom(d, "XdndActionCopy", False);
  XSetSelectionOwner(d, selection, source, CurrentTime);

  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
  };
  // Serves the selection to whoever asks; only the uri list is on offer.
  auto serve = [&](const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (r.target == uri_type) {
      XChangeProperty(d, r.requestor, r.property, uri_type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
      reply.xselection.property = r.property;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
  };
  // Handles events until one ClientMessage of `type` arrives.
  auto await_message = [&](const char* type) {
    const Atom wanted = XInternAtom(d, type, False);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) serve(e.xselectionrequest);
        if (e.type == ClientMessage && e.xclient.message_type == wanted) return true;
      }
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    return false;
  };

  XWindowAttributes a;
  XGetWindowAttributes(d, target, &a);
  int left = 0, top = 0;
  Window child;
  XTranslateCoordinates(d, target, root, 0, 0, &left, &top, &child);
  const long where = (static_cast<long>(left + a.width / 2) << 16) | (top + a.height / 2);
  XWarpPointer(d, None, root, 0, 0, 0, 0, left + a.width / 2, top + a.height / 2);

  send("XdndEnter", 5L << 24, static_cast<long>(uri_type), 0, 0);
  send("XdndPosition", 0, where, CurrentTime, static_cast<long>(copy));
  bool finished = await_message("XdndStatus");
  if (finished) {
    send("XdndDrop", 0, CurrentTime, 0, 0);
    finished = await_message("XdndFinished");
  }
  XDestroyWindow(d, source);
  XFlush(d);
  return finished;
}

std::size_t screenshot(const std::string& display, unsigned long window, const std::filesystem::path& png) {
  XDisplay x(display);
  XWindowAttributes a;
  if (!x.d || !XGetWindowAttributes(x.d, window, &a)) return 0;
  // Read from the screen, where the web view's own surfaces have been composed into the window.
  int left = 0, top = 0;
  Window child;
  XTranslateCoordinates(x.d, window, DefaultRootWindow(x.d), 0, 0, &left, &top, &child);
  XImage* image = XGetImage(x.d, DefaultRootWindow(x.d), left, top, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return 0;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, a.width, a.height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::set<unsigned long> colours;
  for (int y = 0; y < a.height; ++y) {
    for (int x2 = 0; x2 < a.width; ++x2) {
      const unsigned long p = XGetPixel(image, x2, y);
      colours.insert(p & 0xffffff);
      guchar* out = pixels + y * stride + x2 * 3;
      out[0] = static_cast<guchar>((p >> 16) & 0xff);
      out[1] = static_cast<guchar>((p >> 8) & 0xff);
      out[2] = static_cast<guchar>(p & 0xff);
    }
  }
  XDestroyImage(image);
  gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return colours.size();
}

}  // namespace veltora::testing
