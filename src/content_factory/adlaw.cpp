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

// Where each line of the joined prose text starts, so a match finds its line without rescanning
// the text (the same answer as locate_line, in logarithmic time).
std::size_t line_of(const std::vector<std::size_t>& starts, std::size_t offset) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
}

// A kept hit's key: its line number and the text it matched (a view into the scanned text).
struct HitKey {
  uint64_t line_no = 0;
  std::string_view matched;
  bool operator==(const HitKey&) const = default;
};

struct HitKeyHash {
  std::size_t operator()(const HitKey& key) const noexcept {
    return std::hash<std::string_view>()(key.matched) ^ (std::hash<uint64_t>()(key.line_no) * 0x9E3779B97F4A7C15ULL);
  }
};

// What one pass keeps across rules: the keys of the hits kept so far, so a repeat is never stored,
// and, per prose line, whether the negation pattern matches it (-1 not asked yet), so a line with
// thousands of claims is searched once.
struct PassMemory {
  std::unordered_set<HitKey, HitKeyHash> seen;
  std::vector<signed char> negated;
};

struct Scan {
  const std::string& text;
  const std::vector<std::size_t>& starts;
  bool valid_utf8;
  const std::vector<ProseLine>& lines;
};

}  // namespace

LintFinding RulePass::finding(std::size_t i) const {
  const Hit& hit = hits_[i];
  const Rule& rule = rules_[hit.rule];
  const ProseLine& line = (*lines_)[hit.line];
  const std::string_view matched = std::string_view(text_).substr(hit.begin, hit.end - hit.begin);
  std::string message;
  message.reserve(matched.size() + rule.desc.size() + 6);
  ((message += "「") += matched) += "」";
  message += rule.desc;
  return {std::string(rule.id),      std::string(rule.severity), std::move(message), line.line_no,
          std::string(take_scalars(line.text, kExcerptChars)), std::string(rule.suggest)};
}

namespace {

// Walks one rule's matches over the prose text and appends the hits not seen before; the rule's label
// starts its error texts, returned on failure.
std::optional<std::string> hits_of(std::string_view pattern, std::string_view id, std::string_view label,
                                    const Scan& scan, bool skip_blank, const Regex* negation, PassMemory& memory,
                                    uint32_t rule, std::vector<RulePass::Hit>& out) {
  auto regex = Regex::compile(pattern);
  if (!regex) return fmt::format("{} {} 正则编译失败: {}", label, id, regex.error());
  auto matches = regex->find_all(scan.text, scan.valid_utf8);
  if (!matches) return fmt::format("{} {} 匹配出错: {}", label, id, matches.error());
  for (const RegexMatch& m : *matches) {
    const std::string_view matched = std::string_view(scan.text).substr(m.begin, m.end - m.begin);
    if (skip_blank && trim_ws(matched).empty()) continue;
    const std::size_t k = line_of(scan.starts, m.begin);
    if (k >= scan.lines.size()) continue;  // only an empty text has no line at all
    if (negation != nullptr) {
      signed char& known = memory.negated[k];
      if (known < 0) {
        auto negated = negation->search(scan.lines[k].text);
        if (!negated) return fmt::format("{} {} 匹配出错: {}", label, id, negated.error());
        known = *negated ? 1 : 0;
      }
      if (known == 1) continue;
    }
    if (!memory.seen.insert({scan.lines[k].line_no, matched}).second) continue;
    out.push_back({rule, static_cast<uint32_t>(k), m.begin, m.end});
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

Expected<RulePass, std::string> run_rule_pass(const std::vector<ProseLine>& lines, const RulePack& pack) {
  RulePass pass;
  pass.lines_ = &lines;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) pass.text_ += '\n';
    starts.push_back(pass.text_.size());
    pass.text_ += lines[i].text;
  }
  // Checked once here for every pattern that scans the text.
  const Scan scan{pass.text_, starts, is_valid_utf8(pass.text_), lines};
  PassMemory memory;
  memory.negated.assign(lines.size(), -1);

  // Word hits first, then business hits; a key kept once (by a word rule or an earlier claim) is
  // never kept again, which is what de-duplicating each list and then the joined list leaves.
  for (const RuleGroup& group : pack.groups) {
    if (!group.enabled) continue;
    for (const WordRule& rule : group.rules) {
      if (!rule.enabled) continue;
      const auto index = static_cast<uint32_t>(pass.rules_.size());
      pass.rules_.push_back({rule.id, rule.desc, rule.suggest, severity_name(rule.severity)});
      auto failed = hits_of(rule.pattern, rule.id, "规则", scan, true, nullptr, memory, index, pass.hits_);
      if (failed) return unexpected(std::move(*failed));
    }
  }

  auto negation = Regex::compile(kNegationPattern);
  if (!negation) return unexpected(fmt::format("否定语境正则编译失败: {}", negation.error()));
  for (const BusinessClaimRule& claim : pack.business_claims) {
    if (!claim.enabled) continue;
    const auto index = static_cast<uint32_t>(pass.rules_.size());
    pass.rules_.push_back({claim.id, claim.desc, claim.suggest, "BUSINESS"});
    auto failed = hits_of(claim.pattern, claim.id, "业务红线", scan, false, &*negation, memory, index, pass.hits_);
    if (failed) return unexpected(std::move(*failed));
  }
  return pass;
}

Expected<std::vector<LintFinding>, std::string> scan_rule_pack(const std::vector<ProseLine>& lines,
                                                               const RulePack& pack) {
  auto pass = run_rule_pass(lines, pack);
  if (!pass) return unexpected(std::move(pass.error()));
  std::vector<LintFinding> out;
  out.reserve(pass->size());
  for (std::size_t i = 0; i < pass->size(); ++i) out.push_back(pass->finding(i));
  return out;
}

}  // namespace veltora::content_factory
