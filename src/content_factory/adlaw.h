#pragma once
// The rule pass of the lint: a pack's word rules and business claims over the prose lines, one
// finding per match, a claim dropped on a line that negates it, and one finding per text and line
// (the first hit of each line number and matched text is kept).
// All or nothing: a pattern that does not compile or a match that fails ends the pass with its text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content_factory/lint_report.h"
#include "content_factory/rule_pack.h"
#include "core/expected.h"

namespace veltora::content_factory {

// One line of running text: its body line number and its trimmed, link-stripped text.
struct ProseLine {
  uint64_t line_no = 0;
  std::string text;
};

inline constexpr std::string_view kNegationPattern =
    "不承诺|不提供|不做|不得|拒绝|切勿|警惕|别信|灰产|虚假宣传|涉嫌|不能|不属于|所谓|已被|并非|无法";

struct LocatedLine {
  std::size_t index = 0;  // 1 + the line feeds before the offset
  std::string text;       // that line, empty when there is none
};
LocatedLine locate_line(std::string_view text, std::size_t offset);

// The hits of a rule pass in pass order (word rules, then claims; each rule's matches from left to
// right), each kept as the rule and the place it matched until it is written out as a finding: a
// long article's million hits then cost a few words each instead of six strings. It reads the lines
// and the pack it was made from, which must outlive it.
class RulePass {
 public:
  std::size_t size() const { return hits_.size(); }
  uint64_t line_no(std::size_t i) const { return (*lines_)[hits_[i].line].line_no; }
  std::string_view rule_id(std::size_t i) const { return rules_[hits_[i].rule].id; }
  LintFinding finding(std::size_t i) const;

  struct Hit {
    uint32_t rule = 0;
    uint32_t line = 0;               // index into the lines
    std::size_t begin = 0, end = 0;  // the match in the joined text
  };

 private:
  friend Expected<RulePass, std::string> run_rule_pass(const std::vector<ProseLine>& lines, const RulePack& pack);
  struct Rule {
    std::string_view id, desc, suggest, severity;
  };
  const std::vector<ProseLine>* lines_ = nullptr;
  std::vector<Rule> rules_;
  std::vector<Hit> hits_;
  std::string text_;  // the lines joined by line feeds, as the patterns scanned them
};

// A pattern that does not compile or a match that fails: "规则 {id} 正则编译失败: {e}" and the like.
Expected<RulePass, std::string> run_rule_pass(const std::vector<ProseLine>& lines, const RulePack& pack);

// The findings of the rule pass in pass order, or its failure text.
Expected<std::vector<LintFinding>, std::string> scan_rule_pack(const std::vector<ProseLine>& lines,
                                                               const RulePack& pack);

}  // namespace veltora::content_factory
