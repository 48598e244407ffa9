#pragma once
// What the files of the desktop layer share. Everything here is touched on the GTK thread only;
// other threads reach it through post_to_ui.

#include <gtk/gtk.h>

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app_icon.h"

namespace veltora {
struct AppState;
}

namespace veltora::desktop {

inline constexpr const char* kMainWindowTitle = "Veltora";

struct Desktop {
  GtkApplication* app = nullptr;
  GtkWindow* main_window = nullptr;  // null once destroyed
  std::string origin;                // "http://127.0.0.1:<port>"
  std::string token;
  std::shared_ptr<AppState> state;
  std::optional<std::filesystem::path> data_dir;
};

// The one desktop of the process.
Desktop& desktop();

// Queues `task` on the GTK thread's loop; callable from any thread. Tasks run in the order posted.
void post_to_ui(std::function<void()> task);

// The main window with its web view, created from the fixed window definition and shown.
void create_main_window();
// Brings the main window back: restore, show, focus, each posted to the loop. Does nothing when the
// window is gone.
void show_main_window();
// The close-to-tray listener on the main window.
void install_close_handler();
// A new pixbuf with its own copy of the pixels; the caller unrefs it.
GdkPixbuf* to_pixbuf(const RgbaImage& image);
// Gives a window its own copy of a decoded icon.
void set_window_icon(GtkWindow* window, const RgbaImage& icon);
// For further windows such as the report preview: the built-in icon, or the warning
// "[App] 窗口图标解码失败: {e}" when it does not decode. (The taskbar icons a Windows build also loads from
// icons/icon.ico have no counterpart here.) Create such windows with the application (gtk_application_add_window)
// so that the loop ends only when the last one closes.
void set_report_window_icon(GtkWindow* window);

// One desktop notification, as the page's notification facility shows it. On the GTK thread only.
void show_notification(const std::string& title, const std::string& body);

// The tray icon and its menu. Throws std::runtime_error with a displayable text.
void build_tray();

// Runs once the main window exists: icon, scheduler and stored close-to-tray preference, close handler,
// tray. Never fails.
void setup_app();

// Installs the `plugin:` facilities that need the desktop.
void register_facilities();

// The chooser of `plugin:dialog|open` and `|save` (the same arguments) over `parent`; `done` gets the chosen
// path (or list), or null when cancelled, on the GTK thread.
void show_file_chooser(GtkWindow* parent, const nlohmann::json& args, bool saving,
                       std::function<void(const nlohmann::json&)> done);

// The report preview window (label "report-preview"): installs it as the preview of open_report_preview.
void install_report_preview();

// Opens an address with the system's handler; `done` gets an empty text or the error (on the GTK thread).
void open_with_system(const std::string& uri, std::function<void(std::string)> done);

}  // namespace veltora::desktop
