#include <nlohmann/json.hpp>

#include "cli/bootstrap.h"
#include "cli/cv_cli.h"
#include "cli/readapi.h"
#include "core/json_util.h"
#include "database/failure_policy.h"
#include "database/pool.h"
#include "process/panic_log.h"

namespace veltora::cli {
namespace {

Unexpected<CliFailure> failure(CliErrorKind kind, std::string message) {
  return unexpected(CliFailure{kind, std::move(message)});
}

// One rule for every project subcommand, those that read a record by --id included: among several
// projects --project names the one, and the record is looked for in it.
Expected<ProjectRef, CliFailure> select_project(db::DbPool& pool, const Cli& cli) {
  auto project = resolve_project(pool, cli.project);
  if (!project) return failure(CliErrorKind::ProjectSelection, project.error());
  return std::move(*project);
}

Expected<nlohmann::json, CliFailure> build_document(DatabaseContext& context, const Cli& cli, std::int64_t now) {
  if (cli.command == CvCommand::Meta) return get_meta(context);
  if (cli.command == CvCommand::Projects) return list_projects_tool(context.read_pool);
  auto project = select_project(context.read_pool, cli);
  if (!project) return unexpected(std::move(project.error()));
  auto document = run_project_read(context.read_pool, *project, cli.read, cli.params, now);
  if (!document) return failure(CliErrorKind::Query, document.error());
  return std::move(*document);
}

}  // namespace

std::string dump_document(const nlohmann::json& document, bool pretty) {
  if (!pretty) return dump_compact(document);
  try {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "null";  // only allocation failure gets here
  }
}

Expected<std::string, CliFailure> run_read_command(const Cli& cli, std::int64_t now) {
  auto context = bootstrap_database(stderr);
  if (!context) return failure(CliErrorKind::DataUnavailable, context.error().message);
  try {
    auto document = build_document(*context, cli, now);
    if (!document) return unexpected(std::move(document.error()));
    std::string text = dump_document(*document, cli.pretty);
    text.push_back('\n');
    return text;
  } catch (const Panic&) {
    throw;  // an impossible state: the caller's fault report
  } catch (...) {
    // The one "错误：" line the caller prints is the whole report: a log line or a fault record
    // before it would tell the same failure three times on the same stream.
    Failure caught = classify_failure(std::current_exception());
    return failure(CliErrorKind::Query, std::move(caught.text));
  }
}

}  // namespace veltora::cli
