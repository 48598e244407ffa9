/*
 * Turns the name of an operation into its JSON document. One switch picks the function that reads
 * the data and hands it the project and, where the operation takes one, the number or record id
 * from the parameters. The result lands in `answer` and gets its `project` member at the shared
 * exit below the switch. Two cases can leave before that exit: a refused audit and the brief.
 */
#include "cli/read_ops.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "cli/read_args.h"
#include "cli/readapi.h"
#include "database/pool.h"
#include "metrics/answers.h"
#include "metrics/insights.h"
#include "metrics/project_metrics.h"
#include "sources/source_map.h"
#include "traffic/traffic_store.h"

namespace veltora::cli {

using nlohmann::json;

Expected<json, std::string> run_project_read(db::DbPool& pool, const ProjectRef& project, ReadOp op,
                                             const ReadParams& params, std::int64_t now) {
  const std::string& id = project.id;
  json answer;
  switch (op) {
    case ReadOp::Overview:
      answer = metrics::compute_project_metrics(pool, id);
      break;
    case ReadOp::Trend:
      answer = get_trend(pool, id, params.number, now);
      break;
    case ReadOp::Sources:
      // A read never calls the model: classes come from the built-in table and the stored ones.
      answer = sources::build_source_map(pool, id, false);
      break;
    case ReadOp::TopCited:
      answer = metrics::collect_top_cited_urls(pool, id, params.number, std::nullopt, std::nullopt);
      break;
    case ReadOp::Problems:
      answer = get_problems(pool, id);
      break;
    case ReadOp::Matrix:
      answer = metrics::build_question_matrix(pool, id);
      break;
    case ReadOp::Competitors:
      answer = metrics::compute_competitor_stats(pool, id);
      break;
    case ReadOp::Audits:
      answer = get_audits(pool, id, params.number);
      break;
    case ReadOp::Audit: {
      // Takes the whole project, not just its id: the lookup compares the owner's id and puts the
      // project's name in the refusal text.
      auto audit = get_audit(pool, params.id, project);
      if (!audit) return unexpected(audit.error());
      answer = std::move(*audit);
      break;
    }
    case ReadOp::Insights:
      answer = get_insights(pool, id);
      break;
    case ReadOp::Brief:
      // Returns directly because both outcomes of this function, the full brief and the empty one,
      // already carry `project`.
      return build_content_brief(pool, project);
    case ReadOp::TrafficImports:
      answer = list_traffic_imports(pool, id);
      break;
    case ReadOp::TrafficAnalysis:
      answer = traffic::build_traffic_analysis(pool, params.id, id);
      break;
  }
  return with_project_field(std::move(answer), project);
}

}  // namespace veltora::cli
