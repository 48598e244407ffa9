// Site audit commands that read stored audits back: one audit, a project's list, the comparison of
// two audits and the two HTML exports into `reports/`.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "reports/audit_report.h"
#include "siteaudit/audit_reads.h"

namespace veltora {

namespace {

using nlohmann::json;

json get_site_audit(CommandContext& ctx, const CommandArgs& args) {
  return siteaudit::get_site_audit(ctx.pool(), args.text("auditId"));
}

// An absent limit goes on as an unset optional; no default is chosen here, so the read function
// decides what that means.
json list_site_audits(CommandContext& ctx, const CommandArgs& args) {
  return siteaudit::list_site_audits(ctx.pool(), args.text("projectId"), args.opt_integer("limit"));
}

// Both ids are plain text, so the compiler would not notice if they were swapped; the own audit
// goes first and the competitor's second.
json compare_audits(CommandContext& ctx, const CommandArgs& args) {
  return siteaudit::build_audit_comparison(ctx.pool(), args.text("ownAuditId"), args.text("competitorAuditId"));
}

// Answers with the path of the export as text, not with the HTML itself.
json export_site_audit(CommandContext& ctx, const CommandArgs& args) {
  return reports::export_site_audit(ctx.pool(), args.text("auditId")).string();
}

json export_audit_compare(CommandContext& ctx, const CommandArgs& args) {
  return reports::export_audit_compare(ctx.pool(), args.text("baseId"), args.text("targetId")).string();
}

// The argument names here must equal the ones the handlers ask for. The two comparing commands use
// different names for their pair: ownAuditId and competitorAuditId for the one, baseId and
// targetId for the other.
const CommandEntry kSiteAuditReportCommands[] = {
    {"compare_audits",
     RunMode::Task,
     Managed::State,
     compare_audits,
     {{"ownAuditId", ArgKind::Text}, {"competitorAuditId", ArgKind::Text}}},
    {"export_audit_compare",
     RunMode::Task,
     Managed::State,
     export_audit_compare,
     {{"baseId", ArgKind::Text}, {"targetId", ArgKind::Text}}},
    {"export_site_audit", RunMode::Task, Managed::State, export_site_audit, {{"auditId", ArgKind::Text}}},
    {"get_site_audit", RunMode::Task, Managed::State, get_site_audit, {{"auditId", ArgKind::Text}}},
    {"list_site_audits",
     RunMode::Task,
     Managed::State,
     list_site_audits,
     {{"projectId", ArgKind::Text}, {"limit", ArgKind::OptInteger}}},
};

}  // namespace

std::span<const CommandEntry> site_audit_report_commands() { return kSiteAuditReportCommands; }

}  // namespace veltora
