#pragma once
// The example workbook that shows how a question spreadsheet for the import is laid out.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veltora::projects {

inline constexpr const char* kQuestionTemplateFileName = "问题导入模板.xlsx";

// Where the template goes: a trimmed, non-blank `save_path` ending in ".xlsx" (lower case) is the
// file itself, any other non-blank one is a folder that gets the default file name; without one,
// the `imports` folder of the data directory (created here) gets it. `data_dir` is only called
// in that last case. Throws std::runtime_error with the resolver's or file system's text.
std::filesystem::path question_template_target(const std::optional<std::string>& save_path,
                                               const std::function<std::filesystem::path()>& data_dir);

// Writes the template workbook to `path`, replacing an existing file; folders are not created.
// Throws std::runtime_error with the writer's or the file system's text.
void write_question_template(const std::filesystem::path& path);

}  // namespace veltora::projects
