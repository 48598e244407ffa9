// The release page command through a real bridge: only absolute http(s) addresses reach the
// system's opener (here the opener facility as the desktop registers it, recording its calls).

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "projects/project_bridge.h"
#include "router/plugins.h"

namespace veltora {
namespace {

using nlohmann::json;

class ReleasePage : public testing::ProjectBridgeTest {
 protected:
  ReleasePage() : ProjectBridgeTest({update_commands()}) {
    register_plugin_command("plugin:opener|open_url", [this](const json& args, Responder responder) {
      const std::string url = args.at("url").get<std::string>();
      {
        std::lock_guard lock(mutex);
        opened.push_back(url);
      }
      if (url.find("refused") != std::string::npos)
        responder.error("Operation not supported");
      else
        responder.ok(nullptr);
    });
  }
  ~ReleasePage() override {
    register_plugin_command("plugin:opener|open_url",
                            [](const json&, Responder responder) { responder.error("no opener"); });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(opened, {});
  }

  std::mutex mutex;
  std::vector<std::string> opened;
};

TEST_F(ReleasePage, OnlyAbsoluteWebAddressesAreOpened) {
  EXPECT_EQ(ok("open_release_page", {{"url", "HTTPS://Example.test/releases/v0.1.60"}}), nullptr);
  EXPECT_EQ(ok("open_release_page", {{"url", "http://example.test"}}), nullptr);
  EXPECT_EQ(taken(), (std::vector<std::string>{"https://example.test/releases/v0.1.60", "http://example.test/"}));

  for (const char* bad : {"file:///etc/passwd", "/home/user", "javascript:alert(1)", "mailto:a@b.test",
                          "example.test/releases", "", "https://"}) {
    EXPECT_EQ(error("open_release_page", {{"url", bad}}), "只能打开 http 或 https 网址") << bad;
  }
  EXPECT_TRUE(taken().empty());
  EXPECT_NE(call("open_release_page", json::object()).status, 200);

  // The opener's own refusal reaches the page as its text.
  EXPECT_EQ(error("open_release_page", {{"url", "https://example.test/refused"}}), "Operation not supported");
}

}  // namespace
}  // namespace veltora
