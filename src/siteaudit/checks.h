#pragma once
// The audit's rule engine: 23 checks in five weighted groups over a fetched site, their scores,
// the JSON forms stored with an audit, and what the audit reads out of a page's HTML. HTML is
// examined by plain text search on a copy folded A-Z to a-z (offsets unchanged), never parsed, so
// the same page always gives the same result. Pure computation.
//
//   auto checks = siteaudit::run_site_checks(site, brand);
//   double score = siteaudit::overall_audit_score(checks);
//   std::string stored = siteaudit::checks_json(checks), groups = siteaudit::groups_json(checks);

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::siteaudit {

struct FetchedSite;

enum class CheckStatus { pass, warn, fail };

// "pass", "warn", "fail".
std::string_view check_status_text(CheckStatus status);

struct AuditCheck {
  std::string id;
  std::string group;  // a key of kAuditGroups
  std::string title;
  CheckStatus status = CheckStatus::fail;
  std::string detail;  // never empty
  std::string fix;     // empty exactly when the check passes
  double weight = 1.0;
};

struct AuditGroup {
  std::string key;
  std::string label;
  double weight = 0;
  double score = 0;  // 0 to 100, one decimal
};

struct GroupRow {
  std::string_view key, label;
  double weight;
};

// crawler, schema, content, citable, brand: weights adding up to 100.
extern const std::array<GroupRow, 5> kAuditGroups;

// The 23 checks in table order. `now` decides the current year of the freshness check.
std::vector<AuditCheck> run_site_checks(const FetchedSite& site, std::string_view brand,
                                        std::chrono::system_clock::time_point now);
std::vector<AuditCheck> run_site_checks(const FetchedSite& site, std::string_view brand);

// 0 for a key without checks; else the weighted share of passes (warn counts half), one decimal.
double group_score(const std::vector<AuditCheck>& checks, std::string_view key);
// The group scores weighted by the group weights, one decimal.
double overall_audit_score(const std::vector<AuditCheck>& checks);
// One record per group row, scored over `checks`.
std::vector<AuditGroup> audit_groups(const std::vector<AuditCheck>& checks);

// Stored JSON forms: arrays of objects with sorted keys, numbers always with a fraction.
std::string checks_json(const std::vector<AuditCheck>& checks);
std::string groups_json(const std::vector<AuditCheck>& checks);

// Extraction rules.
std::optional<std::string> page_title(std::string_view html);
std::optional<std::string> meta_content(std::string_view html, std::string_view key);
size_t count_tag_opens(std::string_view html, std::string_view tag);
std::vector<std::string> jsonld_types(std::string_view html);
// html_to_text of the home page, then of every further page, joined with " ".
std::string site_text(const FetchedSite& site);

// Plain text of a page: script and style elements removed (each becomes one blank; an element
// without its end tag is left in place, as is everything after it), tags dropped (a lone "<"
// swallows the text up to the next ">"), runs of Unicode white space joined by one blank.
// Entities stay as written. Linear in the input.
std::string html_to_text(std::string_view html);

}  // namespace veltora::siteaudit
