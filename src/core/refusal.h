#pragma once
// A failure whose message is the text the user sees, unchanged: the borders (database/failure_policy.h)
// answer a call with the text of a Refusal and record every other exception.
// Throw it for what the user can act on ("项目名和品牌名不能为空"), never for a bug.

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltora {

class Refusal : public std::runtime_error {
 public:
  explicit Refusal(std::string_view text) : std::runtime_error(std::string(text)) {}
};

}  // namespace veltora
