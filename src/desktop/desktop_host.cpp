/*
 * Starts GTK, fills the shared desktop state and runs the application until it quits.
 * open_desktop_host comes first, as it initialises GTK and hands out the host object. run copies
 * the launch values into the object behind desktop(), registers the page's commands and enters the
 * main loop, whose activate signal builds the window from those values. Work for the GTK thread is
 * queued with post_to_ui. show_start_failure needs no GtkApplication, because its dialog runs a
 * loop of its own.
 */
#include "shell/desktop_host.h"

#include <glib-unix.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "core/log.h"
#include "desktop/desktop.h"
#include "router/app_identity.h"

namespace veltora {

namespace desktop {

namespace {

constexpr const char* kTarget = "veltora_lib::desktop";
constexpr const char* kStartFailureTitle = "Veltora 无法启动";

std::filesystem::path port_file(const std::filesystem::path& data_dir) { return data_dir / "webview" / "origin-port"; }

gboolean quit_on_signal(gpointer app) {
  VLOG_INFO(kTarget, "[App] 收到退出信号，正在退出");
  // Quitting sends the window no close request, so close-to-tray cannot turn it into a hide. GLib
  // calls this from the main loop, not in signal context, so GTK calls are allowed.
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

gboolean raise_on_signal(gpointer) {
  show_main_window();
  return G_SOURCE_CONTINUE;
}

// Every window the program opens, dialogs included, starts out with the application icon.
void set_default_window_icon() {
  try {
    const RgbaImage icon = decode_app_icon();
    GdkPixbuf* pixbuf = to_pixbuf(icon);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "failed to load the default window icon from the application icon resource: {}", e.what());
  }
}

gboolean close_dialog_on_signal(gpointer dialog) {
  // The response makes gtk_dialog_run return, and show_start_failure then cleans up as after a
  // click.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  return G_SOURCE_CONTINUE;
}

// Start-up blocked these signals in every thread. The handlers go in first, then this thread takes
// them, so a signal is never left to its default action; processes started from this thread
// (browsers, the web view's helpers) inherit an ordinary signal mask.
void take_signals_on_this_thread() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void on_activate(GtkApplication*, gpointer) {
  // A non-unique application is activated once, by its own run.
  if (desktop().main_window != nullptr) return;
  set_default_window_icon();
  create_main_window();
  setup_app();
}

class GtkDesktopHost final : public DesktopHost {
 public:
  explicit GtkDesktopHost(std::optional<std::filesystem::path> data_dir) : data_dir_(std::move(data_dir)) {}

  int preferred_port() const override {
    if (!data_dir_) return 0;
    std::ifstream in(port_file(*data_dir_));
    int port = 0;
    // Zero means no preference: a missing file, text such as "abc" and a port outside the range,
    // such as 80, all give 0, while "49152" is returned as it is.
    if (!(in >> port) || port < 1024 || port > 65535) return 0;
    return port;
  }

  int run(const DesktopLaunch& launch) override {
    Desktop& d = desktop();
    d.origin = "http://127.0.0.1:" + std::to_string(launch.port);
    d.token = launch.token;
    d.state = launch.state;
    d.data_dir = launch.data_dir;
    // Web storage belongs to an origin, port included, so a later run finds the same local storage
    // only on the same port.
    remember_port(launch.port);

    d.app = gtk_application_new(kAppIdentifier, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(d.app, "activate", G_CALLBACK(on_activate), nullptr);
    register_facilities();
    install_report_preview();

    g_unix_signal_add(SIGINT, quit_on_signal, d.app);
    g_unix_signal_add(SIGTERM, quit_on_signal, d.app);
    g_unix_signal_add(SIGUSR2, raise_on_signal, nullptr);
    take_signals_on_this_thread();

    return g_application_run(G_APPLICATION(d.app), 0, nullptr);
  }

  void show_start_failure(const std::string& reason) override {
    set_default_window_icon();
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            kStartFailureTitle);
    gtk_window_set_title(GTK_WINDOW(box), kStartFailureTitle);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", reason.c_str());
    const guint on_int = g_unix_signal_add(SIGINT, close_dialog_on_signal, box);
    const guint on_term = g_unix_signal_add(SIGTERM, close_dialog_on_signal, box);
    take_signals_on_this_thread();
    gtk_dialog_run(GTK_DIALOG(box));
    // Both sources hold the raw box pointer, so they are removed before the dialog is destroyed.
    g_source_remove(on_int);
    g_source_remove(on_term);
    gtk_widget_destroy(box);
  }

 private:
  void remember_port(int port) const {
    if (!data_dir_) return;
    std::error_code ec;
    // The error is not looked at here: without the folder the file below fails to open, which is
    // logged, and the program runs on.
    std::filesystem::create_directories(port_file(*data_dir_).parent_path(), ec);
    std::ofstream out(port_file(*data_dir_), std::ios::trunc);
    out << port << '\n';
    if (!out) VLOG_WARN(kTarget, "[App] 无法记录窗口页面的端口: {}", port_file(*data_dir_).string());
  }

  std::optional<std::filesystem::path> data_dir_;
};

}  // namespace

Desktop& desktop() {
  // Allocated once and never deleted, so code still running during exit can go on using it.
  static Desktop* instance = new Desktop();
  return *instance;
}

void post_to_ui(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  // Any thread may call this. The task runs once, at default priority and so ahead of redraws, and
  // GLib then calls the second lambda to free the heap copy.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace desktop

std::unique_ptr<DesktopHost> open_desktop_host(const std::optional<std::filesystem::path>& data_dir) {
  g_set_prgname("veltora");
  g_set_application_name(kProductName);
  // False means no display could be opened; the caller gets null instead of a host.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<desktop::GtkDesktopHost>(data_dir);
}

}  // namespace veltora
