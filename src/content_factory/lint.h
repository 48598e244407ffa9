#pragma once
// The article lint: structure and style habits of machine-written text, then the pack's word rules
// and business claims, a score from 30 to 100 and a grade. A pure function of the text and the pack.

#include <cstdint>
#include <functional>
#include <memory>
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

// A text longer than this can yield a million findings and a report of hundreds of megabytes, so a
// process lints one such text at a time. Shorter texts never wait.
inline constexpr std::size_t kLargeLintBytes = std::size_t{1} << 20;
// Large lints in line at once, the one being run among them; each holds its text while it waits, so
// the next one is refused at once (kLintBusyText) rather than queued.
inline constexpr std::size_t kLargeLintPlaces = 4;
inline constexpr std::string_view kLintBusyText = "内容检查正忙，请等当前检查完成后再试";

// A place in the line of large lints. The first place taken and not yet given up is the one whose
// lint runs; a place is given up when its last owner lets it go.
class LintPlace {
 public:
  ~LintPlace();
  LintPlace(const LintPlace&) = delete;
  LintPlace& operator=(const LintPlace&) = delete;

  // Runs `go` once every place taken before this one has been given up: at once on this thread when
  // that is so already, otherwise on the thread that gives up the last of them. `go` must not block.
  void when_first(std::function<void()> go);
  // Blocks until every place taken before this one has been given up.
  void wait_first();
  // Leaves the line at once (its caller is gone): what when_first was given is dropped, never run,
  // and the next place may come first.
  void give_up();

  struct Line;
  LintPlace(Line& line, std::uint64_t number);

 private:
  void leave();

  Line& line_;
  std::uint64_t number_;
};

// A place at the end of the line, or null when kLargeLintPlaces are taken.
std::shared_ptr<LintPlace> take_lint_place();

// The process's turn for a large text, held from construction until destruction (through the lint
// and the writing of its report); nothing for a shorter text. It uses `held` when the caller took a
// place already (and waited for it to come first), and takes one otherwise: when the line is full it
// throws the Refusal kLintBusyText, else it waits its turn. Once done, the memory the lint freed goes
// back to the system, off the caller's thread.
class LintTurn {
 public:
  explicit LintTurn(std::size_t text_bytes, std::shared_ptr<LintPlace> held = nullptr);
  ~LintTurn();
  LintTurn(const LintTurn&) = delete;
  LintTurn& operator=(const LintTurn&) = delete;

 private:
  std::shared_ptr<LintPlace> place_;
};

}  // namespace veltora::content_factory
