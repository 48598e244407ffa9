#pragma once
// Which web sites carry content about the brand, as one web-search platform answers: its text and
// the distinct cited domains with their content categories. Nothing is stored.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace veltora::probe {
struct AdapterError;
}
namespace veltora::db {
class DbPool;
}

namespace veltora::sources {

// Cited domains listed at most.
inline constexpr size_t kDiscoveredDomainLimit = 12;

// The adapter error the way the page shows it: `RateLimited { retry_after: None }`, `Auth("…")`,
// `NotFound("…")`, `Http { status: 502, message: "…" }`, `Network("…")`.
std::string adapter_error_debug(const probe::AdapterError& error);

// A text in double quotes with \" \\ \n \r \t \0 escaped, and control, bidi-mark and other
// invisible formatting characters as \u{hex}; everything else (Chinese included) as it is.
std::string debug_quoted(std::string_view text);

// {provider, providerName, answer, domains}: the first of ark, qwen, kimi, zhipu with a stored key
// asked once with the platform's web search. Refuses with the user's text; throws the database
// error of a failed read of the profile or the credentials.
nlohmann::json discover_brand_sources(db::DbPool& pool, const std::string& project_id);

}  // namespace veltora::sources
