/*
 * Trims the text and maps it to one of three string literals, so the returned pointer stays valid.
 */
#include "database/question_type.h"

#include "core/unicode.h"

namespace veltora::db {

const char* normalize_question_type(std::string_view text) {
  std::string_view t = trim_ws(text);
  if (t == "category" || t == "品类" || t == "品类词") return "category";
  if (t == "competitor" || t == "竞品" || t == "竞品语境") return "competitor";
  return "brand";
}

}  // namespace veltora::db
