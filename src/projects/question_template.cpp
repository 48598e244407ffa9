#include "projects/question_template.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/data_dir.h"
#include "core/refusal.h"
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

// libxlsxwriter reports any failure to create the file with one generic text; opening the target
// first surfaces the file system's own reason (missing folder, no access, a folder in the way).
void probe_writable(const std::filesystem::path& path, bool& created) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw Refusal(os_error_text(std::error_code(errno, std::generic_category())));
  ::close(fd);
}

}  // namespace

std::filesystem::path question_template_target(const std::optional<std::string>& save_path,
                                               const std::function<std::filesystem::path()>& data_dir) {
  std::string_view trimmed = save_path ? trim_ws(*save_path) : std::string_view();
  if (!trimmed.empty()) {
    std::filesystem::path path{std::string(trimmed)};
    if (extension_of(trimmed) == "xlsx") return path;
    return path / kQuestionTemplateFileName;
  }
  std::filesystem::path folder = data_dir() / "imports";
  if (auto ec = create_private_dirs(folder)) throw Refusal(os_error_text(ec));
  return folder / kQuestionTemplateFileName;
}

void write_question_template(const std::filesystem::path& path) {
  bool created = false;
  probe_writable(path, created);
  try {
    std::unique_ptr<lxw_workbook, WorkbookFree> workbook(workbook_new(path.c_str()));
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
  } catch (...) {
    if (created) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    throw;
  }
}

}  // namespace veltora::projects
