#pragma once
// A reviewer's correction of one answer's verdict, kept beside the automatic one.

#include <cstdint>
#include <optional>
#include <string>

namespace veltora::db {
class DbPool;
}

namespace veltora::projects {

struct ManualOverride {
  bool brand_mentioned = false;
  std::optional<int64_t> mention_rank;
  std::string note;
  std::string sentiment;
};

// {"brand_mentioned":…,"mention_rank":…,"note":…,"sentiment":…}, compact.
std::string manual_override_json(const ManualOverride& correction);

// Stores the correction on the snapshot's analysis; fails when the answer has none yet.
void set_manual_override(db::DbPool& pool, const std::string& snapshot_id, const ManualOverride& correction);

}  // namespace veltora::projects
