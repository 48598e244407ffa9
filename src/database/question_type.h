#pragma once
// The three question types as stored in question_pool.question_type, from whatever a user or a
// spreadsheet wrote.

#include <string_view>

namespace veltora::db {

// "category", "品类", "品类词" -> "category"; "competitor", "竞品", "竞品语境" -> "competitor"; every
// other text (after trimming Unicode white space, compared case-sensitively) -> "brand".
const char* normalize_question_type(std::string_view text);

}  // namespace veltora::db
