/*
 * Checks where the question import template is saved and what the written workbook contains.
 * Choosing the target takes an optional user path and a callable that supplies the data folder;
 * writing takes a finished path, so the two steps are tested apart, each in its own temporary
 * folder. The workbook is read back through the project's sheet reader for cell text and through
 * libzip for the sheet name and column widths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/refusal.h"
#include "core/xlsx_reader.h"
#include "projects/question_template.h"
#include "support/spreadsheet_fixtures.h"
#include "support/test_support.h"
#include "support/throws.h"

namespace {

using veltora::projects::question_template_target;
using veltora::projects::write_question_template;
using veltora::testing::TempDir;

TEST(QuestionTemplate, TargetPathRules) {
  TempDir dir;
  auto base = dir.path().string();
  int resolver_calls = 0;
  auto data_dir = [&] {
    ++resolver_calls;
    return dir.path() / "data";
  };
  // A missing or blank path leads to the imports folder under the data folder. Other paths are
  // trimmed and count as a file only with a lower-case .xlsx ending and a name before it;
  // "UPPER.XLSX" and ".xlsx" are therefore taken as folders and get the default file name.
  struct Case {
    std::optional<std::string> save;
    std::string expected;
  } cases[] = {
      {std::nullopt, base + "/data/imports/问题导入模板.xlsx"},
      {" \u3000 ", base + "/data/imports/问题导入模板.xlsx"},
      {" " + base + "/mine.xlsx ", base + "/mine.xlsx"},
      {base + "/folder", base + "/folder/问题导入模板.xlsx"},
      {base + "/UPPER.XLSX", base + "/UPPER.XLSX/问题导入模板.xlsx"},
      {base + "/.xlsx", base + "/.xlsx/问题导入模板.xlsx"},
      {base + "/a.b.xlsx", base + "/a.b.xlsx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(question_template_target(c.save, data_dir).string(), c.expected) << c.save.value_or("<none>");
  }
  // Only the first two cases need the data folder, so it must not be looked up when the user gave
  // a path.
  EXPECT_EQ(resolver_calls, 2);
  // Choosing the default target also creates its folder, which the write step does not do for a
  // missing parent.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data" / "imports"));

  // The save goes through the exports' path check: a FIFO at the target is never replaced.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.xlsx").c_str(), 0600), 0);
  EXPECT_TRUE(veltora::testing::throws_text<veltora::Refusal>(
      [&] { question_template_target(base + "/pipe.xlsx", data_dir); },
      "目标不是普通文件（如管道或设备），不会覆盖：" + base + "/pipe.xlsx"));
}

TEST(QuestionTemplate, WritesTheSheetAndReplacesAnOldFile) {
  TempDir dir;
  auto path = dir.path() / "t.xlsx";
  // This is no workbook, so the reads below can succeed only if the old bytes were replaced.
  veltora::testing::write_file(path, "old content");
  write_question_template(path);
  auto range = veltora::xlsx::read_first_sheet(path);
  ASSERT_EQ(range.rows, 4u);
  ASSERT_EQ(range.cols, 3u);
  EXPECT_EQ(range.text(0, 0), "问题");
  EXPECT_EQ(range.text(0, 1), "类型（品类词/品牌词/竞品语境，可留空默认品类词）");
  EXPECT_EQ(range.text(0, 2), "分组（可留空=未分组；同名自动归为一组，可按组批量暂停/恢复）");
  EXPECT_EQ(range.text(1, 0), "婴幼儿奶粉哪个牌子好？");
  EXPECT_EQ(range.text(3, 2), "竞品对比");
  EXPECT_EQ(range.text(1, 2), "");

  // The sheet's name and the three column widths.
  std::string workbook, sheet;
  {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(z, nullptr);
    // A missing entry gives an empty string, so the searches below fail with a normal test
    // message.
    auto read = [&](const char* name) {
      zip_file_t* f = zip_fopen(z, name, 0);
      std::string out;
      char buf[4096];
      zip_int64_t n;
      while (f && (n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
      if (f) zip_fclose(f);
      return out;
    };
    workbook = read("xl/workbook.xml");
    sheet = read("xl/worksheets/sheet1.xml");
    zip_discard(z);
  }
  EXPECT_NE(workbook.find("name=\"问题池\""), std::string::npos);
  EXPECT_NE(sheet.find(R"(<col min="1" max="1" width="60.7109375")"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find(R"(<col min="2" max="2" width="40.7109375")"), std::string::npos);
  EXPECT_NE(sheet.find(R"(<col min="3" max="3" width="24.7109375")"), std::string::npos);
}

TEST(QuestionTemplate, FileSystemFailuresNameThePathAndCarryTheirOwnText) {
  TempDir dir;
  try {
    write_question_template(dir.path() / "missing" / "t.xlsx");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "无法写入 " + (dir.path() / "missing" / "t.xlsx").string() + "：No such file or directory");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  // Root ignores permission bits, so the write would succeed and the check would prove nothing.
  if (geteuid() != 0) {
    chmod(dir.path().c_str(), 0500);
    EXPECT_THROW(write_question_template(dir.path() / "t.xlsx"), std::runtime_error);
    chmod(dir.path().c_str(), 0700);
  }
}

}  // namespace
