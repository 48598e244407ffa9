#pragma once
// The provider connection test: one minimal request in the platform's own request shape, turned
// into one readable line, with yuanbao endpoint detection and ark console hints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "platforms/catalog.h"

namespace veltora::db {
class DbPool;
}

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
Expected<TestAnswer, std::string> send_test_request(const http::Client& client, const platforms::PlatformSpec& platform,
                                                        std::string_view base_url, std::string_view api_key,
                                                        std::string_view model);

struct TestVerdict {
  bool ok = false;
  std::string message;
};

// The line for an answer: success, wrong structure, or the status line with the ark hint; the notes
// (endpoint switches, model corrections) follow in full-width parentheses.
TestVerdict evaluate_test_answer(const platforms::PlatformSpec& platform, std::string_view model, const TestAnswer& answer,
                                 uint64_t latency_ms, const std::vector<std::string>& notes);

// The trimmed base URL argument; nothing for null or blank.
std::optional<std::string> normalize_base_url_arg(const std::optional<std::string>& base_url);

struct ResolvedKey {
  std::string key;
  std::optional<std::string> stored_model;  // present when the key came from the store
};

// The typed key (trimmed) when not blank, else the stored one; throws std::runtime_error with
// "{provider} 尚未保存 API Key" when there is none.
ResolvedKey resolve_api_key(db::DbPool& pool, std::string_view provider, const std::optional<std::string>& api_key);

// The base a test or a model list goes to: the argument, else the stored custom base (an unreadable
// store counts as none), else the catalogue's. `custom` says whether one of the first two applied.
struct ChosenBase {
  std::string url;
  bool custom = false;
};
ChosenBase choose_base_url(db::DbPool& pool, const platforms::PlatformSpec& platform, const std::optional<std::string>& base_url);

// Stores the outcome of a test that got an answer; errors are the caller's to ignore.
void record_test_result(db::DbPool& pool, std::string_view provider, bool ok);

struct ConnectionTestArgs {
  std::string provider;
  std::optional<std::string> api_key;
  std::string model;
  std::optional<std::string> base_url;
};

// The whole test: key, model, base (yuanbao: endpoint detection and a switch after 401/403), one
// request (45 s), the verdict line, the recorded result. Throws std::runtime_error for an unknown
// platform, a missing key or a transport failure.
ConnectionTestResult test_provider_connection(db::DbPool& pool, const ConnectionTestArgs& args);

}  // namespace veltora::probe
