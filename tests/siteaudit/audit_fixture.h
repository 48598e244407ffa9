#pragma once
// Site audits through the bridge over a database made by the program's start-up: a project, a
// verified domain, a fake site reached under its host names (TLS from the test CA) and, when a
// test asks, a parser platform on the fake AI platform.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "commands/groups.h"
#include "core/uuid.h"
#include "fakes/fake_ai_platform.h"
#include "fakes/fake_web_site.h"
#include "process/events.h"
#include "projects/project_bridge.h"

namespace veltora::siteaudit::test {

namespace site_reply = veltora::testing::site_reply;

// A home page that passes some checks and fails others, with two linked pages.
inline const std::string kHome =
    "<html><head><title>Acme 官网 - 工业传感器</title><meta name=\"description\" content=\"Acme 工业传感器\">"
    "</head><body><h1>Acme</h1><p>Acme 成立于 2010 年，专注工业传感器。</p>"
    "<a href=\"/about\">关于</a><a href=\"/products\">产品</a></body></html>";

class AuditBridge : public veltora::testing::ProjectBridgeTest {
 protected:
  AuditBridge() : ProjectBridgeTest({veltora::site_verify_commands(), veltora::project_commands()}) {
    tls.put("/robots.txt", site_reply::status(404));
    tls.put("/", site_reply::page(kHome));
    tls.put("/about", site_reply::page("<title>关于 Acme</title><p>关于我们</p>"));
    tls.put("/products", site_reply::page("<title>产品</title><p>传感器</p>"));
    plain.put("/robots.txt", site_reply::status(404));
    plain.put("/", site_reply::page(kHome));
  }

  void add_project(const std::string& id, const std::string& website, const std::string& description = "工业传感器") {
    pool.execute(
        "INSERT INTO projects (id, name, brand_name, aliases, competitors, created_at, updated_at, website, description) "
        "VALUES (?, 'P', ' Acme ', '[]', '[]', 1, 1, ?, ?)",
        id, website, description);
  }
  void verify(const std::string& domain, const std::string& scope_json = "{}") {
    pool.execute(
        "INSERT INTO site_verifications (id, domain, token, verified_at, created_at, scope_json) VALUES (?, ?, ?, 5, 1, ?)",
        new_uuid_v4(), domain, std::string(32, 'a'), scope_json);
  }
  // The parser platform's key, its endpoint on the fake AI platform.
  void add_parser_key() {
    pool.execute(
        "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES ('deepseek', ?, 'm', ?, 1)",
        auth::encrypt_secret(auth::master_key_for_saving(), " sk-1 "), ai.url("/ai"));
  }
  int64_t count(const std::string& sql) {
    auto conn = pool.acquire();
    auto st = conn->prepare(sql);
    st.step();
    return st.int64(0);
  }
  // Stages of site-audit-progress frames received so far.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    while (auto frame = events_->next(std::chrono::milliseconds(0))) {
      const std::string prefix = "event: site-audit-progress\ndata: ";
      if (!frame->starts_with(prefix)) continue;
      out.push_back(nlohmann::json::parse(frame->substr(prefix.size()))["stage"]);
    }
    return out;
  }

  veltora::testing::FakeWebSite tls{veltora::testing::FakeWebSite::Options{.tls = true}};
  veltora::testing::FakeWebSite plain;
  veltora::testing::SiteHostsToFake hosts{{&tls, &plain}, {"site.test", "www.site.test", "other.test"}};
  veltora::testing::FakeAiPlatform ai;
  std::shared_ptr<EventSubscription> events_ = event_hub().subscribe();
};

inline const std::vector<std::string> kStages = {"抓取站点页面…", "运行规则检查…", "生成 GEO 策略建议…", "AI 内容评审…",
                                                 "保存体检结果…"};

}  // namespace veltora::siteaudit::test
