/*
 * Splits pasted text into lines and turns spreadsheet rows into questions, without touching the
 * database. A sheet row meets the cap, blank and duplicate tests in that order, and failing one
 * skips it with a reason. Only a row that passes them has its characters and length checked, and a
 * failure there throws, which discards the whole result.
 */
#include "projects/question_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "core/refusal.h"
#include "core/unicode.h"
#include "core/xlsx_reader.h"
#include "projects/text_limits.h"

namespace veltora::projects {

// For "a\r\n\n b" the pieces are "a\r", "" and " b", and the result is "a" and "b".
std::vector<std::string_view> question_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_ws(line);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

void check_question_line(std::string_view text, std::string_view line) {
  try {
    check_name_chars(line, "问题");
  } catch (const Refusal& e) {
    const auto before = text.substr(0, static_cast<size_t>(line.data() - text.data()));
    throw Refusal(fmt::format("第 {} 行：{}", std::count(before.begin(), before.end(), '\n') + 1, e.what()));
  }
}

SheetImport sheet_questions(const xlsx::UsedRange& range, const std::unordered_set<std::string>& existing,
                            size_t cap) {
  SheetImport out;
  std::unordered_map<std::string, uint32_t> seen;  // question → its sheet row
  const auto skip = [&](uint32_t row, std::string reason) {
    if (out.skipped.size() < kMaxSkippedListed) out.skipped.push_back({row, std::move(reason)});
    ++out.skipped_count;
  };
  // Only rows that hold a value can yield a question, so walking the stored rows is the same as
  // walking every row of the range, without touching the empty ones of a sparse sheet.
  for (const auto& [row, cells] : range.cells) {
    if (row == 0) continue;  // header
    // Both indexes count from 0 and the spreadsheet from 1: first_row 2 and row 3 give 6.
    const uint32_t sheet_row = range.first_row + row + 1;
    if (out.questions.size() >= cap) {
      skip(sheet_row, fmt::format("一次最多导入 {} 个问题，这一行未读取（可再导入一次）", cap));
      continue;
    }
    std::string question(trim_ws(range.text(row, 0)));
    if (question.empty()) {
      skip(sheet_row, "问题列为空");
      continue;
    }
    if (existing.count(question)) {
      skip(sheet_row, "问题池中已有相同的问题");
      continue;
    }
    if (auto earlier = seen.find(question); earlier != seen.end()) {
      skip(sheet_row, fmt::format("与第 {} 行的问题相同", earlier->second));
      continue;
    }
    std::string type = "category";
    if (range.cols >= 2) {
      std::string_view cell = trim_ws(range.text(row, 1));
      // The limit is in bytes: five Chinese characters take 15 in UTF-8, so such a cell leaves the
      // type at "category".
      if (!cell.empty() && cell.size() <= 12) type = cell;
    }
    std::string group = range.cols >= 3 ? std::string(trim_ws(range.text(row, 2))) : std::string();
    try {
      check_text_length(question, kMaxQuestionChars, "问题");
      check_name_chars(question, "问题");
      check_name_chars(group, "分组名");
    } catch (const Refusal& e) {
      throw Refusal(fmt::format("第 {} 行：{}", sheet_row, e.what()));
    }
    // Must come before the next line, which moves question away.
    seen.emplace(question, sheet_row);
    out.questions.push_back({std::move(question), std::move(type), std::move(group)});
  }
  return out;
}

}  // namespace veltora::projects
