// Dashboard commands: the project metrics, the answer detail pages, the cited-URL ranking, the
// CSV exports and the report export.

#include <nlohmann/json.hpp>

#include <optional>

#include "commands/groups.h"
#include "core/data_dir.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "metrics/answers.h"
#include "metrics/csv_export.h"
#include "metrics/project_metrics.h"
#include "reports/generate.h"
#include "reports/report_jobs.h"

namespace veltora {

namespace {

// Asks first for the metrics as ready JSON text and passes that on through encoded_json. When
// get_metrics_text yields nothing, the value is built by metrics::get_metrics instead, so a change
// to the shape of one result has to be matched in the other.
nlohmann::json get_metrics(CommandContext& ctx, const CommandArgs& args) {
  std::string project_id = args.text("projectId");
  if (auto text = metrics::get_metrics_text(ctx.pool(), project_id)) return encoded_json(*text);
  return metrics::get_metrics(ctx.pool(), project_id);
}

// The limit is a required argument, while a missing offset counts as 0 and so asks for the first
// page. The page arrives as text and is wrapped, not parsed.
nlohmann::json get_question_detail(CommandContext& ctx, const CommandArgs& args) {
  return encoded_json(metrics::question_detail_page_text(ctx.pool(), args.text("projectId"), args.integer("limit"),
                                                         args.opt_integer("offset").value_or(0)));
}

// A missing limit becomes 20. Host and provider stay optionals all the way down, so an absent
// filter remains distinct from an empty one.
nlohmann::json top_cited_urls(CommandContext& ctx, const CommandArgs& args) {
  return metrics::collect_top_cited_urls(ctx.pool(), args.text("projectId"), args.opt_integer("limit").value_or(20),
                                         args.opt_text("host"), args.opt_text("provider"));
}

nlohmann::json export_csv(CommandContext& ctx, const CommandArgs& args) {
  std::string project_id = args.text("projectId");
  return metrics::export_results_csv(ctx.pool(), project_id, reports_dir()).string();
}

nlohmann::json export_detail_csv(CommandContext& ctx, const CommandArgs& args) {
  // Filled by position: the first five values are all optional texts, so swapping two of them
  // would still compile and filter on the wrong field. Keep the order in step with DetailFilters.
  metrics::DetailFilters filters{args.opt_text("provider"), args.opt_text("sentiment"), args.opt_text("mentioned"),
                                 args.opt_text("query"),    args.opt_text("group"),     args.opt_number("sinceTs")};
  std::string project_id = args.text("projectId");
  return metrics::export_detail_csv(ctx.pool(), project_id, filters, reports_dir()).string();
}

// With a task id the export is listed while it waits for its turn, while it runs and after it ended,
// so a page reloaded meanwhile still finds it and its file.
nlohmann::json export_report(CommandContext& ctx, const CommandArgs& args) {
  const std::string project_id = args.text("projectId");
  const bool brief = args.opt_flag("brief").value_or(false);
  const auto task_id = args.opt_text("taskId");
  // Stays empty when the caller gave no task id or an empty one; the export then runs without
  // being listed.
  std::optional<reports::ReportJob> job;
  if (task_id && !task_id->empty()) job.emplace(*task_id, project_id, brief);
  try {
    // The generator gets a pointer to the local job, or null for an unlisted export. The job
    // outlives this call because it is declared outside the try block.
    const auto path = reports::generate_report(ctx.pool(), project_id, brief, job ? &*job : nullptr);
    // The JSON library refuses to serialize invalid UTF-8, and a file path may hold such bytes, so
    // the path is cleaned first.
    return sanitize_utf8(path.string());
  } catch (const std::exception& e) {
    // The failure is recorded on the job before the exception goes on, so the list shows the same
    // error text that the caller receives.
    if (job) job->fail(e.what());
    throw;
  }
}

nlohmann::json list_report_jobs(CommandContext&, const CommandArgs&) { return reports::report_jobs_json(); }

// The argument kinds must agree with the accessors the handlers use: limit is Integer for
// get_question_detail, which reads it with integer(), but OptInteger for top_cited_urls, which
// reads it with opt_integer().
const CommandEntry kMetricsCommands[] = {
    {"export_csv", RunMode::Task, Managed::State, export_csv, {{"projectId", ArgKind::Text}}},
    {"export_detail_csv",
     RunMode::Task,
     Managed::State,
     export_detail_csv,
     {{"projectId", ArgKind::Text},
      {"provider", ArgKind::OptText},
      {"sentiment", ArgKind::OptText},
      {"mentioned", ArgKind::OptText},
      {"query", ArgKind::OptText},
      {"group", ArgKind::OptText},
      {"sinceTs", ArgKind::OptNumber}}},
    {"export_report",
     RunMode::Task,
     Managed::State,
     export_report,
     {{"projectId", ArgKind::Text}, {"brief", ArgKind::OptFlag}, {"taskId", ArgKind::OptText}}},
    {"get_metrics", RunMode::Task, Managed::State, get_metrics, {{"projectId", ArgKind::Text}}},
    {"get_question_detail",
     RunMode::Task,
     Managed::State,
     get_question_detail,
     {{"projectId", ArgKind::Text}, {"limit", ArgKind::Integer}, {"offset", ArgKind::OptInteger}}},
    {"list_report_jobs", RunMode::Task, Managed::None, list_report_jobs, {}},
    {"top_cited_urls",
     RunMode::Task,
     Managed::State,
     top_cited_urls,
     {{"projectId", ArgKind::Text}, {"limit", ArgKind::OptInteger}, {"host", ArgKind::OptText},
      {"provider", ArgKind::OptText}}},
};

}  // namespace

std::span<const CommandEntry> metrics_commands() { return kMetricsCommands; }

}  // namespace veltora
