#pragma once
// GEO advice for the owner of an audited site: what its robots.txt says to each known AI crawler,
// a short prioritised list of items, and suggested robots.txt and llms.txt texts to copy to the
// site. Pure but for the llms.txt spot check, which requests up to five of the links the site's
// own llms.txt names, through the guarded client of the fetcher.
//
//   siteaudit::GeoPolicy policy = siteaudit::build_geo_policy(site, brand, description);
//   std::string stored = siteaudit::geo_policy_text(policy);   // policy_json

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::siteaudit {

struct FetchedSite;

inline constexpr std::string_view kPolicyEngine = "rules-v1";

struct BotVerdict {
  std::string ua;
  std::string vendor;
  std::string tier;     // crawler_tier_text
  std::string verdict;  // robots_verdict_text
  std::string affects;
};

struct PolicyItem {
  std::string id;
  std::string priority;  // "high", "medium", "low"
  std::string category;  // "robots", "llms"
  std::string title;
  std::string detail;
  std::string advice;
  std::optional<std::string> related_check;
};

struct GeoPolicy {
  std::string engine{kPolicyEngine};
  std::vector<PolicyItem> items;          // in emission order
  std::vector<BotVerdict> bot_verdicts;   // one per known crawler, in table order
  std::optional<std::string> robots_current;
  std::optional<std::string> robots_suggested;
  std::optional<std::string> llms_current;
  std::optional<std::string> llms_suggested;
};

// The spot check's waits; tests shorten them.
struct SpotCheckTimings {
  std::chrono::milliseconds request_timeout{8000};
  std::chrono::milliseconds pause{300};  // after each link checked
};

inline constexpr size_t kSpotCheckCollected = 10;
inline constexpr size_t kSpotCheckRequested = 5;

// Absolute http(s) links of the llms.txt's "- [label](url)" lines, in order, without repeats, at
// most kSpotCheckCollected.
std::vector<std::string> collect_llms_links(std::string_view llms_txt);

struct SpotCheck {
  size_t checked = 0;               // min(collected, kSpotCheckRequested)
  std::vector<std::string> broken;  // in check order
};

// Requests the first kSpotCheckRequested collected links one after another. A status 200-399 is
// reachable; any other status, a failure or a refused address is broken. A link on the audited
// host that the site's robots.txt keeps from this fetcher is not requested and not broken.
SpotCheck spot_check_llms_links(const FetchedSite& site, const std::vector<std::string>& links,
                                const SpotCheckTimings& timings = {});

// Never fails; a missing robots.txt or llms.txt is advice, not an error.
GeoPolicy build_geo_policy(const FetchedSite& site, std::string_view brand, std::string_view description,
                           const SpotCheckTimings& timings = {});

// "# {brand}", the summary line, up to kMaxPageLines page lines from the fetched pages, a closing
// comment. The site's own llms.txt is not used.
std::string build_suggested_llms_txt(const FetchedSite& site, std::string_view brand, std::string_view description);

inline constexpr size_t kMaxPageLines = 12;

// Appends "- [label](url): path\n" unless the trimmed URL is empty, already in `seen`, or
// kMaxPageLines lines were written; updates `seen` and `count`.
void push_page_link_line(std::string_view url, std::string_view title, std::string& out,
                         std::vector<std::string>& seen, size_t& count);

// The record with its keys in declared order, as stored and answered.
nlohmann::ordered_json geo_policy_value(const GeoPolicy& policy);
std::string geo_policy_text(const GeoPolicy& policy);

}  // namespace veltora::siteaudit
