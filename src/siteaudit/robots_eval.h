#pragma once
// What a site's robots.txt says to each known AI crawler, and what is missing from its llms.txt.
// These verdicts are what the audit shows and the policy advises on; the fetcher's own reading of
// robots.txt (fetcher.h) is a separate rule. Pure functions over texts already fetched.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::siteaudit {

enum class CrawlerTier { domestic, overseas, training };
enum class RobotsVerdict { allowed, blocked, partial, unmentioned };

// Segments between line feeds, one carriage return at the end of each removed, no empty segment
// after a final line feed: the lines of robots.txt and llms.txt texts.
std::vector<std::string_view> text_lines(std::string_view text);
// The text without its leading White_Space characters.
std::string_view trim_start_ws(std::string_view text);

std::string_view crawler_tier_text(CrawlerTier tier);
std::string_view robots_verdict_text(RobotsVerdict verdict);

struct PolicyCrawler {
  std::string_view ua;  // user-agent token
  std::string_view vendor;
  std::string_view affects;  // what blocking it affects, shown to the user
  CrawlerTier tier;
};

// The 13 known AI crawlers, in the order every list and suggested file uses.
extern const std::array<PolicyCrawler, 13> kPolicyCrawlers;

struct RobotsRule {
  std::string path;  // trimmed, case kept
  bool allow = false;
};

struct RobotsGroup {
  std::vector<std::string> agents;  // trimmed, ASCII lower case
  std::vector<RobotsRule> rules;
};

struct RobotsRules {
  std::vector<RobotsGroup> groups;
  std::vector<std::string> sitemaps;  // trimmed values of the Sitemap lines, in file order
};

// A leading byte-order mark is ignored. An empty Disallow ends the user-agent list of its group,
// as any rule does, but adds no rule.
RobotsRules parse_robots_txt(std::string_view text);

// When the pattern matches, the match length in characters: the whole path for a pattern anchored
// by a final "$", else the longest path prefix the pattern matches ("*" matches any run).
std::optional<size_t> robots_path_match(std::string_view pattern, std::string_view path);

// Groups naming the token (whole agent, any case) decide, else "*" groups, else `unmentioned`.
RobotsVerdict eval_robots_for_bot(const std::vector<RobotsGroup>& groups, std::string_view token);

// The structure problems of an llms.txt (H1 title, summary line, sections, link lines), as texts
// to show, in that order; empty when it is in order. A leading byte-order mark is ignored.
std::vector<std::string> check_llms_structure(std::string_view text);

}  // namespace veltora::siteaudit
