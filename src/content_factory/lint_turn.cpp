#include "content_factory/lint_turn.h"

#include <string>
#include <utility>

#include "core/memory_return.h"
#include "core/refusal.h"
#include "process/runtime.h"

namespace veltora::content_factory {

LintTurn::LintTurn(std::size_t text_bytes, std::shared_ptr<WaitPlace> held) {
  if (text_bytes <= kLargeLintBytes) return;
  place_ = held ? std::move(held) : large_lint_line().take_place();
  if (!place_) throw Refusal(std::string(kLintBusyText));
  place_->wait_first();
}

LintTurn::~LintTurn() {
  if (!place_) return;
  place_.reset();
  // What the lint built is freed by now (its report goes out as one text).
  spawn_detached(return_free_memory);
}

}  // namespace veltora::content_factory
