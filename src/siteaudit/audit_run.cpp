/*
 * Runs one site audit from address to stored row and answers with the result as JSON. The address
 * passes the ownership gate first, and the verified domain then selects the scope that limits the
 * fetch. The fetched site feeds the rule checks, the policy and the optional AI review in turn,
 * with a progress event before each stage. The row is inserted after all of them, so a refusal or
 * exception on the way leaves no audit row behind.
 */
#include "siteaudit/audit_run.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ai/parser_setup.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/repos/projects.h"
#include "database/repos/site_audits.h"
#include "process/events.h"
#include "siteaudit/checks.h"
#include "siteaudit/llm_review.h"
#include "siteaudit/verified_domain.h"

namespace veltora::siteaudit {
namespace {

using nlohmann::json;

constexpr uint32_t kMaxPagesCap = 30;

// A domain without a verification row, or with a scope that does not parse, gets the default scope
// rather than an error.
SiteScope scope_for(db::DbPool& pool, const std::string& domain) {
  const auto row = db::get_site_verification_row(pool, domain);
  if (!row) return {};
  return parse_site_scope(parse_json(row->scope_json).value_or(nullptr));
}

}  // namespace

// Brings each path to a leading slash and no trailing one: " blog/ " becomes "/blog". Anything but
// an array gives an empty list, and items that are not strings are skipped.
std::vector<std::string> normalize_scope_paths(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const json& item : value) {
    const auto text = json_str(item);
    if (!text) continue;
    const std::string_view trimmed = trim_ws(*text);
    std::string path;
    if (!trimmed.starts_with('/')) path.push_back('/');
    path.append(trimmed);
    // Blank text has become "/" by now, so it is dropped together with a literal "/".
    if (path == "/") continue;
    while (path.ends_with('/')) path.pop_back();
    // Input made only of slashes, such as "//", is stripped down to nothing and must not enter the
    // list.
    if (path.empty()) continue;
    out.push_back(std::move(path));
  }
  return out;
}

SiteScope parse_site_scope(const json& value) {
  SiteScope scope;
  if (!value.is_object()) return scope;
  // The lambda returns a reference, so the null that stands for a missing key has to outlive the
  // call.
  static const json kNull = nullptr;
  auto member = [&](std::string_view key) -> const json& {
    const json* found = json_member(value, key);
    return found ? *found : kNull;
  };
  scope.allow_paths = normalize_scope_paths(member("allowPaths"));
  scope.deny_paths = normalize_scope_paths(member("denyPaths"));
  if (auto n = json_u64(member("maxPages"))) {
    // Clamping happens in 64 bits before the narrowing cast, so a huge value cannot wrap: 0
    // becomes 1 and 500 becomes 30. A value json_u64 does not accept keeps the default.
    scope.max_pages = static_cast<uint32_t>(std::clamp<uint64_t>(*n, 1, kMaxPagesCap));
  }
  return scope;
}

// An explicit choice wins. Otherwise the audit counts as the project's own only when its website
// has a domain equal to the audited one; a project without a website domain makes every address a
// competitor.
bool decide_is_competitor(std::optional<bool> is_competitor, const std::optional<std::string>& website_domain,
                          std::string_view url_domain) {
  if (is_competitor) return *is_competitor;
  return !website_domain || *website_domain != url_domain;
}

void emit_audit_progress(std::string_view stage) {
  try {
    emit_event(kAuditProgressEvent, json{{"stage", stage}});
  } catch (const std::exception& e) {
    // Progress is a courtesy to the page; the audit does not depend on it.
    VLOG_WARN("veltora_lib::siteaudit", "[Audit] 体检进度未能送达页面: {}", e.what());
  }
}

