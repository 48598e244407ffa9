#pragma once
// What a probe round starts from: the usable platform keys and a project's enabled questions.

#include <optional>
#include <string>
#include <vector>

#include "auth/crypto.h"
#include "database/pool.h"
#include "probe/round.h"

namespace veltora::probe {

// Every stored provider whose key decrypts to a non-empty text and that is not paused (each paused
// one is logged). Throws DbError.
PlatformKeyMap load_probe_platform_keys(db::DbPool& pool, const std::optional<auth::MasterKey>& master_key);

// The texts of the project's enabled questions, oldest first. Throws DbError.
std::vector<std::string> load_enabled_questions(db::DbPool& pool, const std::string& project_id);

}  // namespace veltora::probe
