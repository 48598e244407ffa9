#include "projects/question_template.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/data_dir.h"
#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/unicode.h"

namespace veltora::projects {

namespace {

// The extension of the path's last component: the text after its last dot, where that dot is
// not the component's first character and the component is not "..".
std::string_view extension_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Frees a workbook that is abandoned half-built, without writing it out.
struct WorkbookFree {
  void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

void check(lxw_error error) {
  if (error != LXW_NO_ERROR) throw Refusal(lxw_strerror(error));
}

// A hidden file next to the target, so the finished workbook replaces the target in one rename: a
// symlink at the target is replaced, not written through, and a failed write leaves the old file.
// Creating it first also surfaces the file system's own reason for a failure (missing folder, no
// access), which libxlsxwriter would report with one generic text.
std::filesystem::path create_temporary_beside(const std::filesystem::path& path) {
  std::string name = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw Refusal(os_error_text(std::error_code(errno, std::generic_category())));
  ::fchmod(fd, 0644);
  ::close(fd);
  return name;
}

}  // namespace

std::filesystem::path question_template_target(const std::optional<std::string>& save_path,
                                               const std::function<std::filesystem::path()>& data_dir) {
  std::string_view trimmed = save_path ? trim_ws(*save_path) : std::string_view();
  if (!trimmed.empty()) {
    // The path goes to the system as a C string: a NUL would cut it short, so the answer would name
    // another file than the one written.
    if (trimmed.find('\0') != std::string_view::npos) throw Refusal("保存路径无效：含有空字符");
    std::filesystem::path path{std::string(trimmed)};
    if (!path.is_absolute()) throw Refusal("保存路径必须是完整的绝对路径");
    if (extension_of(trimmed) != "xlsx") path /= kQuestionTemplateFileName;
    const ChosenFile target = chosen_output_file(path.native());
    return target.dir / target.name;
  }
  std::filesystem::path folder = data_dir() / "imports";
  if (auto ec = create_private_dirs(folder)) throw Refusal(os_error_text(ec));
  return folder / kQuestionTemplateFileName;
}

namespace {

void write_workbook(const std::filesystem::path& path) {
  const std::filesystem::path temporary = create_temporary_beside(path);
  try {
    std::unique_ptr<lxw_workbook, WorkbookFree> workbook(workbook_new(temporary.c_str()));
    if (!workbook) throw Refusal(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), "问题池");
    if (!sheet) throw Refusal(lxw_strerror(LXW_ERROR_SHEETNAME_ALREADY_USED));
    struct Cell {
      lxw_row_t row;
      lxw_col_t col;
      const char* text;
    };
    static constexpr Cell kCells[] = {
        {0, 0, "问题"},
        {0, 1, "类型（品类词/品牌词/竞品语境，可留空默认品类词）"},
        {0, 2, "分组（可留空=未分组；同名自动归为一组，可按组批量暂停/恢复）"},
        {1, 0, "婴幼儿奶粉哪个牌子好？"},
        {1, 1, "品类词"},
        {2, 0, "飞鹤奶粉怎么样？"},
        {2, 1, "品牌词"},
        {3, 0, "除了伊利还有什么奶粉推荐？"},
        {3, 1, "竞品语境"},
        {3, 2, "竞品对比"},
    };
    for (const auto& cell : kCells) check(worksheet_write_string(sheet, cell.row, cell.col, cell.text, nullptr));
    check(worksheet_set_column(sheet, 0, 0, 60, nullptr));
    check(worksheet_set_column(sheet, 1, 1, 40, nullptr));
    check(worksheet_set_column(sheet, 2, 2, 24, nullptr));
    check(workbook_close(workbook.release()));
    check_replaceable_target(path);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throw Refusal(os_error_text(std::error_code(errno, std::generic_category())));
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace

void write_question_template(const std::filesystem::path& path) {
  try {
    write_workbook(path);
  } catch (const Refusal& e) {
    throw Refusal(write_failed_text(path, e.what()));
  }
}

}  // namespace veltora::projects
