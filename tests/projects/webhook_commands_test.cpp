// Webhook delivery against a receiver on 127.0.0.1: the exact bytes, refusals, and the switch.

#include <algorithm>

#include "core/http_client.h"
#include "database/settings.h"
#include "fakes/fake_ai_platform.h"
#include "project_bridge.h"
#include "scheduler/webhook.h"

namespace {

using nlohmann::json;
using veltora::db::set_setting;
using veltora::testing::FakeAiPlatform;
using veltora::testing::fake_ai::reply;

class WebhookCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  FakeAiPlatform receiver;
};

TEST_F(WebhookCommands, TestMessageArrivesInTheReceiversShape) {
  EXPECT_EQ(error("test_webhook"), "请先填写 webhook 地址");
  EXPECT_TRUE(receiver.requests().empty());

  struct Case {
    std::string url;
    std::string body;
  } cases[] = {
      {receiver.url("/hook?key=k"), R"({"msgtype":"text","text":{"content":"【Veltora测试】\nwebhook 配置成功，此为测试消息"}})"},
      {receiver.url("/hook?via=open.feishu.cn"),
       R"({"content":{"text":"【Veltora测试】\nwebhook 配置成功，此为测试消息"},"msg_type":"text"})"},
  };
  for (const auto& c : cases) {
    receiver.reset();
    receiver.on("/hook", [](const auto&) { return reply(200, R"({"errcode":0})"); });
    // The switch only governs alerts; the test message is how the user checks the address.
    ok("set_webhook_settings", {{"url", c.url}, {"enabled", false}});
    EXPECT_EQ(ok("test_webhook"), nullptr);
    auto seen = receiver.requests_to("/hook");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, c.body);
  }
}

TEST_F(WebhookCommands, UndeliveredTestMessagesFailWithAReadableText) {
  receiver.on("/hook", [](const auto&) { return reply(500, "oops"); });
  ok("set_webhook_settings", {{"url", receiver.url("/hook")}, {"enabled", true}});
  EXPECT_EQ(error("test_webhook"), "webhook 推送失败: 接收方返回 HTTP 500");

  ok("set_webhook_settings", {{"url", receiver.fault_url(veltora::testing::Fault::Reset)}, {"enabled", true}});
  EXPECT_EQ(error("test_webhook").rfind("webhook 推送失败: ", 0), 0u);
  // An address stored before saving checked it is refused by the send path with the same text.
  veltora::db::set_setting(pool, "webhook_url", "gopher://127.0.0.1:70/x");
  EXPECT_EQ(error("test_webhook"), "webhook 推送失败: webhook 地址必须是 http:// 或 https:// 开头的网址");
}

// Saving refuses what sending would refuse, with the send path's texts; the stored address stays.
TEST_F(WebhookCommands, AddressesThatCannotBeSentToAreRefusedWhenSaved) {
  ok("set_webhook_settings", {{"url", receiver.url("/hook")}, {"enabled", true}});
  const std::string kScheme = "webhook 地址必须是 http:// 或 https:// 开头的网址";
  const std::string kControl = "webhook 地址不能包含换行等控制字符";
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"not a url", kScheme},
      {"file:///etc/passwd", kScheme},
      {"gopher://127.0.0.1:70/_x", kScheme},
      {"ftp://example.test/hook", kScheme},
      {"https://", kScheme},
      {"https://example.test/a\r\nHost: evil", kControl},
      {"https://example.test/\nhook", kControl},
      {"https://exa\tmple.test/hook", kControl},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("set_webhook_settings", {{"url", c.url}, {"enabled", true}}), c.error) << c.url;
    EXPECT_EQ(veltora::automation::webhook_url_problem(c.url), c.error) << c.url;
  }
  EXPECT_EQ(ok("get_webhook_settings")["url"], receiver.url("/hook"));
  ok("set_webhook_settings", {{"url", " "}, {"enabled", false}});  // clearing stays possible
  EXPECT_EQ(ok("get_webhook_settings")["url"], "");
}

