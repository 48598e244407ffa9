// Ownership proof and crawl scope of a site's domain, and the site audit run.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "router/app_state.h"
#include "siteaudit/audit_run.h"
#include "siteaudit/verification.h"

namespace veltora {

namespace {

using nlohmann::json;

// The answer's shape depends on the state: filePath is present in both cases and null when there
// is no path, while verifiedAt appears just for a verified domain.
json create_site_verification(CommandContext& ctx, const CommandArgs& args) {
  const auto made = siteaudit::create_site_verification(ctx.pool(), args.text("url"));
  json out = {{"domain", made.domain},
              {"verified", made.verified},
              {"fileName", made.file_name},
              {"filePath", made.file_path ? json(*made.file_path) : json(nullptr)}};
  // For an unverified domain the key is left out altogether; for a verified one without a recorded
  // time it is present and null. A reader has to cope with both.
  if (made.verified) out["verifiedAt"] = made.verified_at ? json(*made.verified_at) : json(nullptr);
  return out;
}

json check_site_verification(CommandContext& ctx, const CommandArgs& args) {
  // The literal true means this handler has no way to answer "not verified": the check returns the
  // domain, and a failure can reach the caller just as an exception.
  return {{"verified", true}, {"domain", siteaudit::check_site_verification(ctx.pool(), args.text("url"))}};
}

json get_site_verification(CommandContext& ctx, const CommandArgs& args) {
  const auto state = siteaudit::get_site_verification(ctx.pool(), args.text("url"));
  // Without a record the answer holds two members, so the page must not expect fileName or
  // verifiedAt here. With a record verifiedAt is present even when unverified, then possibly null.
  if (!state.exists) return {{"domain", state.domain}, {"verified", false}};
  return {{"domain", state.domain},
          {"verified", state.verified},
          {"verifiedAt", state.verified_at ? json(*state.verified_at) : json(nullptr)},
          {"fileName", state.file_name}};
}

json set_site_scope(CommandContext& ctx, const CommandArgs& args) {
  // The allow list comes before the deny list. Both have the same type, so exchanging them would
  // compile and turn the scope around.
  siteaudit::set_site_scope(ctx.pool(), args.text("url"), args.texts("allowPaths"), args.texts("denyPaths"),
                            args.integer("maxPages"));
  return nullptr;
}

json get_site_scope(CommandContext& ctx, const CommandArgs& args) {
  const auto scope = siteaudit::get_site_scope(ctx.pool(), args.text("url"));
  // The same short answer as for a missing verification: no path lists and no page limits, not
  // even the cap.
  if (!scope.exists) return {{"domain", scope.domain}, {"verified", false}};
  // maxPagesCap is a constant of the program rather than a stored value; it travels along so the
  // page need not keep its own copy of the limit.
  return {{"domain", scope.domain},       {"verified", scope.verified},
          {"allowPaths", scope.allow_paths}, {"denyPaths", scope.deny_paths},
          {"maxPages", scope.max_pages},   {"maxPagesCap", siteaudit::kScopeMaxPagesCap}};
}

json run_site_audit(CommandContext& ctx, const CommandArgs& args) {
  // The flag stays optional on its way down, so a missing isCompetitor remains distinct from an
  // explicit false.
  return siteaudit::perform_site_audit(ctx.pool(), args.text("projectId"), args.text("url"),
                                       args.opt_flag("isCompetitor"));
}

constexpr auto S = Managed::State;
constexpr auto T = RunMode::Task;

const CommandEntry kSiteVerifyCommands[] = {
    {"check_site_verification", T, S, check_site_verification, {{"url", ArgKind::Text}}},
    {"create_site_verification", T, S, create_site_verification, {{"url", ArgKind::Text}}},
    {"get_site_scope", T, S, get_site_scope, {{"url", ArgKind::Text}}},
    {"get_site_verification", T, S, get_site_verification, {{"url", ArgKind::Text}}},
    {"run_site_audit", T, S, run_site_audit,
     {{"projectId", ArgKind::Text}, {"url", ArgKind::Text}, {"isCompetitor", ArgKind::OptFlag}}},
    {"set_site_scope", T, S, set_site_scope,
     {{"url", ArgKind::Text}, {"allowPaths", ArgKind::Texts}, {"denyPaths", ArgKind::Texts},
      {"maxPages", ArgKind::Integer}}},
};

}  // namespace

std::span<const CommandEntry> site_verify_commands() { return kSiteVerifyCommands; }

}  // namespace veltora
