/*
 * Turns stored site audits into the JSON answers the callers show. Each entry point reads rows
 * through the database layer, shapes them with the small helpers above it and returns a value that
 * owns its data. A single audit and a comparison refuse when an id is unknown, while a list with
 * no rows is an empty array. The comparison pairs the checks of two decoded audits by their id
 * text.
 */
#include "siteaudit/audit_reads.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/refusal.h"
#include "database/repos/site_audit_parsed.h"
#include "database/repos/site_audits.h"

namespace veltora::siteaudit {

namespace {

using nlohmann::json;

// An absent column and one holding broken JSON both come out as null, so one damaged column does
// not fail the whole read.
json parsed_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return parse_json(*text).value_or(nullptr);
}

json side_object(const db::SiteAuditRow& row, const db::ParsedSiteAudit& parsed) {
  return {{"url", row.url}, {"score", finite_or_null(row.score)}, {"groups", parsed.groups},
          {"createdAt", row.created_at}};
}

json member_or_null(const json& value, std::string_view key) {
  const json* member = json_member(value, key);
  return member == nullptr ? json(nullptr) : *member;
}

json status_and_detail(const json& check) {
  return {{"status", member_or_null(check, "status")}, {"detail", member_or_null(check, "detail")}};
}

// A missing or non-string id becomes empty text. The comparison skips candidates without a string
// id, so two checks that both lack one are never paired.
std::string check_id(const json& check) {
  const json* id = json_member(check, "id");
  std::optional<std::string_view> text = id ? json_str(*id) : std::nullopt;
  return text ? std::string(*text) : std::string();
}

}  // namespace

json get_site_audit(db::DbPool& pool, const std::string& audit_id) {
  std::optional<db::SiteAuditRow> row = db::get_site_audit_row(pool, audit_id);
  if (!row) throw Refusal("体检记录不存在");
  return {{"id", row->id},
          {"url", row->url},
          {"isCompetitor", row->is_competitor},
          {"score", finite_or_null(row->score)},
          {"groups", parsed_or_null(row->groups_json)},
          {"checks", parsed_or_null(row->checks_json)},
          {"ai", parsed_or_null(row->ai_json)},
          {"policy", parsed_or_null(row->policy_json)},
          {"createdAt", row->created_at}};
}

json list_site_audits(db::DbPool& pool, const std::string& project_id, std::optional<int64_t> limit) {
  json out = json::array();
  // The default of 30 stands in only for an absent limit; zero and negative values reach the query
  // unchanged.
  for (const auto& row : db::list_site_audit_rows(pool, project_id, limit.value_or(kAuditListDefaultLimit))) {
    out.push_back({{"id", row.id},
                   {"url", row.url},
                   {"isCompetitor", row.is_competitor},
                   {"score", finite_or_null(row.score)},
                   {"hasAi", !row.ai_json.empty()},
                   {"createdAt", row.created_at}});
  }
  return out;
}

json build_audit_comparison(db::DbPool& pool, const std::string& own_id, const std::string& competitor_id) {
  std::optional<db::SiteAuditRow> own = db::get_site_audit_row(pool, own_id);
  if (!own) throw Refusal("自己的体检记录不存在");
  std::optional<db::SiteAuditRow> other = db::get_site_audit_row(pool, competitor_id);
  if (!other) throw Refusal("竞品体检记录不存在");
  const db::ParsedSiteAudit own_parsed = db::decode_site_audit_row(*own);
  const db::ParsedSiteAudit other_parsed = db::decode_site_audit_row(*other);

  json rows = json::array();
  // Own checks a, b, c against competitor checks c, a give rows a, c: b has no partner and is left
  // out. Title and group come from the own check.
  for (const json& check : own_parsed.checks) {
    const std::string id = check_id(check);
    for (const json& candidate : other_parsed.checks) {
      const json* candidate_id = json_member(candidate, "id");
      std::optional<std::string_view> text = candidate_id ? json_str(*candidate_id) : std::nullopt;
      if (!text || *text != id) continue;
      rows.push_back({{"id", id},
                      {"title", member_or_null(check, "title")},
                      {"group", member_or_null(check, "group")},
                      {"own", status_and_detail(check)},
                      {"competitor", status_and_detail(candidate)}});
      // The first candidate with the id wins, so a duplicate on the competitor's side adds no
      // second row.
      break;
    }
  }
  // Score and groups on each side describe the whole audit, not just the checks both have.
  return {{"own", side_object(*own, own_parsed)},
          {"competitor", side_object(*other, other_parsed)},
          {"checks", std::move(rows)}};
}

}  // namespace veltora::siteaudit
