/*
 * Turns a reviewer's correction into compact JSON and stores it with the current time; a store
 * that reports zero becomes a refusal.
 */
#include "projects/manual_override.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/refusal.h"
#include "database/repos/analysis_results.h"

namespace veltora::projects {

std::string manual_override_json(const ManualOverride& correction) {
  nlohmann::ordered_json out;
  out["brand_mentioned"] = correction.brand_mentioned;
  // An absent rank is written as null rather than left out, so the stored object has the same four
  // keys whatever the correction holds.
  out["mention_rank"] = correction.mention_rank ? nlohmann::ordered_json(*correction.mention_rank) : nullptr;
  out["note"] = correction.note;
  out["sentiment"] = correction.sentiment;
  return dump_compact(out);
}

void set_manual_override(db::DbPool& pool, const std::string& snapshot_id, const ManualOverride& correction) {
  if (db::store_manual_override(pool, snapshot_id, manual_override_json(correction), unix_now()) == 0) {
    throw Refusal("该回答尚未完成解析，无法保存人工修正");
  }
}

}  // namespace veltora::projects
