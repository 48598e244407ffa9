#pragma once
// The process's turn for a large lint, held from construction until destruction (through the lint and
// the writing of its report); nothing for a shorter text. It uses `held` when the caller took a place
// in large_lint_line() already (and waited for it to come first), and takes one otherwise: when the
// line is full it throws the Refusal kLintBusyText, else it waits its turn. Once done, the memory the
// lint freed goes back to the system, off the caller's thread.

#include <cstddef>
#include <memory>

#include "process/wait_line.h"

namespace veltora::content_factory {

class LintTurn {
 public:
  explicit LintTurn(std::size_t text_bytes, std::shared_ptr<WaitPlace> held = nullptr);
  ~LintTurn();
  LintTurn(const LintTurn&) = delete;
  LintTurn& operator=(const LintTurn&) = delete;

 private:
  std::shared_ptr<WaitPlace> place_;
};

}  // namespace veltora::content_factory
