#pragma once
// The project-scoped read operations, once for both console programs: the MCP read tools and the
// subcommands of `cv` name an operation and its value, and get the same document back.
//
//   auto doc = cli::run_project_read(pool, project, cli::ReadOp::Trend, {.number = 30}, unix_now());

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::cli {

struct ProjectRef;

enum class ReadOp {
  Overview,
  Trend,
  Sources,
  TopCited,
  Problems,
  Matrix,
  Competitors,
  Audits,
  Audit,
  Insights,
  Brief,
  TrafficImports,
  TrafficAnalysis,
};

struct ReadParams {
  std::uint32_t number = 0;  // days (Trend) or limit (TopCited, Audits), passed on unchanged
  std::string id;            // the record id (Audit, TrafficAnalysis)
};

// The operation's document with the member `project` (the brief carries its own), or the text of
// a record it cannot find. Database failures pass through as db::DbError, fixed refusals of the
// traffic store as Refusal.
Expected<nlohmann::json, std::string> run_project_read(db::DbPool& pool, const ProjectRef& project, ReadOp op,
                                                       const ReadParams& params, std::int64_t now);

}  // namespace veltora::cli
