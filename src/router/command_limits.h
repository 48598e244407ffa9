#pragma once
// What one command call may carry: how deep its arguments nest and how large its request body is.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltora {

// Arguments nest at most this deep (a value is level 1); deeper ones are refused before anything
// copies or walks them recursively.
inline constexpr int kMaxArgDepth = 64;
// "invalid args `{key}` for command `{name}`: recursion limit exceeded" (the key left out when the
// arguments are not an object).
std::string args_too_deep_text(std::string_view name, std::string_view key);

// The body-size class of a command, a column of its table row. Most commands take names, ids and
// settings; the few that carry a pasted article, document, question list, rule pack or site file are
// Large.
enum class BodySize { Small, Large };
inline constexpr std::size_t kSmallCommandBody = 1u << 20;
inline constexpr std::size_t kLargeCommandBody = 16u << 20;
inline constexpr std::size_t body_limit(BodySize size) {
  return size == BodySize::Large ? kLargeCommandBody : kSmallCommandBody;
}

}  // namespace veltora
