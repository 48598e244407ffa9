#pragma once
// The provider connection test: one minimal request in the platform's own request shape, turned
// into one readable line, with yuanbao endpoint detection and ark console hints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/http_client.h"
#include "probe/catalog.h"

namespace veltora::probe {

inline constexpr std::string_view kTestPrompt = "Reply with the word OK only";

struct ConnectionTestResult {
  bool ok = false;
  uint64_t latency_ms = 0;
  std::string message;
};

struct TestAnswer {
  int status = 0;
  std::string body;
};

// POSTs the test prompt: {base}/responses with the web-search tool for the responses mode, else
// {base}/chat/completions. A transport failure gives "网络错误: {}（检查网络/代理）".
std::variant<TestAnswer, std::string> send_test_request(const http::Client& client, const PlatformSpec& platform,
                                                        std::string_view base_url, std::string_view api_key,
                                                        std::string_view model);

struct TestVerdict {
  bool ok = false;
  std::string message;
};

// The line for an answer: success, wrong structure, or the status line with the ark hint; the notes
// (endpoint switches, model corrections) follow in full-width parentheses.
TestVerdict evaluate_test_answer(const PlatformSpec& platform, std::string_view model, const TestAnswer& answer,
                                 uint64_t latency_ms, const std::vector<std::string>& notes);

// The trimmed base URL argument; nothing for null or blank.
std::optional<std::string> normalize_base_url_arg(const std::optional<std::string>& base_url);

}  // namespace veltora::probe