json perform_site_audit(db::DbPool& pool, const std::string& project_id, std::string_view url,
                        std::optional<bool> is_competitor_arg, const SpotCheckTimings& timings) {
  // An address the fetch would refuse is refused before the ownership gate asks for a verification
  // that could never succeed.
  fetchable_domain(url);
  const std::string domain = require_verified_domain(pool, url);
  // Looked up by the domain the gate returned, not by the raw address, so the scope belongs to the
  // site that was verified.
  const SiteScope scope = scope_for(pool, domain);
  const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  const std::optional<std::string> url_domain = normalize_domain(url);
  const bool is_competitor =
      decide_is_competitor(is_competitor_arg, normalize_domain(profile.website), url_domain.value_or(""));

  emit_audit_progress("抓取站点页面…");
  // The gate and the fetch must name the same host: the fetcher reads some inputs ("HTTP://",
  // a tab inside the scheme) differently from the URL parser behind the gate.
  auto base = site_base_url(url);
  if (!base) throw Refusal(base.error());
  if (normalize_domain(*base) != domain) throw Refusal("无法从输入中解析域名");
  auto fetched = fetch_site_sources(url, scope);
  if (!fetched) throw Refusal(fetched.error());
  const FetchedSite& site = *fetched;
  // A fetch that returned a value can still have missed the home page or carry a failure; its own
  // reason is preferred over the general one.
  if (!site.home_fetched || site.failure) throw Refusal(site.failure.value_or("站点不可达"));

  emit_audit_progress("运行规则检查…");
  const std::string brand(trim_ws(profile.brand_name));
  const std::vector<AuditCheck> checks = run_site_checks(site, brand);
  const double score = overall_audit_score(checks);

  emit_audit_progress("生成 GEO 策略建议…");
  std::optional<GeoPolicy> policy;
  // A competitor's audit gets no policy, so its column stays unset and the answer holds null.
  if (!is_competitor) policy = build_geo_policy(site, brand, trim_ws(profile.description), timings);

  emit_audit_progress("AI 内容评审…");
  std::optional<AiReview> review;
  const ai::ParserSetup setup = ai::load_parser_setup(pool);
  // Without both a provider and a key the review is skipped and the audit goes on; "ai" is then
  // null.
  if (const std::optional<std::string> key = setup.trimmed_key(); setup.provider && key) {
    const std::string page_text = site.home ? html_to_text(site.home->html) : std::string();
    // A failed or empty review leaves the audit without one; the call bounds its own time.
    ReviewOutcome outcome =
        llm_review_site(pool, http::build_http_client(), *setup.provider, *key, brand, page_text);
    if (outcome) review = std::move(*outcome);
  }

  emit_audit_progress("保存体检结果…");
  db::SiteAudit row;
  row.id = new_uuid_v4();
  row.project_id = project_id;
  row.url = site.base_url;
  row.is_competitor = is_competitor;
  row.score = score;
  // The checks are stored as text, and the answer below parses that same text back, so what the
  // page shows now agrees with what was saved.
  row.groups_json = groups_json(checks);
  row.checks_json = checks_json(checks);
  if (review) row.ai_json = ai_review_text(*review);
  if (policy) row.policy_json = geo_policy_text(*policy);
  db::insert_site_audit(pool, row);

  json answer = json::object();
  answer["id"] = row.id;
  answer["url"] = row.url;
  answer["isCompetitor"] = is_competitor;
  answer["score"] = finite_or_null(score);
  answer["groups"] = parse_json(row.groups_json).value_or(json::array());
  answer["checks"] = parse_json(row.checks_json).value_or(json::array());
  answer["ai"] = review ? ai_review_value(*review) : json(nullptr);
  answer["policy"] = row.policy_json ? parse_json(*row.policy_json).value_or(json(nullptr)) : json(nullptr);
  answer["createdAt"] = unix_now();
  // The home page is held apart from the other pages, hence the one added: 4 further pages are
  // reported as 5.
  answer["pages"] = site.pages.size() + 1;
  return answer;
}

}  // namespace veltora::siteaudit
