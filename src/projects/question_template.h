#pragma once
// The example workbook that shows how a question spreadsheet for the import is laid out.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veltora::projects {

inline constexpr const char* kQuestionTemplateFileName = "问题导入模板.xlsx";

// Where the template goes: a trimmed, non-blank `save_path` must be absolute and free of NUL (anything
// else is refused); ending in ".xlsx" (lower case) it is the file itself, otherwise a folder that gets
// the default file name; without one, the `imports` folder of the data directory (created here) gets it. `data_dir` is only called
// in that last case. Throws std::runtime_error with the resolver's or file system's text.
std::filesystem::path question_template_target(const std::optional<std::string>& save_path,
                                               const std::function<std::filesystem::path()>& data_dir);

// Writes the template workbook to `path` through a temporary file beside it and a rename, replacing
// an existing file (or symlink); folders are not created.
// Throws Refusal "无法写入 <path>：" and the writer's or the file system's text.
void write_question_template(const std::filesystem::path& path);

}  // namespace veltora::projects
