#pragma once
// A failure whose message is the text the user sees, unchanged.

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltora {

class Refusal : public std::runtime_error {
 public:
  explicit Refusal(std::string_view text) : std::runtime_error(std::string(text)) {}
};

}  // namespace veltora
