// Brand source discovery: one web-search question through the probing adapter.

#include "sources/brand_discovery.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <set>

#include "ai/parser_setup.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/projects.h"
#include "database/repos/provider_keys.h"
#include "platforms/catalog.h"
#include "probe/adapter.h"
#include "sources/categories.h"
#include "sources/texts.h"

namespace veltora::sources {

namespace {

using nlohmann::json;

// The platforms that search the web, in the order they are tried.
constexpr std::string_view kSearchPlatforms[] = {"ark", "qwen", "kimi", "zhipu"};

// Characters shown as \u{hex}: C0 and C1 controls, DEL, zero-width and direction marks, line and
// paragraph separators, embeddings and isolates.
bool shown_as_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Decodes the scalar at `pos` of well-formed UTF-8 and advances `pos`.
char32_t next_scalar(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // The lead byte alone gives the length, and no bounds are checked, so a cut-off sequence would
  // be read past its end. For E4 B8 AD, E4 means three bytes and leaves 0x4; adding 0x38 gives
  // 0x138, and adding 0x2D gives U+4E2D.
  size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += len;
  return c;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  // Must come before decoding: next_scalar relies on well-formed input.
  const std::string valid = sanitize_utf8(text);
  std::string out = "\"";
  size_t pos = 0;
  while (pos < valid.size()) {
    const size_t start = pos;
    const char32_t c = next_scalar(valid, pos);
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (shown_as_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      // Copies the character's own bytes from start up to the advanced pos, so nothing has to be
      // encoded again.
      out.append(valid, start, pos - start);
    }
  }
  out += '"';
  return out;
}

std::string adapter_error_debug(const probe::AdapterError& error) {
  using Kind = probe::AdapterError::Kind;
  switch (error.kind) {
    // A fixed text: neither the message nor a waiting time from the error is shown.
    case Kind::RateLimited: return "RateLimited { retry_after: None }";
    case Kind::AuthFailed: return "Auth(" + debug_quoted(error.message) + ")";
    case Kind::NotFound: return "NotFound(" + debug_quoted(error.message) + ")";
    // The only kind that quotes the body; the other quoted kinds use the message.
    case Kind::Http: return fmt::format("Http {{ status: {}, message: {} }}", error.status, debug_quoted(error.body));
    // Leaves the switch for the last return, which gives the function a value on that path.
    case Kind::Network: break;
  }
  return "Network(" + debug_quoted(error.message) + ")";
}

json discover_brand_sources(db::DbPool& pool, const std::string& project_id) {
  const std::string brand(trim_ws(db::get_project_profile(pool, project_id).brand_name));
  const std::map<std::string, ai::StoredCredential> credentials = ai::load_credentials(pool);

  std::string_view chosen;
  // Points into the credentials map, which therefore has to outlive the request below. Null after
  // the loop means that no search platform has a key.
  const ai::StoredCredential* credential = nullptr;
  for (std::string_view id : kSearchPlatforms) {
    auto it = credentials.find(std::string(id));
    if (it != credentials.end() && !it->second.api_key.empty()) {
      chosen = id;
      credential = &it->second;
      break;
    }
  }
  if (credential == nullptr) throw Refusal(texts::kDiscoverNoPlatform);
  const platforms::PlatformSpec* platform = platforms::platform_by_id(chosen);
  if (platform == nullptr) throw Refusal(texts::kDiscoverNoCatalogue);

  // An empty stored model means the catalogue's default.
  const std::string model = credential->model.empty() ? std::string(platform->default_model) : credential->model;
  std::string prompt(texts::kDiscoverPromptHead);
  prompt.append(brand).append(texts::kDiscoverPromptTail);
  const http::Client client = http::build_http_client();
  // Starts as the catalogue's address and is replaced only by a non-empty stored one, so a failed
  // read leaves it usable.
  std::string base_url(platform->base_url);
  try {
    const auto stored = db::list_provider_base_urls(pool);
    if (auto it = stored.find(std::string(chosen)); it != stored.end() && !it->second.empty()) base_url = it->second;
  } catch (const std::exception& e) {
    // Without the stored addresses the catalogue's serves.
    VLOG_WARN("veltora_lib::sources", "[Sources] 自定义地址读取失败，按官方地址: {}", e.what());
  }

  probe::AskResult asked =
      probe::ask_platform(client, *platform, base_url, trim_ws(credential->api_key), model, prompt);
  if (!asked) throw Refusal(std::string(texts::kDiscoverFailed) + adapter_error_debug(asked.error()));

  // An explicit array, so an answer without citations gives [] and not null.
  json domains = json::array();
  std::set<std::string> seen;
  for (const std::string& url : asked->citations) {
    // The limit counts distinct domains, not citations: twenty links to one site fill a single
    // place.
    if (domains.size() >= kDiscoveredDomainLimit) break;
    std::optional<std::string> domain = normalize_domain(url);
    // The insert both tests and records the domain, so a repeated one is skipped and the list
    // keeps the order of first citation. Citations that yield no domain are passed over without
    // failing the answer.
    if (!domain || !seen.insert(*domain).second) continue;
    // Only the built-in table is asked here; stored and model-given classes play no part.
    const std::string_view category = classify_domain_category(*domain).value_or(kOtherCategory);
    domains.push_back({{"domain", *domain}, {"category", category}});
  }
  // The answer text can be moved out because the citations have already been read.
  return {{"provider", chosen},
          {"providerName", platform->name},
          {"answer", std::move(asked->content)},
          {"domains", std::move(domains)}};
}

}  // namespace veltora::sources
