/*
 * Checks how a title and text join into one message, how the address decides the receiver, and
 * which JSON body results.
 */
#include <gtest/gtest.h>

#include "scheduler/webhook.h"

namespace {

using namespace veltora::automation;

TEST(WebhookBody, ShapeFollowsTheReceiverHost) {
  const std::string text = webhook_message("T", "B");
  ASSERT_EQ(text, "【T】\nB");
  // In these raw strings \n is a backslash and a letter, the JSON escape of the real line break in
  // `text`.
  const std::string msgtype = R"({"msgtype":"text","text":{"content":"【T】\nB"}})";
  const std::string feishu = R"({"content":{"text":"【T】\nB"},"msg_type":"text"})";
  // The fifth address matches through its query alone, since the whole address is searched. An
  // unknown receiver gets the `msgtype` body.
  struct Case {
    const char* url;
    WebhookReceiver receiver;
    const std::string& body;
  } cases[] = {
      {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k", WebhookReceiver::WeCom, msgtype},
      {"https://oapi.dingtalk.com/robot/send?access_token=t", WebhookReceiver::DingTalk, msgtype},
      {"https://open.feishu.cn/open-apis/bot/v2/hook/x", WebhookReceiver::Feishu, feishu},
      {"https://open.larksuite.com/open-apis/bot/v2/hook/x", WebhookReceiver::Lark, feishu},
      {"http://127.0.0.1:9000/hook?via=open.feishu.cn", WebhookReceiver::Feishu, feishu},
      // plain substring test, case as stored
      {"https://OPEN.FEISHU.CN/open-apis/bot/v2/hook/x", WebhookReceiver::Other, msgtype},
      {"https://example.test/hook", WebhookReceiver::Other, msgtype},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webhook_receiver(c.url), c.receiver) << c.url;
    EXPECT_EQ(webhook_body(c.url, text), c.body) << c.url;
  }
}

TEST(WebhookBody, TextIsEscapedAsJson) {
  // The address "x" matches no receiver, so the default body is used.
  EXPECT_EQ(webhook_body("x", "a\"b\\c\t"), R"({"msgtype":"text","text":{"content":"a\"b\\c\t"}})");
}

}  // namespace
