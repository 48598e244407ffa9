#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "core/log.h"
#include "desktop/desktop.h"
#include "process/runtime.h"
#include "router/app_state.h"
#include "scheduler/scheduler.h"

namespace veltora::desktop {

namespace {

constexpr const char* kTarget = "veltora_lib::tray";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// An indicator is created without complaint even when nothing on the desktop will ever show it, and
// a window hidden to an invisible tray could not come back. So a missing StatusNotifier host counts
// as a tray that could not be built.
void require_tray_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = std::string("系统托盘不可用：无法连接会话总线: ") + (error ? error->message : "");
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  gboolean has_owner = FALSE;
  if (owned != nullptr) {
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
  }
  g_clear_error(&error);
  if (!has_owner) {
    g_object_unref(bus);
    throw std::runtime_error(std::string("系统托盘不可用：会话总线上没有托盘宿主（") + kWatcher + "）");
  }
  GVariant* host =
      g_dbus_connection_call_sync(bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(bus);
  if (host == nullptr) return;  // a watcher that does not say is taken at its word
  GVariant* value = nullptr;
  g_variant_get(host, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(host);
  if (!registered)
    throw std::runtime_error("系统托盘不可用：托盘宿主未注册（IsStatusNotifierHostRegistered 为 false）");
}

// The indicator shows icons by name from a folder, so the decoded image is written there as PNG.
std::string write_icon_folder(const RgbaImage& icon) {
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/veltora-tray";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) throw std::runtime_error("无法创建托盘图标目录: " + dir);
  GdkPixbuf* pixbuf = to_pixbuf(icon);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  const std::string file = dir + "/veltora-tray.png";
  const bool written = encoded && g_file_set_contents(file.c_str(), png, static_cast<gssize>(size), &error) != FALSE;
  g_free(png);
  if (!written) {
    std::string text = std::string("托盘图标写入失败: ") + (error ? error->message : "");
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
  return dir;
}

void run_probe_task() {
  const auto state = desktop().state;
  if (!state) return;
  try {
    scheduler::run_probe_tasks_now(state->db);
  } catch (const std::exception& e) {
    VLOG_ERROR(kTarget, "[Tray] 立即探测失败: {}", e.what());
  }
}

void run_quit_task() {
  if (const auto state = desktop().state) scheduler::stop_scheduler(*state->scheduler);
  post_to_ui([] { g_application_quit(G_APPLICATION(desktop().app)); });
}

void on_tray_menu_event(GtkMenuItem* item, gpointer) {
  const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "veltora-id"));
  if (id == "tray_show") {
    show_main_window();
  } else if (id == "tray_probe") {
    spawn_detached(run_probe_task);
  } else if (id == "tray_quit") {
    spawn_detached(run_quit_task);
  }
}

GtkWidget* menu_item(GtkWidget* menu, const char* id, const char* label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_object_set_data(G_OBJECT(item), "veltora-id", const_cast<char*>(id));
  g_signal_connect(item, "activate", G_CALLBACK(on_tray_menu_event), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

void build_tray() {
  require_tray_host();
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = menu_item(menu, "tray_show", "打开Veltora");
  menu_item(menu, "tray_probe", "立即探测（全部项目）");
  menu_item(menu, "tray_quit", "退出");
  gtk_widget_show_all(menu);

  const std::string icon_dir = write_icon_folder(load_tray_icon());
  // Lives until the process ends; nothing changes or removes it.
  AppIndicator* indicator = app_indicator_new_with_path("veltora", "veltora-tray",
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  app_indicator_set_title(indicator, "Veltora");
  app_indicator_set_icon_full(indicator, "veltora-tray", "Veltora");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // Status-notifier hosts open the menu on a left click; the middle click shows the window directly.
  app_indicator_set_secondary_activate_target(indicator, show);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  VLOG_DEBUG(kTarget, "[Tray] 托盘图标已创建");
}

}  // namespace veltora::desktop