// A receiver may be on this machine or the LAN, but never at a link-local (cloud metadata),
// unspecified or multicast address: refused when saved, and when a name resolves to one at send time.
TEST_F(WebhookCommands, LinkLocalUnspecifiedAndMulticastReceiversAreRefused) {
  const std::string refused(veltora::automation::kWebhookAddressRefused);
  for (const char* url : {"http://169.254.169.254/latest/meta-data", "http://0xa9fea9fe/x", "http://[fe80::1]:8080/hook",
                          "http://0.0.0.0:8080/hook", "https://[::]/hook", "http://224.0.0.1/hook", "http://[ff02::1]/hook",
                          "http://[::ffff:169.254.169.254]/hook"}) {
    EXPECT_EQ(error("set_webhook_settings", {{"url", url}, {"enabled", true}}), refused) << url;
  }
  for (const std::string& url : {receiver.url("/hook"), std::string("http://192.168.1.10/hook"),
                                std::string("http://[::1]:9/hook"), std::string("http://localhost:9/hook"),
                                std::string("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k")}) {
    EXPECT_EQ(ok("set_webhook_settings", {{"url", url}, {"enabled", true}}), nullptr) << url;
  }
  // An address stored before this check is refused by the send path too.
  set_setting(pool, "webhook_url", "http://169.254.169.254/latest");
  EXPECT_EQ(error("test_webhook"), "webhook 推送失败: " + refused);

  // Names are judged on the address connected: one that resolves to the metadata address is not
  // reached, one that resolves to this machine is.
  receiver.on("/hook", [](const auto&) { return reply(200, R"({"errcode":0})"); });
  const std::string port = std::to_string(receiver.port());
  veltora::http::test_hooks::add_resolve("metadata.test:" + port + ":169.254.169.254");
  veltora::http::test_hooks::add_resolve("lan.test:" + port + ":127.0.0.1");
  ok("set_webhook_settings", {{"url", "http://metadata.test:" + port + "/hook"}, {"enabled", true}});
  EXPECT_EQ(error("test_webhook"), "webhook 推送失败: " + std::string(veltora::http::kReceiverAddressRefused));
  ok("set_webhook_settings", {{"url", "http://lan.test:" + port + "/hook"}, {"enabled", true}});
  EXPECT_EQ(ok("test_webhook"), nullptr);
  veltora::http::test_hooks::clear_site_hooks();
  EXPECT_EQ(receiver.requests_to("/hook").size(), 1u);
}

TEST_F(WebhookCommands, PushIsFireAndForgetAndHonoursTheSwitch) {
  receiver.on("/hook", [](const auto&) { return reply(500, "down"); });
  using veltora::automation::push_webhook;
  ::testing::internal::CaptureStderr();
  push_webhook(pool, "T", "B");  // no address: nothing is sent
  set_setting(pool, "webhook_url", receiver.url("/hook"));
  push_webhook(pool, "T", "B");  // a 500 is not the caller's problem, nor worth a log line
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // An unreachable receiver is logged once, without its address (the path may carry a token).
  const std::string unreachable = receiver.fault_url(veltora::testing::Fault::Reset) + "?token=secret";
  set_setting(pool, "webhook_url", unreachable);
  ::testing::internal::CaptureStderr();
  push_webhook(pool, "T", "B");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" WARN veltora_lib::automation::webhook: [Automation] webhook 推送失败: "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  set_setting(pool, "webhook_url", receiver.url("/hook"));
  set_setting(pool, "webhook_enabled", "false");
  push_webhook(pool, "T", "B");
  set_setting(pool, "webhook_enabled", "true");
  set_setting(pool, "webhook_url", receiver.url("/hook?x=open.larksuite.com"));
  push_webhook(pool, "T", "B");
  auto seen = receiver.requests_to("/hook");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"msgtype":"text","text":{"content":"【T】\nB"}})");
  EXPECT_EQ(seen[1].body, R"({"content":{"text":"【T】\nB"},"msg_type":"text"})");
}

}  // namespace
