#pragma once
// The article lint: structure and style habits of machine-written text, then the pack's word rules
// and business claims, a score from 30 to 100 and a grade. A pure function of the text and the pack.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content_factory/adlaw.h"
#include "content_factory/lint_report.h"
#include "content_factory/rule_pack.h"
#include "core/expected.h"

namespace veltora::content_factory {

struct Sentence {
  uint64_t line_no = 0;
  std::string text;
  bool operator==(const Sentence&) const = default;
};

// Every prose line cut at each "。", "！" and "？" (the marks dropped); every sentence, an empty one
// too, is a sentence carrying its line's number.
std::vector<Sentence> split_sentences(const std::vector<ProseLine>& lines);

// The text with each Markdown link "[text](target)" reduced to its text; stops at the first bracket
// pair that is not a link and keeps the rest as it stands.
std::string strip_links(std::string_view line);

// Fails only with the rule pass's text: a pattern that does not compile or a match that fails.
Expected<LintReport, std::string> lint_article(std::string_view text, const RulePack& pack);

}  // namespace veltora::content_factory
