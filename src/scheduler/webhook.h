#pragma once
// Short text messages to the chat-group robot the user configured for alerts.

#include <optional>
#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::automation {

enum class WebhookReceiver { WeCom, DingTalk, Feishu, Lark, Other };

// Told by the official API host appearing anywhere in the URL text (as stored, case kept).
WebhookReceiver webhook_receiver(std::string_view url);

inline constexpr std::string_view kWebhookAddressRefused =
    "webhook 地址不能是链路本地（169.254.x.x、fe80::）、未指定（0.0.0.0、::）或组播地址";

// Why the address cannot be a webhook: control characters (CR, LF among them), no absolute http://
// or https:// address with a host, or a host written as a link-local, unspecified or multicast
// address (private and loopback receivers are fine). Nothing when it can. Checked when it is saved
// and before every push; the address a name resolves to is checked when it is connected.
std::optional<std::string> webhook_url_problem(std::string_view url);

// "【title】\nbody"
std::string webhook_message(std::string_view title, std::string_view body);

// The compact JSON body the receiver expects for a text message (keys in ascending order).
std::string webhook_body(std::string_view url, std::string_view text);

// Posts the message to `url` (10 s overall, never through a proxy). Returns why it was not delivered — a transport failure
// or a status other than 2xx — or nothing when the receiver took it. Never throws.
std::optional<std::string> post_webhook(const std::string& url, std::string_view title, std::string_view body);

// Fire and forget: sends to the configured address unless there is none or the switch is off
// ("false"); a transport failure is only logged, and any HTTP answer ends the push silently.
void push_webhook(db::DbPool& pool, std::string_view title, std::string_view body);

}  // namespace veltora::automation
