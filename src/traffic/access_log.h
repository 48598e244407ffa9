#pragma once
// The access-log parser: one nginx "combined" log file, plain or gzip (every member of a multi-member
// file), reduced in one streaming pass to counts of AI-crawler hits and AI-assistant referrals, with
// day and status counts of all requests as a baseline. Raw lines never leave the parser.
//
//   auto stats = traffic::parse_access_log(path);       // blocking: run it off the command's thread
//   if (!stats) return refuse(stats.error());           // "无法打开日志文件：…" / "无法读取日志文件：…"
//   use(stats->parsed_lines, stats->bot_days, ...);
//
// Pure: no database, no settings, no logging (what the caller should log comes back in the stats).
// Memory stays bounded for any input: a line is cut at 64 KiB and every tally has a fixed maximum of
// distinct keys; past a cap new keys are dropped while every total stays exact.
// Threads: any; nothing is shared between calls.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"

namespace veltora::traffic {

struct CrawlerSignature {
  std::string_view token;   // matched against the user agent lower-cased in ASCII
  std::string_view name;    // counted and stored
  std::string_view vendor;  // stored beside the name
};

struct ReferralRule {
  std::string_view domain;  // lower case, without a leading "www."
  std::string_view source;  // counted and stored
};

// One line that passed the grammar.
struct ParsedLogLine {
  int64_t ts = 0;    // the instant, Unix seconds
  std::string day;   // YYYY-MM-DD as written in the line (its own offset)
  int hour = 0;      // as written in the line
  std::string_view path;  // request target without its query; may be empty
  uint16_t status = 0;    // 0 when missing or not a number
  std::string_view referer;
  std::string_view user_agent;
};

// One (crawler name or source, path) tally entry.
struct PathHits {
  std::string key;
  std::string path;
  uint64_t hits = 0;
};

// The result of one parse. All tallies count lines.
struct AccessLogStats {
  uint64_t file_size = 0;  // bytes on disk (compressed size for gzip)
  uint64_t total_lines = 0;
  uint64_t parsed_lines = 0;
  uint64_t crawler_hits = 0;
  uint64_t referrer_hits = 0;
  std::optional<int64_t> first_ts;
  std::optional<int64_t> last_ts;
  std::map<std::pair<std::string, std::string>, uint64_t> bot_days;  // (day, crawler name)
  std::map<std::string, std::string> crawler_vendor;
  std::vector<PathHits> bot_paths;  // crawler hits with a path, key = crawler name; unordered
  std::map<std::string, uint64_t> top_dirs;
  std::map<std::string, uint64_t> bot_status;  // status class -> hits, crawler hits only
  std::array<uint64_t, 24> bot_hours{};
  std::map<std::pair<std::string, std::string>, uint64_t> ref_days;  // (day, source)
  std::vector<PathHits> ref_paths;  // referral hits with a path, key = source; unordered
  std::map<std::string, uint64_t> all_days;
  std::map<std::string, uint64_t> all_status;

  // Some keys were not tallied because a tally was full (totals are still exact).
  bool capped = false;
  // Why the reading ended before the end of the file (damaged or truncated gzip, trailing bytes that
  // are no gzip member, read error), and how many bytes of the file were taken in by then.
  std::optional<std::string> stopped_early;
  uint64_t stopped_at_byte = 0;
};

// Caps on distinct keys; the defaults keep a parse within a few tens of megabytes.
struct ParseLimits {
  size_t max_line_bytes = 64 * 1024;      // longer lines are skipped and count as unparsed
  size_t max_paths = 200'000;             // distinct (crawler, path) and (source, path) keys, each
  size_t max_path_bytes = 32 * 1024 * 1024;  // path text kept per path tally
  size_t max_dirs = 10'000;
  size_t max_dir_bytes = 4 * 1024 * 1024;
  size_t max_days = 40'000;
};

Expected<AccessLogStats, std::string> parse_access_log(const std::filesystem::path& path,
                                                       const ParseLimits& limits = {});

// The grammar of one line (without its line end); nullopt when the line does not fit. The views
// point into `line`. Does not check UTF-8.
std::optional<ParsedLogLine> parse_log_line(std::string_view line);

// "%d/%b/%Y:%H:%M:%S %z" as nginx writes it, calendar-checked, offset under 24 h.
struct LogTime {
  int64_t ts = 0;
  int year = 0, month = 0, day = 0, hour = 0;
};
std::optional<LogTime> parse_log_time(std::string_view text);

const std::vector<CrawlerSignature>& crawler_table();
const std::vector<ReferralRule>& referral_table();

const CrawlerSignature* match_crawler(std::string_view user_agent);
std::optional<std::string_view> referral_source(std::string_view referer);
std::string_view status_class(uint16_t status);
std::string_view path_top_dir(std::string_view path);
// The Chinese display name of one of the known crawler names (exact match), else "".
std::string_view crawler_display_name(std::string_view name);

}  // namespace veltora::traffic
