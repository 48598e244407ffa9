#pragma once
// Short text messages to the chat-group robot the user configured for alerts.

#include <string>
#include <string_view>

namespace veltora::automation {

enum class WebhookReceiver { WeCom, DingTalk, Feishu, Lark, Other };

// Told by the official API host appearing anywhere in the URL text (as stored, case kept).
WebhookReceiver webhook_receiver(std::string_view url);

// "【title】\nbody"
std::string webhook_message(std::string_view title, std::string_view body);

// The compact JSON body the receiver expects for a text message (keys in ascending order).
std::string webhook_body(std::string_view url, std::string_view text);

}  // namespace veltora::automation
