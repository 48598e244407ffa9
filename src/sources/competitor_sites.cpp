#include "sources/competitor_sites.h"

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/repos/projects.h"

namespace veltora::sources {

std::optional<std::string> site_host(std::string_view site) {
  std::string_view trimmed = trim_ws(site);
  if (auto host = normalize_domain(trimmed)) return host;
  // Only a bare host is tried again behind "https://": a broken URL would otherwise yield its own
  // scheme as the host ("https://https://bad host/" has the host "https").
  if (trimmed.find("://") != std::string_view::npos) return std::nullopt;
  return normalize_domain("https://" + std::string(trimmed));
}

void set_competitor_sites(db::DbPool& pool, const std::string& project_id,
                          const std::map<std::string, std::string>& sites) {
  nlohmann::json stored = nlohmann::json::object();
  for (const auto& [name, site] : sites) {
    std::string_view trimmed = trim_ws(name);
    if (trimmed.empty()) continue;
    std::optional<std::string> host = site_host(site);
    if (!host) continue;
    stored[std::string(trimmed)] = std::move(*host);
  }
  db::update_competitor_sites(pool, project_id, dump_compact(stored), unix_now());
}

CompetitorHosts competitor_hosts(const std::map<std::string, std::string>& sites) {
  CompetitorHosts hosts;
  for (const auto& [name, site] : sites) {
    if (std::optional<std::string> host = site_host(site)) hosts.emplace(std::move(*host), name);
  }
  return hosts;
}

}  // namespace veltora::sources
