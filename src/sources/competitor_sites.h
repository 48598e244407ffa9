#pragma once
// The web sites of a project's competitors, stored as bare hosts in projects.competitor_sites.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sources/categories.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::sources {

// The host of a site as the user typed it: a full URL, or a bare host (tried again behind
// "https://"; a text holding "://" is not). nullopt when neither gives a host.
std::optional<std::string> site_host(std::string_view site);

// Replaces the project's stored sites with {trimmed name: site_host(site)}; blank names and sites
// without a host are dropped. An unknown project changes nothing. Throws the database error.
void set_competitor_sites(db::DbPool& pool, const std::string& project_id,
                          const std::map<std::string, std::string>& sites);

// Competitor host -> name from stored sites (name -> site). Sites without a host are left out; when
// two names give one host, the name first in byte order keeps it.
CompetitorHosts competitor_hosts(const std::map<std::string, std::string>& sites);

}  // namespace veltora::sources
