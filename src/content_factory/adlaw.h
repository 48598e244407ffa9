#pragma once
// The rule pass of the lint: a pack's word rules and business claims over the prose lines, one
// finding per match, a claim dropped on a line that negates it, and one finding per text and line.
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

struct RuleHit {
  std::string severity;
  std::string rule_id;
  std::string desc;
  std::string suggest;
  std::string matched;
  std::string line_excerpt;  // the first 60 characters of the line the match starts in
  uint64_t line_no = 0;
};

inline constexpr std::string_view kNegationPattern =
    "不承诺|不提供|不做|不得|拒绝|切勿|警惕|别信|灰产|虚假宣传|涉嫌|不能|不属于|所谓|已被|并非|无法";

struct LocatedLine {
  std::size_t index = 0;  // 1 + the line feeds before the offset
  std::string text;       // that line, empty when there is none
};
LocatedLine locate_line(std::string_view text, std::size_t offset);

// Keeps the first hit of each "{line_no}|{matched}" key, in order.
void dedupe_rule_hits(std::vector<RuleHit>& hits);

// The findings of the rule pass, or "规则 {id} 正则编译失败: {e}" and the like.
Expected<std::vector<LintFinding>, std::string> scan_rule_pack(const std::vector<ProseLine>& lines,
                                                               const RulePack& pack);

}  // namespace veltora::content_factory
