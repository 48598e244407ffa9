/*
 * Checks calls to the `plugin:` facilities and passes them to a handler looked up by full name. A
 * call first goes through the access check, whose refusal text becomes the answer, and then
 * through a process-wide table that starts with three identity queries and grows by registration.
 * Grants and handlers are separate: a granted name may have no handler, and a handler runs only if
 * its name is granted. The table is shared between threads under its own mutex.
 */
#include "router/plugins.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/version.h"
#include "router/app_identity.h"

namespace veltora {

using nlohmann::json;

namespace {

// Names are matched whole and by linear scan, so the grouping and order here are for readers only.
// An entry lets a call past the first check but does not make the facility exist.
constexpr std::string_view kGrants[] = {
    // app
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:app|shell_version",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu: every command of the facility
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window: queries and the maximise toggle only
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
    // dialog
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    // notification
    "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|check_permissions",
    "plugin:notification|create_channel", "plugin:notification|delete_channel", "plugin:notification|get_active",
    "plugin:notification|get_pending", "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels", "plugin:notification|notify", "plugin:notification|permission_state",
    "plugin:notification|register_action_types", "plugin:notification|register_listener",
    "plugin:notification|remove_active", "plugin:notification|request_permission", "plugin:notification|show",
    // opener (open_path is deliberately not granted)
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // autostart
    "plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
};

constexpr std::string_view kOpenerScope[] = {"mailto:", "tel:", "http://", "https://"};

// Once the table is built, `handlers` is read or changed only with `mutex` held.
struct PluginTable {
  std::mutex mutex;
  std::map<std::string, PluginHandler, std::less<>> handlers;
};

// Built on first use; the language runs a static's initialiser once even with concurrent callers,
// so filling it needs no lock. It is never deleted, so the reference stays valid while other
// statics are destroyed at exit.
PluginTable& plugin_table() {
  static PluginTable* table = [] {
    auto* t = new PluginTable();
    // Identity queries need no window.
    t->handlers["plugin:app|name"] = [](const json&, Responder r) { r.ok(kProductName); };
    t->handlers["plugin:app|version"] = [](const json&, Responder r) { r.ok(kVersion); };
    t->handlers["plugin:app|identifier"] = [](const json&, Responder r) { r.ok(kAppIdentifier); };
    return t;
  }();
  return *table;
}

}  // namespace

std::span<const std::string_view> plugin_grants() { return kGrants; }

bool plugin_granted(std::string_view name) {
  return std::find(std::begin(kGrants), std::end(kGrants), name) != std::end(kGrants);
}

bool opener_scope_allows(std::string_view url) {
  return std::any_of(std::begin(kOpenerScope), std::end(kOpenerScope),
                     [&](std::string_view prefix) { return url.starts_with(prefix); });
}

// The order of the checks decides the text: an ungranted name gets "Command not found" from any
// window, and only a granted one learns that its window is refused.
std::optional<std::string> check_plugin_access(std::string_view name, std::string_view window_label, bool own_page,
                                               const json& args) {
  if (!plugin_granted(name)) return fmt::format("{} not allowed. Command not found", name);
  // Both conditions must hold: the window "main" is still refused while it shows a page that is
  // not the program's own.
  if (window_label != kMainWindowLabel || !own_page) {
    return fmt::format("{} not allowed on window \"{}\"", name, window_label);
  }
  if (name == "plugin:opener|open_url") {
    // Stays null when the arguments are not an object, as with a raw byte payload, or have no
    // `url` key. That case and a non-string value such as 5 share one answer.
    const json* url = nullptr;
    if (args.is_object()) {
      auto it = args.find("url");
      if (it != args.end()) url = &*it;
    }
    if (url == nullptr || !url->is_string()) return "invalid args `url` for command `open_url`: missing url";
    if (!opener_scope_allows(url->get_ref<const std::string&>())) {
      return fmt::format("Not allowed to open url {}", url->get_ref<const std::string&>());
    }
  }
  // Arguments of the other facilities are not examined here, so each handler must validate its
  // own.
  return std::nullopt;
}

// The name is not compared with the grants; a handler under an ungranted name is stored, but its
// calls are refused before the lookup.
void register_plugin_command(std::string name, PluginHandler handler) {
  auto& table = plugin_table();
  std::lock_guard lock(table.mutex);
  table.handlers[std::move(name)] = std::move(handler);
}

// `call.payload` must not be null. `args` refers into that payload, so a handler that finishes its
// work later must copy what it needs from it.
void route_plugin_call(CommandCall& call, bool own_page) {
  const json& args = payload_json(*call.payload);
  if (auto refused = check_plugin_access(call.name, call.window_label, own_page, args)) {
    call.responder.error(*refused);
    return;
  }
  // Copied under the lock and run after its release. The mutex is not recursive, so a handler that
  // registers another command would otherwise deadlock, and a slow one would hold up other calls.
  // The copy also stays alive if its table entry is replaced meanwhile.
  PluginHandler handler;
  {
    auto& table = plugin_table();
    std::lock_guard lock(table.mutex);
    auto it = table.handlers.find(call.name);
    if (it != table.handlers.end()) handler = it->second;
  }
  // Reached for a granted name nobody registered, such as "plugin:dialog|open" when only the
  // identity queries are present.
  if (!handler) {
    call.responder.error(fmt::format("{} 需要桌面窗口，当前以无窗口方式运行", call.name));
    return;
  }
  try {
    // The move hands the duty to answer to the handler, which may keep the responder and use it
    // after this function has returned.
    handler(args, std::move(call.responder));
  } catch (const std::exception& e) {
    if (!call.responder.answered()) call.responder.error(e.what());
  }
}

}  // namespace veltora
