#include "projects/question_import.h"

#include <fmt/format.h>

#include "core/refusal.h"
#include "core/unicode.h"
#include "core/xlsx_reader.h"
#include "projects/text_limits.h"

namespace veltora::projects {

std::vector<std::string> question_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_ws(line);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<SheetQuestion> sheet_questions(const xlsx::UsedRange& range, const std::unordered_set<std::string>& existing,
                                           size_t cap) {
  std::vector<SheetQuestion> out;
  std::unordered_set<std::string> seen;
  // Only rows that hold a value can yield a question, so walking the stored rows is the same as
  // walking every row of the range, without touching the empty ones of a sparse sheet.
  for (const auto& [row, cells] : range.cells) {
    if (row == 0) continue;  // header
    if (out.size() >= cap) break;
    std::string question(trim_ws(range.text(row, 0)));
    if (question.empty() || existing.count(question) || seen.count(question)) continue;
    std::string type = "category";
    if (range.cols >= 2) {
      std::string_view cell = trim_ws(range.text(row, 1));
      if (!cell.empty() && cell.size() <= 12) type = cell;
    }
    std::string group = range.cols >= 3 ? std::string(trim_ws(range.text(row, 2))) : std::string();
    try {
      check_text_length(question, kMaxQuestionChars, "问题");
      check_name_chars(group, "分组名");
    } catch (const Refusal& e) {
      throw Refusal(fmt::format("第 {} 行：{}", range.first_row + row + 1, e.what()));
    }
    seen.insert(question);
    out.push_back({std::move(question), std::move(type), std::move(group)});
  }
  return out;
}

}  // namespace veltora::projects
