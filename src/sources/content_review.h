#pragma once
// The parser model's review of an article draft (how readily AI answers would quote it) and its
// rewrite along a list of fixes. Works on the given text only; nothing is fetched or stored.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::sources {

// Characters of the trimmed text each command needs at least, and the most the prompt carries.
inline constexpr size_t kReviewMinChars = 100;
inline constexpr size_t kRewriteMinChars = 50;
inline constexpr size_t kArticleMaxChars = 4000;

std::string review_prompt(std::string_view text);
std::string rewrite_prompt(std::string_view text, const std::vector<std::string>& fixes);

// The object the model wrote (not validated). The length is checked before any key is read.
nlohmann::json review_content(db::DbPool& pool, std::string_view text);

// {rewritten: the model's answer exactly as returned}.
nlohmann::json rewrite_content(db::DbPool& pool, std::string_view text, const std::vector<std::string>& fixes);

}  // namespace veltora::sources
