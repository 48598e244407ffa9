#include "content_factory/adlaw.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "content_factory/regex.h"
#include "core/unicode.h"

namespace veltora::content_factory {

namespace {

constexpr std::size_t kExcerptChars = 60;

struct RuleText {
  std::string_view id, desc, pattern, suggest, severity;
};

// The prose text and where each of its lines starts, so a match finds its line without rescanning
// the text (the same answer as locate_line, in logarithmic time).
struct Prose {
  std::string text;
  std::vector<std::size_t> starts;
  bool valid_utf8 = false;  // checked once here for every pattern that scans the text

  explicit Prose(const std::vector<ProseLine>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += '\n';
      starts.push_back(text.size());
      text += lines[i].text;
    }
    valid_utf8 = is_valid_utf8(text);
  }
  std::size_t line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
  }
};

// What one pass keeps across rules: the keys of the hits kept so far ("{line_no}|{matched}", the key
// of dedupe_rule_hits, so a repeat is never stored) and, per prose line, whether the negation pattern
// matches it (-1 not asked yet), so a line with thousands of claims is searched once.
struct PassMemory {
  std::unordered_set<std::string> seen;
  std::vector<signed char> negated;
};

// Walks one rule's matches over the prose text and appends the hits not seen before; the rule's label
// starts its error texts, returned on failure. A hit holds the start of its line only, so hits never
// grow with the line.
std::optional<std::string> hits_of(const RuleText& rule, std::string_view label, const Prose& prose,
                                    const std::vector<ProseLine>& lines, bool skip_blank, const Regex* negation,
                                    PassMemory& memory, std::vector<RuleHit>& out) {
  auto regex = Regex::compile(rule.pattern);
  if (!regex) return fmt::format("{} {} 正则编译失败: {}", label, rule.id, regex.error());
  auto matches = regex->find_all(prose.text, prose.valid_utf8);
  if (!matches) return fmt::format("{} {} 匹配出错: {}", label, rule.id, matches.error());
  for (const RegexMatch& m : *matches) {
    const std::string_view matched = std::string_view(prose.text).substr(m.begin, m.end - m.begin);
    if (skip_blank && trim_ws(matched).empty()) continue;
    const std::size_t k = prose.line_of(m.begin);
    if (k >= lines.size()) continue;  // only an empty text has no line at all
    const ProseLine& line = lines[k];
    if (negation != nullptr) {
      signed char& known = memory.negated[k];
      if (known < 0) {
        auto negated = negation->search(line.text);
        if (!negated) return fmt::format("{} {} 匹配出错: {}", label, rule.id, negated.error());
        known = *negated ? 1 : 0;
      }
      if (known == 1) continue;
    }
    if (!memory.seen.insert(fmt::format("{}|{}", line.line_no, matched)).second) continue;
    out.push_back({std::string(rule.severity), std::string(rule.id), std::string(rule.desc), std::string(rule.suggest),
                   std::string(matched), std::string(take_scalars(line.text, kExcerptChars)), line.line_no});
  }
  return std::nullopt;
}

}  // namespace

LocatedLine locate_line(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  LocatedLine out;
  out.index = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++out.index;
      line_start = i + 1;
    }
  }
  const std::size_t line_end = text.find('\n', line_start);
  out.text = std::string(text.substr(line_start, line_end == std::string_view::npos ? text.npos : line_end - line_start));
  return out;
}

void dedupe_rule_hits(std::vector<RuleHit>& hits) {
  std::unordered_set<std::string> seen;
  std::vector<RuleHit> kept;
  kept.reserve(hits.size());
  for (RuleHit& hit : hits) {
    if (seen.insert(fmt::format("{}|{}", hit.line_no, hit.matched)).second) kept.push_back(std::move(hit));
  }
  hits = std::move(kept);
}

Expected<std::vector<LintFinding>, std::string> scan_rule_pack(const std::vector<ProseLine>& lines,
                                                               const RulePack& pack) {
  const Prose prose(lines);
  PassMemory memory;
  memory.negated.assign(lines.size(), -1);

  // Word hits first, then business hits; a key kept once (by a word rule or an earlier claim) is
  // never kept again, which is what de-duplicating each list and then the joined list leaves.
  std::vector<RuleHit> hits;
  for (const RuleGroup& group : pack.groups) {
    if (!group.enabled) continue;
    for (const WordRule& rule : group.rules) {
      if (!rule.enabled) continue;
      auto failed = hits_of({rule.id, rule.desc, rule.pattern, rule.suggest, severity_name(rule.severity)}, "规则",
                            prose, lines, true, nullptr, memory, hits);
      if (failed) return unexpected(std::move(*failed));
    }
  }

  auto negation = Regex::compile(kNegationPattern);
  if (!negation) return unexpected(fmt::format("否定语境正则编译失败: {}", negation.error()));
  for (const BusinessClaimRule& claim : pack.business_claims) {
    if (!claim.enabled) continue;
    auto failed = hits_of({claim.id, claim.desc, claim.pattern, claim.suggest, "BUSINESS"}, "业务红线", prose, lines,
                          false, &*negation, memory, hits);
    if (failed) return unexpected(std::move(*failed));
  }

  std::vector<LintFinding> out;
  out.reserve(hits.size());
  for (RuleHit& hit : hits) {
    out.push_back({std::move(hit.rule_id), std::move(hit.severity), fmt::format("「{}」{}", hit.matched, hit.desc),
                   hit.line_no, std::move(hit.line_excerpt), std::move(hit.suggest)});
  }
  return out;
}

}  // namespace veltora::content_factory
