#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/bootstrap.h"
#include "cli/cv_cli.h"
#include "cli/readapi.h"
#include "core/json_util.h"
#include "database/failure_policy.h"
#include "database/pool.h"
#include "process/panic_log.h"
#include "traffic/traffic_store.h"

namespace veltora::cli {
namespace {

Unexpected<CliFailure> failure(CliErrorKind kind, std::string message) {
  return unexpected(CliFailure{kind, std::move(message)});
}

// The project of the audit or traffic import named by --id; nullopt when no record has that id.
std::optional<ProjectRef> record_project(db::DbPool& pool, const Cli& cli) {
  const char* table = cli.read == ReadOp::Audit ? "site_audits" : "traffic_imports";
  auto conn = pool.acquire();
  auto st = conn->prepare(fmt::format(
      "SELECT p.id, p.name, p.brand_name FROM {} r JOIN projects p ON p.id = r.project_id WHERE r.id = ?", table));
  st.bind(1, cli.params.id);
  if (!st.step()) return std::nullopt;
  return ProjectRef{st.text(0), st.text(1), st.text(2)};
}

Expected<ProjectRef, CliFailure> select_project(db::DbPool& pool, const Cli& cli) {
  auto project = resolve_project(pool, cli.project);
  if (project) return std::move(*project);
  // An audit or an import read by its id names its project: with several projects and no --project
  // that one is read, and an id that names nothing is one line like every other failure.
  const bool by_id = cli.read == ReadOp::Audit || cli.read == ReadOp::TrafficAnalysis;
  bool any_project = false;
  if (by_id && !cli.project) {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT 1 FROM projects");
    any_project = st.step();
  }
  if (any_project) {
    if (auto owner = record_project(pool, cli)) return std::move(*owner);
    return failure(CliErrorKind::Query, cli.read == ReadOp::Audit ? fmt::format("体检记录不存在：{}", cli.params.id)
                                                                   : std::string(traffic::kImportMissing));
  }
  return failure(CliErrorKind::ProjectSelection, project.error());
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
