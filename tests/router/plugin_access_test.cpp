// The access check in front of every `plugin:` facility: the grant list, the window label, the page's
// origin and the opener scope.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "router/plugins.h"

namespace veltora {
namespace {

using nlohmann::json;

bool allowed(std::string_view name, std::string_view label = "main", bool own_page = true, const json& args = {}) {
  return !check_plugin_access(name, label, own_page, args.is_null() ? json::object() : args).has_value();
}

TEST(PluginAccess, GrantListHoldsExactlyTheGrantedCommands) {
  const auto grants = plugin_grants();
  EXPECT_EQ(grants.size(), 116u);
  EXPECT_EQ(std::set<std::string_view>(grants.begin(), grants.end()).size(), grants.size());

  for (const char* name : {"plugin:app|version", "plugin:window|is_maximized", "plugin:window|internal_toggle_maximize",
                           "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
                           "plugin:notification|notify", "plugin:opener|reveal_item_in_dir", "plugin:autostart|enable",
                           "plugin:event|listen", "plugin:menu|popup", "plugin:tray|set_tooltip"}) {
    EXPECT_TRUE(allowed(name)) << name;
  }
  // Window changes, new web views, opening files, hiding/showing/ending the application, and any spelling
  // that is not the exact granted text.
  for (const char* name :
       {"plugin:window|set_title", "plugin:window|close", "plugin:window|hide", "plugin:window|set_size",
        "plugin:webview|create_webview", "plugin:opener|open_path", "plugin:app|app_hide", "plugin:app|app_show",
        "plugin:app|set_app_theme", "plugin:process|exit", "plugin:Window|is_maximized", "plugin:window|is_maximized ",
        "plugin:window|IS_MAXIMIZED", "window|is_maximized", "plugin:"}) {
    EXPECT_FALSE(allowed(name)) << name;
  }
}

TEST(PluginAccess, OnlyTheMainWindowsOwnPagesGetFacilities) {
  for (const char* label : {"report-preview", "Main", "main ", "", "main2"}) {
    EXPECT_FALSE(allowed("plugin:app|version", label)) << label;
  }
  EXPECT_FALSE(allowed("plugin:app|version", "main", /*own_page=*/false));
  EXPECT_TRUE(allowed("plugin:app|version", "main", true));
}

TEST(PluginAccess, OpenerScopeIsFourCaseSensitiveSchemes) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"mailto:brand@example.com", true},
      {"tel:+86-10-1234", true},
      {"http://example.com/a?b", true},
      {"https://example.com", true},
      {"https://", true},
      {"HTTPS://example.com", false},
      {"Mailto:x@example.com", false},
      {"Http://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:/example.com", false},
      {" https://example.com", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opener_scope_allows(c.url), c.opens) << c.url;
    EXPECT_EQ(allowed("plugin:opener|open_url", "main", true, {{"url", c.url}}), c.opens) << c.url;
  }
  // The scope applies to open_url only, and an address that is missing or not text is refused.
  EXPECT_FALSE(allowed("plugin:opener|open_url", "main", true, json::object()));
  EXPECT_FALSE(allowed("plugin:opener|open_url", "main", true, {{"url", 42}}));
  EXPECT_TRUE(allowed("plugin:opener|reveal_item_in_dir", "main", true, {{"path", "file:///x"}}));
  // A label other than "main" is refused before the address is looked at.
  EXPECT_FALSE(allowed("plugin:opener|open_url", "report-preview", true, {{"url", "https://example.com"}}));
}

}  // namespace
}  // namespace veltora
