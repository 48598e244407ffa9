#pragma once
// The home page's document: every project's headline figures and the totals, taken from the
// metrics cache where it is current and computed from the two run-set statements where not.

#include <nlohmann/json_fwd.hpp>

namespace veltora::db {
class DbPool;
}

namespace veltora::metrics {

// {projects, totals}. Only a failure to list the projects is an error (the database error);
// every other failure empties its own figure. Starts a background refresh for every project
// whose cache entry is missing or stale.
nlohmann::json build_home_overview(db::DbPool& pool);

}  // namespace veltora::metrics
