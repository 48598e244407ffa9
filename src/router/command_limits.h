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

// The largest request body a call of this command may carry. Most commands take names, ids and
// settings; the few that carry a pasted article, document, question list or rule pack take more.
inline constexpr std::size_t kSmallCommandBody = 1u << 20;
inline constexpr std::size_t kLargeCommandBody = 16u << 20;
std::size_t command_body_limit(std::string_view name);

}  // namespace veltora
