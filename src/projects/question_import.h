#pragma once
// Turning a block of text or a spreadsheet into the questions to add to a project's pool.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace veltora::xlsx {
struct UsedRange;
}

namespace veltora::projects {

inline constexpr size_t kMaxSheetImport = 200;

// One line per question (LF ends a line, CR before it dropped), trimmed, blank lines left out; each a
// view into `text`.
std::vector<std::string_view> question_lines(std::string_view text);

// Refuses a line of `text` (one of `question_lines`) that holds a character no question may hold,
// naming its line number.
void check_question_line(std::string_view text, std::string_view line);

struct SheetQuestion {
  std::string question;
  std::string type;   // the type cell as written, or "category"; stored through the normaliser
  std::string group;  // the group cell as written (possibly empty); stored through the group rule
};

// A row of the sheet that holds a value but gave no question: its number as the spreadsheet shows
// it and why it was left out.
struct SkippedRow {
  uint32_t row = 0;
  std::string reason;
};

// The rows listed by name at most; the count covers them all.
inline constexpr size_t kMaxSkippedListed = 50;

struct SheetImport {
  std::vector<SheetQuestion> questions;
  std::vector<SkippedRow> skipped;  // the first kMaxSkippedListed, in sheet order
  size_t skipped_count = 0;         // every row left out, including the ones past the cap
};

// The rows to import from a sheet's used range: the first row is the header; column 1 holds the
// question, 2 the type, 3 the group. Rows whose question is blank, already in `existing` or seen
// earlier in the sheet are skipped and named; at most `cap` questions, the rows after the last one
// counted as skipped. A question over the typing limit, or a question or group name with a hidden
// character, refuses the whole sheet, naming the row, before anything is stored.
SheetImport sheet_questions(const xlsx::UsedRange& range, const std::unordered_set<std::string>& existing,
                            size_t cap = kMaxSheetImport);

}  // namespace veltora::projects
