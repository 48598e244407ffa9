/*
 * Decides which log events pass, from a comma-separated list of directives. Parsing is all or
 * nothing: one bad item rejects the list, and log_filter_from_value then uses the fallback level
 * for every target. The constructor orders the directives so that allows() can stop at the first
 * match.
 */
#include "shell/log_filter.h"

#include <algorithm>
#include <cstdlib>

#include "core/unicode.h"

namespace veltora::logging {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<Level> parse_level(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::none_of(target.begin(), target.end(), [](char c) {
    return c == '=' || c == ' ' || c == '\t' || c == '[' || c == ']' || c == '{' || c == '}';
  });
}

// Without '=' the item must be a level, so a lone target name is rejected. The split is at the
// first '=': "a=b=info" leaves "b=info" as the level word and fails.
std::optional<LogDirective> parse_directive(std::string_view item) {
  size_t eq = item.find('=');
  if (eq == std::string_view::npos) {
    auto level = parse_level(item);
    if (!level) return std::nullopt;
    return LogDirective{"", *level};
  }
  std::string_view target = trim_ascii(item.substr(0, eq));
  auto level = parse_level(trim_ascii(item.substr(eq + 1)));
  if (!level || !valid_target(target)) return std::nullopt;
  return LogDirective{std::string(target), *level};
}

}  // namespace

LogFilter::LogFilter(std::vector<LogDirective> directives) : directives_(std::move(directives)) {
  // Stable: among equal targets the later directive comes first, so it wins.
  std::reverse(directives_.begin(), directives_.end());
  // For "info,veltora_lib::probe=debug" the probe target is tried first, and the empty target, of
  // size 0, comes last as the catch-all.
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const LogDirective& a, const LogDirective& b) { return a.target.size() > b.target.size(); });
}

LogFilter LogFilter::default_info() { return at_level(Level::Info); }

LogFilter LogFilter::at_level(Level level) { return LogFilter({LogDirective{"", level}}); }

bool LogFilter::allows(Level level, std::string_view target) const noexcept {
  // Off has the lowest number and would otherwise pass the comparison below for every matching
  // directive.
  if (level == Level::Off) return false;
  for (const auto& d : directives_) {
    // A plain text prefix, with no regard to "::" borders: "veltora_lib::probe" also covers
    // "veltora_lib::probe_round". The first match decides, even when a shorter target would allow
    // more.
    if (target.substr(0, d.target.size()) == d.target) {
      return static_cast<int>(level) <= static_cast<int>(d.level);
    }
  }
  return false;
}

std::optional<LogFilter> parse_log_filter(std::string_view text) {
  std::vector<LogDirective> directives;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = trim_ascii(text.substr(0, comma));
    // Empty items are skipped, so "info,,a=debug" is valid, while a list of commas alone yields a
    // filter without directives, which passes nothing.
    if (!item.empty()) {
      auto directive = parse_directive(item);
      if (!directive) return std::nullopt;
      directives.push_back(std::move(*directive));
    }
    // Tested after the item is handled, so the text behind the last comma is parsed too.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return LogFilter(std::move(directives));
}

LogFilter log_filter_from_value(const char* value, Level fallback) {
  if (value == nullptr || !is_valid_utf8(value)) return LogFilter::at_level(fallback);
  if (auto filter = parse_log_filter(value)) return *std::move(filter);
  return LogFilter::at_level(fallback);
}

LogFilter log_filter_from_env(Level fallback) {
  return log_filter_from_value(std::getenv(kLogFilterVariable), fallback);
}

}  // namespace veltora::logging
