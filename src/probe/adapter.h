#pragma once
// The one way a probe question reaches an AI platform: `ask_platform` sends it in the platform's
// request mode and web-search variant and turns the answer into a ProbeAnswer or an AdapterError.

#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/expected.h"
#include "core/http_client.h"
#include "platforms/catalog.h"

namespace veltora::probe {

struct ProbeAnswer {
  std::string content;                 // may be empty
  std::vector<std::string> citations;  // no empties, no duplicates, ascending by bytes
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
};

struct AdapterError {
  enum class Kind { RateLimited, AuthFailed, NotFound, Http, Network };
  Kind kind = Kind::Network;
  std::string message;  // AuthFailed, NotFound, Network
  uint16_t status = 0;  // Http
  std::string body;     // Http

  static AdapterError rate_limited();
  static AdapterError auth_failed(std::string message);
  static AdapterError not_found(std::string message);
  static AdapterError http(uint16_t status, std::string body);
  static AdapterError network(std::string message);

  // "rate limited", "auth failed: …", "not found: …", "http 502: …", "network: …".
  std::string text() const;
};

using AskResult = Expected<ProbeAnswer, AdapterError>;

// Output limit sent in capped requests.
inline constexpr uint64_t kOutputLimit = 2048;

// "platform id/model" pairs found to be thinking models: asked without an output limit for the
// rest of the process. Only grows; never stored.
class UncappedModels {
 public:
  bool contains(const std::string& key) const;
  void insert(std::string key);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> keys_;
};

// The process-wide set.
UncappedModels& uncapped_models();

// Asks one question. `base_url` (no trailing "/") is the base the caller chose for the platform:
// custom, detected or catalogue; the responses mode (ark) always asks the platform's own endpoint.
// A stop request aborts the request in flight (a Network error).
AskResult ask_platform(const http::Client& client, const platforms::PlatformSpec& platform, std::string_view base_url,
                       std::string_view api_key, std::string_view model, std::string_view question,
                       std::stop_token stop = {}, UncappedModels& uncapped = uncapped_models());

// What a probe round asks through; called concurrently by all platform tasks.
class ProbeAdapter {
 public:
  virtual ~ProbeAdapter() = default;
  virtual AskResult ask(const platforms::PlatformSpec& platform, std::string_view base_url, std::string_view api_key,
                        std::string_view model, std::string_view question, std::stop_token stop) = 0;
};

// The production adapter: a copy of the shared client, forwarding to ask_platform.
class HttpProbeAdapter final : public ProbeAdapter {
 public:
  explicit HttpProbeAdapter(http::Client client) : client_(std::move(client)) {}
  AskResult ask(const platforms::PlatformSpec& platform, std::string_view base_url, std::string_view api_key,
                std::string_view model, std::string_view question, std::stop_token stop) override;

 private:
  http::Client client_;
};

// 401/403 AuthFailed, 404 NotFound, 429 RateLimited, anything else Http(status, message).
AdapterError adapter_error_from_status(uint16_t status, std::string message);

}  // namespace veltora::probe
