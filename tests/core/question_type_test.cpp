#include <gtest/gtest.h>

#include "core/question_type.h"

namespace {

TEST(QuestionType, MapsTheKnownWordingsExactly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"category", "category"},   {"品类", "category"},         {" 品类词 ", "category"},
      {"\u3000品类词\t", "category"}, {"competitor", "competitor"}, {"竞品", "competitor"},
      {"竞品语境", "competitor"},  {"brand", "brand"},           {"品牌词", "brand"},
      {"", "brand"},              {"Category", "brand"},        {"COMPETITOR", "brand"},
      {"竞品对比", "brand"},       {"品类 词", "brand"},
  };
  for (const auto& c : cases) EXPECT_STREQ(veltora::normalize_question_type(c.in), c.out) << c.in;
}

TEST(QuestionType, GroupNamesAreTrimmedCutAndBucketed) {
  std::string thirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  std::string twenty_four = "一二三四五六七八九十一二三四五六七八九十一二三四";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "general"},
      {"  \u3000 ", "general"},
      {"未分组", "general"},
      {" 未分组\u3000", "general"},
      {"未分组A", "未分组A"},
      {"general", "general"},
      {"General", "General"},
      {"  竞品对比 ", "竞品对比"},
      {thirty, twenty_four},
      {twenty_four, twenty_four},
      // cut to 24 characters and not trimmed again, so it may end in a blank
      {"abcdefghijklmnopqrstuvw xyz", "abcdefghijklmnopqrstuvw "},
  };
  for (const auto& c : cases) EXPECT_EQ(veltora::normalize_group_name(c.in), c.out) << c.in;
}

}  // namespace
