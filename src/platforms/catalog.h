#pragma once
// The seven AI chat platforms the program can probe and ask as the parser model: static data,
// read-only for the whole run.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltora::platforms {

// How the adapter talks to a platform.
enum class RequestMode : int {
  ChatCompletions = 0,     // chat completions with a web-search switch in the body
  ResponsesWebSearch = 1,  // responses API with a web-search tool
  SearchThenChat = 2,      // a search step, then a chat call over the hits
};

enum class PlatformTier { T1, T2, Parser, Experimental };

// "T1", "T2", "Parser", "Experimental".
std::string_view tier_text(PlatformTier tier);

struct PlatformSpec {
  std::string_view id;
  std::string_view name;
  std::string_view base_url;  // no trailing "/"
  std::string_view default_model;
  std::string_view web_variant;
  std::string_view calibre_note;
  std::optional<uint32_t> mention_agreement_pct;
  double in_price;   // yuan per million input tokens
  double out_price;  // yuan per million output tokens
  double call_fee;   // yuan per call (plug-in or search fee)
  bool calibrated;
  RequestMode request_mode;
  PlatformTier tier;
};

// The catalogue in its fixed order.
std::span<const PlatformSpec> platform_catalog();

// Exact, case-sensitive lookup; nullptr for any id outside the catalogue.
const PlatformSpec* platform_by_id(std::string_view id);

// Base URL of yuanbao's OpenAI-compatible model hub, the second endpoint its keys may belong to.
inline constexpr std::string_view kYuanbaoHubBaseUrl = "https://tokenhub.cloud.tencent.com/v1";

// The platform whose key and model serve as the parser model: the setting when it names a provider
// with a non-empty key (and is not "auto"), else the first keyed provider of a fixed order.
std::optional<std::string> resolve_parser_provider(const std::map<std::string, std::string>& keys,
                                                   const std::optional<std::string>& setting);

// The answer of the catalogue command: one object per entry, in catalogue order.
nlohmann::json platform_catalog_json();

}  // namespace veltora::platforms
