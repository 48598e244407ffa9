#include "content_factory/adlaw.h"

#include <fmt/format.h>

#include <algorithm>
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

  explicit Prose(const std::vector<ProseLine>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += '\n';
      starts.push_back(text.size());
      text += lines[i].text;
    }
  }
  std::size_t line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
  }
};

// Walks one rule's matches over the prose text; the rule's label starts its error texts.
Expected<std::vector<RuleHit>, std::string> hits_of(const RuleText& rule, std::string_view label, const Prose& prose,
                                                    const std::vector<ProseLine>& lines, bool skip_blank,
                                                    const Regex* negation) {
  auto regex = Regex::compile(rule.pattern);
  if (!regex) return unexpected(fmt::format("{} {} 正则编译失败: {}", label, rule.id, regex.error()));
  auto matches = regex->find_all(prose.text);
  if (!matches) return unexpected(fmt::format("{} {} 匹配出错: {}", label, rule.id, matches.error()));
  std::vector<RuleHit> out;
  for (const RegexMatch& m : *matches) {
    std::string matched = prose.text.substr(m.begin, m.end - m.begin);
    if (skip_blank && trim_ws(matched).empty()) continue;
    const std::size_t k = prose.line_of(m.begin);
    if (k >= lines.size()) continue;  // only an empty text has no line at all
    const ProseLine& line = lines[k];
    if (negation != nullptr) {
      auto negated = negation->search(line.text);
      if (!negated) return unexpected(fmt::format("{} {} 匹配出错: {}", label, rule.id, negated.error()));
      if (*negated) continue;
    }
    out.push_back({std::string(rule.severity), std::string(rule.id), std::string(rule.desc), std::string(rule.suggest),
                   std::move(matched), line.text, line.line_no});
  }
  return out;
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

  std::vector<RuleHit> hits;
  for (const RuleGroup& group : pack.groups) {
    if (!group.enabled) continue;
    for (const WordRule& rule : group.rules) {
      if (!rule.enabled) continue;
      auto found = hits_of({rule.id, rule.desc, rule.pattern, rule.suggest, severity_name(rule.severity)}, "规则", prose,
                           lines, true, nullptr);
      if (!found) return unexpected(found.error());
      hits.insert(hits.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
  }
  dedupe_rule_hits(hits);

  auto negation = Regex::compile(kNegationPattern);
  if (!negation) return unexpected(fmt::format("否定语境正则编译失败: {}", negation.error()));
  std::vector<RuleHit> business;
  for (const BusinessClaimRule& claim : pack.business_claims) {
    if (!claim.enabled) continue;
    auto found =
        hits_of({claim.id, claim.desc, claim.pattern, claim.suggest, "BUSINESS"}, "业务红线", prose, lines, false, &*negation);
    if (!found) return unexpected(found.error());
    business.insert(business.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
  }
  dedupe_rule_hits(business);
  hits.insert(hits.end(), std::make_move_iterator(business.begin()), std::make_move_iterator(business.end()));
  dedupe_rule_hits(hits);

  std::vector<LintFinding> out;
  out.reserve(hits.size());
  for (RuleHit& hit : hits) {
    out.push_back({std::move(hit.rule_id), std::move(hit.severity), fmt::format("「{}」{}", hit.matched, hit.desc),
                   hit.line_no, std::string(take_scalars(hit.line_text, kExcerptChars)), std::move(hit.suggest)});
  }
  return out;
}

}  // namespace veltora::content_factory
