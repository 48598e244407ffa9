#pragma once
// The source map of a project: which hosts the analysed answers cite, by category, owner and
// platform, plus a weekly trend of the own and competitor sites. Built afresh on every call; the
// only lasting effect is the model's host classifications stored under "dclass:" + host.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/categories.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::sources {

// The hosts the model may classify at most per computation.
inline constexpr size_t kModelHostLimit = 20;

// The SourceMap document: {"empty": true} when no analysed answer cites anything, else the full
// shape. With `classify_with_model` the hosts that still need a class go to the parser model and
// its answers are stored; without it no credential is read and nothing is sent or stored (for
// callers on a read-only pool). Throws the database error of any failed read.
nlohmann::json build_source_map(db::DbPool& pool, const std::string& project_id, bool classify_with_model);

// The Monday (UTC) starting the week of a Unix time, "%Y-%m-%d"; nullopt for a time outside the
// years 1 to 9999.
std::optional<std::string> week_label(int64_t unix_seconds);

// The classification prompt for these hosts, in this order.
std::string classify_prompt(const std::vector<std::string>& hosts);

// The classes in a model reply: the braced object's string members that name a category, keys
// with leading "dclass:" removed and ASCII lower-cased, later keys (byte order) winning. Empty for a
// reply without a usable object.
std::map<std::string, std::string> classes_from_reply(std::string_view reply);

// Stored classes: every "dclass:" row, host part ASCII lower-cased. Throws the database error.
DomainClasses stored_domain_classes(db::DbPool& pool);

}  // namespace veltora::sources
