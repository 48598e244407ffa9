/*
 * Delivers a title and body as one text message by an HTTP POST of JSON. post_webhook tells its
 * caller why a delivery failed, while push_webhook takes the address from the settings and only
 * logs. Both run webhook_url_problem before send_message, which does not repeat that check. The
 * text of the URL alone decides the JSON shape.
 */
#include "scheduler/webhook.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <variant>

#include "core/address_guard.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/url_host.h"
#include "database/settings.h"

namespace veltora::automation {

namespace {

// The official robot / bot API hosts of the four chat services.
constexpr std::string_view kWeComHost = "qyapi.weixin.qq.com";
constexpr std::string_view kDingTalkHost = "oapi.dingtalk.com";
constexpr std::string_view kFeishuHost = "open.feishu.cn";
constexpr std::string_view kLarkHost = "open.larksuite.com";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

WebhookReceiver webhook_receiver(std::string_view url) {
  if (contains(url, kWeComHost)) return WebhookReceiver::WeCom;
  if (contains(url, kDingTalkHost)) return WebhookReceiver::DingTalk;
  if (contains(url, kFeishuHost)) return WebhookReceiver::Feishu;
  if (contains(url, kLarkHost)) return WebhookReceiver::Lark;
  return WebhookReceiver::Other;
}

std::optional<std::string> webhook_url_problem(std::string_view url) {
  for (const char c : url) {
    // Bytes of UTF-8 text are 0x80 and above; where char is signed they would be negative, count
    // as below 0x20 and be refused without this cast.
    const auto b = static_cast<unsigned char>(c);
    // The URL parser would drop a line break silently; the address is refused instead.
    if (b < 0x20 || b == 0x7f) return std::string("webhook 地址不能包含换行等控制字符");
  }
  const auto parsed = parse_url(url);
  // The scheme test also turns away addresses that parse well but are not for HTTP, such as ftp
  // ones.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty()) {
    return std::string("webhook 地址必须是 http:// 或 https:// 开头的网址");
  }
  // A name is judged when it is connected (send_message); an address written out is judged here.
  if (auto scope = literal_scope(*parsed->host); scope && !is_receiver_scope(*scope)) {
    return std::string(kWebhookAddressRefused);
  }
  return std::nullopt;
}

std::string webhook_message(std::string_view title, std::string_view body) {
  return fmt::format("【{}】\n{}", title, body);
}

std::string webhook_body(std::string_view url, std::string_view text) {
  nlohmann::json body;
  // The two shapes differ in key spelling and nesting: Feishu and Lark read msg_type and
  // content.text, the rest msgtype and text.content. For "hi" the latter gives
  // {"msgtype":"text","text":{"content":"hi"}}.
  switch (webhook_receiver(url)) {
    case WebhookReceiver::Feishu:
    case WebhookReceiver::Lark:
      body["content"]["text"] = text;
      body["msg_type"] = "text";
      break;
    // WeCom, DingTalk and receivers not recognised share this shape.
    default:
      body["msgtype"] = "text";
      body["text"]["content"] = text;
      break;
  }
  return dump_compact(body);
}

namespace {

// The receiver's HTTP status, or the text of the transport failure.
std::variant<int, std::string> send_message(const std::string& url, std::string_view title, std::string_view body) {
  try {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(10);
    // A host name passes webhook_url_problem unjudged; this option has the client check the
    // address it resolves to.
    options.receiver_addresses_only = true;
    const http::Client client(std::move(options));
    auto result = client.send(http::Request::post_json(url, webhook_body(url, webhook_message(title, body))));
    if (!result.ok()) return result.error().message;
    // An error status still counts as an answer here; the caller decides what it means.
    return result.value().status;
  } catch (const std::exception& e) {
    // Exceptions become text, so a throwing client looks like a transport failure to both callers.
    return std::string(e.what());
  }
}

}  // namespace

std::optional<std::string> post_webhook(const std::string& url, std::string_view title, std::string_view body) {
  if (auto problem = webhook_url_problem(url)) return problem;
  auto sent = send_message(url, title, body);
  if (auto* failure = std::get_if<std::string>(&sent)) return *failure;
  int status = std::get<int>(sent);
  // Anything outside 200 to 299 is a failure, so a 302 that arrives here is reported as not
  // delivered.
  if (status < 200 || status > 299) return fmt::format("接收方返回 HTTP {}", status);
  return std::nullopt;
}

void push_webhook(db::DbPool& pool, std::string_view title, std::string_view body) {
  std::string url;
  try {
    auto stored = db::get_setting(pool, db::setting_keys::kWebhookUrl);
    // No address means the feature is not set up, so nothing is logged.
    if (!stored || stored->empty()) return;
    // Only the exact text "false" switches pushing off; a switch that was never stored leaves it
    // on.
    if (db::get_setting(pool, db::setting_keys::kWebhookEnabled) == "false") return;
    url = std::move(*stored);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::automation::webhook", "[Automation] webhook 推送失败: {}", e.what());
    return;
  }
  // The stored text is checked again at each push, so an address that got into the settings
  // unchecked is still refused.
  if (auto problem = webhook_url_problem(url)) {
    VLOG_WARN("veltora_lib::automation::webhook", "[Automation] webhook 推送失败: {}", *problem);
    return;
  }
  // Any answer ends the push: a receiver's error status is not ours to report.
  auto sent = send_message(url, title, body);
  if (auto* failure = std::get_if<std::string>(&sent)) {
    VLOG_WARN("veltora_lib::automation::webhook", "[Automation] webhook 推送失败: {}", *failure);
  }
}

}  // namespace veltora::automation
