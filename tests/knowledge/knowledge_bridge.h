#pragma once
// The knowledge commands behind a real bridge, with a project row, a parser key pointing at the fake
// AI platform, and the brand's web site served by a fake site on 127.0.0.1.

#include "auth/vault.h"
#include "database/repos/provider_keys.h"
#include "fakes/fake_ai_platform.h"
#include "fakes/fake_web_site.h"
#include "projects/project_bridge.h"

namespace veltora::testing {

class KnowledgeBridge : public ProjectBridgeTest {
 protected:
  KnowledgeBridge() : ProjectBridgeTest({knowledge_commands(), shell_commands()}) {
    pool.execute(
        "INSERT INTO projects (id, name, brand_name, aliases, competitors, website, description, created_at, updated_at) "
        "VALUES ('p1', '项目', '飞鹤', '[\"FH\"]', '[\"美赞臣\"]', 'http://site.test', '  婴幼儿奶粉 ', 1, 1)");
    store_key("deepseek", " sk-ds ", fake.url("/ds/v1"), "ds-gen");
    site.put("/robots.txt", site_reply::text("User-agent: *\nAllow: /\n"));
    site.put("/", site_reply::page("<html><body><p>飞鹤 专注\n奶粉</p>\n<a href=\"/about\">关于</a></body></html>"));
    site.put("/about", site_reply::page("<p>成立于 1962 年</p>"));
  }

  void store_key(const std::string& provider, const std::string& key, const std::string& base_url,
                 const std::string& model) {
    db::save_provider_config(pool, provider, model, base_url, auth::encrypt_secret(auth::master_key_for_saving(), key));
  }
  void set_project(const std::string& column, const std::string& value) {
    pool.execute("UPDATE projects SET " + column + " = ? WHERE id = 'p1'", value);
  }

  static constexpr const char* kChat = "/ds/v1/chat/completions";

  FakeAiPlatform fake;
  FakeWebSite site;
  SiteHostsToFake hosts{site, {"site.test"}};
};

}  // namespace veltora::testing
