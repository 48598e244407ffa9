#pragma once
// The `plugin:` facilities (dialogs, notifications, opener, start at login, identity queries) that pages
// call through the bridge like commands, e.g. "plugin:opener|open_url". Every call passes the access
// check first: the name must be on the grant list, the caller must be the window "main" showing one of the
// program's own pages, and `plugin:opener|open_url` must name an address inside the opener scope.
// The desktop layer registers the facilities it implements; without a window only the identity queries
// answer and everything else says it needs the desktop window.
//
//   register_plugin_command("plugin:dialog|message", [](const nlohmann::json& args, Responder r) {
//     ... show the dialog on the GTK thread, later: r.ok(nullptr);
//   });

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "router/command_router.h"

namespace veltora {

inline constexpr std::string_view kPluginPrefix = "plugin:";
inline constexpr std::string_view kMainWindowLabel = "main";

// The whole grant list, each entry a full name such as "plugin:window|is_maximized".
std::span<const std::string_view> plugin_grants();
bool plugin_granted(std::string_view name);

// True when the address matches one of "mailto:*", "tel:*", "http://*", "https://*" (case-sensitive).
bool opener_scope_allows(std::string_view url);

// Nullopt when the call may proceed, else the error text the page gets.
std::optional<std::string> check_plugin_access(std::string_view name, std::string_view window_label, bool own_page,
                                               const nlohmann::json& args);

using PluginHandler = std::function<void(const nlohmann::json& args, Responder responder)>;

// Installs (or replaces) the implementation of one granted facility command.
void register_plugin_command(std::string name, PluginHandler handler);

// Checks access and runs the facility; always answers the call.
void route_plugin_call(CommandCall& call, bool own_page);

}  // namespace veltora
