// Question import through the bridge: text blocks, xlsx files written by libxlsxwriter and by
// LibreOffice, the import template, and unreadable files.

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "database/db_fixture.h"
#include "project_bridge.h"
#include "support/spreadsheet_fixtures.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using veltora::db::test::count;
using veltora::testing::XlsxCell;

class ImportCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  // (question, type, group) of every stored question, oldest first.
  std::vector<std::tuple<std::string, std::string, std::string>> stored() {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& q : ok("list_questions", {{"projectId", "default"}})) {
      out.emplace_back(q["question"], q["questionType"], q["group"]);
    }
    return out;
  }
  // The whole answer: the count, and the rows left out with their reasons.
  json import_answer(const std::filesystem::path& file) {
    return call("import_questions_excel", {{"projectId", "default"}, {"filePath", file.string()}}).body;
  }
  json import_file(const std::filesystem::path& file) { return import_answer(file).at("imported"); }
  // "row: reason" of each row named as left out.
  std::vector<std::string> skipped(const json& answer) {
    std::vector<std::string> out;
    for (const auto& s : answer.at("skipped")) out.push_back(std::to_string(s.at("row").get<int>()) + ": " + s.at("reason").get<std::string>());
    return out;
  }
};

using Rows = std::vector<std::tuple<std::string, std::string, std::string>>;

TEST_F(ImportCommands, TextImportOneQuestionPerLine) {
  struct Case {
    json args;
    int64_t added;
    Rows rows;
  } cases[] = {
      {{{"text", "\n \u3000\n\t\n"}}, 0, {}},
      {{{"text", "first\r\nsecond\r\n"}}, 2, {{"first", "category", "general"}, {"second", "category", "general"}}},
      {{{"text", "\u3000 spaced \u3000"}, {"questionType", "品牌词"}, {"group", "未分组"}}, 1, {{"spaced", "brand", "general"}}},
      {{{"text", "same\n same\nSame"}, {"questionType", "CATEGORY"}, {"group", "   "}}, 2,
       {{"same", "brand", "general"}, {"Same", "brand", "general"}}},
      {{{"text", "grouped"}, {"questionType", nullptr}, {"group", " 一二三四五六七八九十一二三四五六七八九十一二三四五六 "}}, 1,
       {{"grouped", "category", "一二三四五六七八九十一二三四五六七八九十一二三四"}}},
  };
  for (const auto& c : cases) {
    ok("clear_questions", {{"projectId", "default"}});
    json args = {{"projectId", "default"}};
    args.update(c.args);
    EXPECT_EQ(ok("import_questions", args), c.added) << c.args.dump();
    EXPECT_EQ(stored(), c.rows) << c.args.dump();
  }
  // A retried import adds only the lines the pool does not hold yet.
  EXPECT_EQ(ok("import_questions", {{"projectId", "default"}, {"text", "grouped\nnew one"}}), 1);
  EXPECT_EQ(stored().size(), 2u);
  // An unknown project is named as such, for the text and the spreadsheet import alike.
  EXPECT_EQ(error("import_questions", {{"projectId", "no-such-project"}, {"text", "q"}}), "项目不存在");
  const auto sheet = temp() / "one.xlsx";
  veltora::testing::write_xlsx_cells(sheet, {{0, 0, "问题"}, {1, 0, "一个问题"}});
  EXPECT_EQ(error("import_questions_excel", {{"projectId", "no-such-project"}, {"filePath", sheet.string()}}),
            "项目不存在");
}

TEST_F(ImportCommands, SheetRowsFollowTheHeaderTypeAndGroupRules) {
  ok("add_question", {{"projectId", "default"}, {"question", "already here"}});
  auto file = temp() / "q.xlsx";
  // The used range starts at C3: row 3 is the header, column C the question column.
  veltora::testing::write_xlsx_cells(file, {
                                               {2, 2, "问题"}, {2, 3, "类型"}, {2, 4, "分组"},
                                               {3, 2, " 品类问题 "}, {3, 3, "品类词"},
                                               {4, 2, "竞品问题"}, {4, 3, "竞品语境"}, {4, 4, " 竞品对比 "},
                                               {5, 2, "长类型"}, {5, 3, "这是七个汉字呀"},
                                               {6, 2, "未知类型"}, {6, 3, "other"}, {6, 4, "未分组"},
                                               {7, 2, "already here"},
                                               {8, 2, "竞品问题"}, {8, 3, "品牌词"},
                                               {9, 3, "no question"},
                                               {11, 2, "after a gap"},
                                           });
  const json answer = import_answer(file);
  EXPECT_EQ(answer.at("imported"), 5);
  // The rows that held a value but gave no question are named with the spreadsheet's numbers.
  EXPECT_EQ(skipped(answer), (std::vector<std::string>{"8: 问题池中已有相同的问题", "9: 与第 5 行的问题相同",
                                                       "10: 问题列为空"}));
  EXPECT_EQ(answer.at("skippedCount"), 3);
  EXPECT_EQ(stored(), (Rows{{"already here", "category", "general"},
                            {"品类问题", "category", "general"},
                            {"竞品问题", "competitor", "竞品对比"},
                            {"长类型", "category", "general"},
                            {"未知类型", "brand", "general"},
                            {"after a gap", "category", "general"}}));

  // A header alone adds nothing; a one-column sheet gives category questions in "general".
  veltora::testing::write_xlsx_cells(file, {{0, 0, "问题"}});
  EXPECT_EQ(import_file(file), 0);
  veltora::testing::write_xlsx_cells(file, {{0, 0, "问题"}, {1, 0, "单列问题"}});
  EXPECT_EQ(import_file(file), 1);
  EXPECT_EQ(std::get<1>(stored().back()), "category");
}

// A sheet holds what typing could not store: a question over the typing limit, or a question or group
// name with a hidden character (a line break inside a cell among them). The whole sheet is refused, naming the row as the spreadsheet numbers it, and
// nothing of it is stored; a question of exactly the limit comes in.
TEST_F(ImportCommands, SheetRowsBeyondWhatTypingAllowsRefuseTheSheet) {
  std::string at_limit, over;
  for (int i = 0; i < 2000; ++i) at_limit += "问";
  for (int i = 0; i < 2500; ++i) over += "问";
  auto file = temp() / "long.xlsx";
  struct Case {
    std::vector<XlsxCell> cells;
    std::string says;
  } cases[] = {
      {{{1, 1, "问题"}, {2, 1, "短问题"}, {3, 1, over}}, "第 4 行：问题过长（最多 2000 个字符）"},
      {{{0, 0, "问题"}, {1, 0, "短问题"}, {2, 0, "另一个"}, {2, 1, "品类词"}, {2, 2, "竞品\u202E对比"}},
       "第 3 行：分组名含有不可见字符 U+202E（控制字符、零宽字符或文字方向控制符），请删除后重试"},
      {{{0, 0, "问题"}, {1, 0, "短问题"}, {2, 0, "两行\n的问题"}},
       "第 3 行：问题含有不可见字符 U+000A（控制字符、零宽字符或文字方向控制符），请删除后重试"},
      {{{0, 0, "问题"}, {1, 0, "乱码\u0085问题"}},
       "第 2 行：问题含有不可见字符 U+0085（控制字符、零宽字符或文字方向控制符），请删除后重试"},
  };
  for (const auto& c : cases) {
    veltora::testing::write_xlsx_cells(file, c.cells);
    EXPECT_EQ(error("import_questions_excel", {{"projectId", "default"}, {"filePath", file.string()}}), c.says);
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool"), 0);
  }
  veltora::testing::write_xlsx_cells(file, {{0, 0, "问题"}, {1, 0, at_limit}});
  EXPECT_EQ(import_file(file), 1);
}

TEST_F(ImportCommands, AtMostTwoHundredNewQuestionsPerFile) {
  std::vector<XlsxCell> cells = {{0, 0, "问题"}};
  for (int i = 1; i <= 250; ++i) cells.push_back({i, 0, "问题 " + std::to_string(i)});
  auto file = temp() / "many.xlsx";
  veltora::testing::write_xlsx_cells(file, cells);
  const json first = import_answer(file);
  EXPECT_EQ(first.at("imported"), 200);
  EXPECT_EQ(std::get<0>(stored().back()), "问题 200");
  // The 50 rows past the cap are counted; the list names the first ones, from sheet row 202 on.
  EXPECT_EQ(first.at("skippedCount"), 50);
  ASSERT_EQ(first.at("skipped").size(), 50u);
  EXPECT_EQ(skipped(first).front(), "202: 一次最多导入 200 个问题，这一行未读取（可再导入一次）");
  // The first 200 are known now, so the rest come in on the second pass.
  const json second = import_answer(file);
  EXPECT_EQ(second.at("imported"), 50);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool"), 250);
  // The second pass names every known row, but lists no more than 50 of the 200.
  EXPECT_EQ(second.at("skippedCount"), 200);
  EXPECT_EQ(second.at("skipped").size(), 50u);
  EXPECT_EQ(skipped(second).front(), "2: 问题池中已有相同的问题");
}

TEST_F(ImportCommands, TemplateRoundTripsThroughTheImport) {
  std::string path = ok("generate_question_template");
  EXPECT_EQ(path, (data_dir() / "imports" / "问题导入模板.xlsx").string());
  EXPECT_EQ(import_file(path), 3);
  EXPECT_EQ(stored(), (Rows{{"婴幼儿奶粉哪个牌子好？", "category", "general"},
                            {"飞鹤奶粉怎么样？", "brand", "general"},
                            {"除了伊利还有什么奶粉推荐？", "competitor", "竞品对比"}}));

  auto chosen = temp() / "mine.xlsx";
  EXPECT_EQ(ok("generate_question_template", {{"savePath", " " + chosen.string() + " "}}), chosen.string());
  EXPECT_EQ(ok("generate_question_template", {{"savePath", chosen.string()}}), chosen.string());
  EXPECT_EQ(ok("generate_question_template", {{"savePath", temp().string()}}), (temp() / "问题导入模板.xlsx").string());
  EXPECT_EQ(error("generate_question_template", {{"savePath", (temp() / "missing" / "t.xlsx").string()}}),
            "无法写入 " + (temp() / "missing" / "t.xlsx").string() + "：No such file or directory");
}

TEST_F(ImportCommands, UnreadableFilesImportNothing) {
  auto d = temp();
  veltora::testing::write_file(d / "plain.xlsx", "问题\n一个问题\n");
  veltora::testing::write_file(d / "old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  auto no_sheets = veltora::testing::single_sheet_package("");
  no_sheets[1].second = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)";
  veltora::testing::write_zip(d / "nosheets.xlsx", no_sheets);
  veltora::testing::write_zip(d / "broken.xlsx", veltora::testing::single_sheet_package(R"(<row><c t="inlineStr"><is><t>q)"));
  struct Case {
    std::string file, starts;
  } cases[] = {
      {"absent.xlsx", "打开 Excel 失败: 文件不存在："},
      {"plain.xlsx", "打开 Excel 失败: 不是有效的 xlsx 文件（"},
      {"old.xls", "打开 Excel 失败: 该文件是旧版 xls 格式或已加密的工作簿"},
      {"nosheets.xlsx", "Excel 中没有工作表"},
      {"broken.xlsx", "读取工作表失败: "},
  };
  for (const auto& c : cases) {
    std::string text = error("import_questions_excel", {{"projectId", "default"}, {"filePath", (d / c.file).string()}});
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
  }
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool"), 0);
}

// Anonymous memory the process has touched at its peak since the last reset of the peak.
long peak_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

TEST_F(ImportCommands, HostileFilesAreRefusedWithoutHoldingTheImport) {
  auto d = temp();
  // Not regular files: opening them must neither wait for a writer nor read for ever.
  ASSERT_EQ(::mkfifo((d / "pipe.xlsx").c_str(), 0600), 0);
  for (const std::string& file : {(d / "pipe.xlsx").string(), std::string("/dev/zero")}) {
    EXPECT_EQ(error("import_questions_excel", {{"projectId", "default"}, {"filePath", file}}),
              "打开 Excel 失败: 不是文件：" + file);
  }

  // One 32 MiB shared string shown by 400 cells: a tiny file that must not be copied per cell.
  {
    std::string cells = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>问题</t></is></c></row>)";
    for (int i = 2; i <= 401; ++i) {
      cells += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c></row>";
    }
    veltora::testing::write_zip(d / "bomb.xlsx", veltora::testing::single_sheet_package(
                                                     cells, "<si><t>" + std::string(32u << 20, 'A') + "</t></si>"));
  }
  ASSERT_LT(std::filesystem::file_size(d / "bomb.xlsx"), 200u * 1024);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = peak_kib("VmRSS:");
  EXPECT_EQ(error("import_questions_excel", {{"projectId", "default"}, {"filePath", (d / "bomb.xlsx").string()}}),
            "读取工作表失败: 单元格文字超过 32767 个字符的上限");
  if (veltora::testing::kResidentSizeIsMeaningful) {
    EXPECT_LT(peak_kib("VmHWM:") - before, 64 * 1024);
  }

  // Cells within the limit that add up to more text than one import may hold.
  {
    std::string cells;
    for (int i = 1; i <= 600; ++i) {
      cells += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c></row>";
    }
    veltora::testing::write_zip(d / "wide.xlsx", veltora::testing::single_sheet_package(
                                                     cells, "<si><t>" + std::string(30000, 'B') + "</t></si>"));
  }
  EXPECT_EQ(error("import_questions_excel", {{"projectId", "default"}, {"filePath", (d / "wide.xlsx").string()}}),
            "读取工作表失败: 工作表的文字总量超过 16 MiB 上限");
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool"), 0);
}

TEST_F(ImportCommands, IllFormedTextIsStoredReplacedAndListsStillAnswer) {
  auto file = temp() / "bytes.xlsx";
  veltora::testing::write_zip(
      file, veltora::testing::single_sheet_package(
                "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>q</t></is></c></row>"
                "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>bad \xff\xfe here</t></is></c></row>"
                "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c><c r=\"B3\" t=\"str\"><v>\xc3</v></c></row>",
                "<si><t>cut \xe4\xb8</t></si>"));
  EXPECT_EQ(import_file(file), 2);
  EXPECT_EQ(stored(), (Rows{{"bad \uFFFD\uFFFD here", "category", "general"}, {"cut \uFFFD", "brand", "general"}}));
}

TEST_F(ImportCommands, TemplatePathsMustBeAbsoluteAndAreNeverWrittenThrough) {
  auto d = temp();
  EXPECT_EQ(error("generate_question_template", {{"savePath", "relative/t.xlsx"}}), "保存路径必须是完整的绝对路径");
  EXPECT_EQ(error("generate_question_template", {{"savePath", (d / "a").string() + std::string(1, '\0') + "b.xlsx"}}),
            "保存路径无效：含有空字符");
  EXPECT_FALSE(std::filesystem::exists(d / "a"));

  // A symlink at the target is replaced by the workbook; the file it pointed to keeps its content.
  veltora::testing::write_file(d / "victim.txt", "keep me");
  std::filesystem::create_symlink(d / "victim.txt", d / "link.xlsx");
  EXPECT_EQ(ok("generate_question_template", {{"savePath", (d / "link.xlsx").string()}}), (d / "link.xlsx").string());
  EXPECT_EQ(veltora::testing::read_file(d / "victim.txt"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(d / "link.xlsx"));
  EXPECT_EQ(import_file(d / "link.xlsx"), 3);
  // No temporary file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(d)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".link.xlsx")) << entry.path();
  }
}

TEST_F(ImportCommands, WorkbookSavedByLibreOffice) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  auto d = temp();
  veltora::testing::write_file(d / "questions.csv",
                               "问题,类型,分组\n"
                               "\"Which one, and why?\",品类词,组A\n"
                               "42,竞品,\n"
                               "\"Which one, and why?\",品牌词,组B\n"
                               ",品牌词,组C\n"
                               "TRUE,,\n");
  std::string command = "cd '" + d.string() + "' && timeout 120 soffice --headless --norestore "
                        "-env:UserInstallation=file://" + (d / "lo-profile").string() +
                        " --infilter=CSV:44,34,76,1 --convert-to xlsx --outdir '" + d.string() +
                        "' questions.csv >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !std::filesystem::exists(d / "questions.xlsx")) {
    GTEST_SKIP() << "LibreOffice could not convert the file here";
  }
  EXPECT_EQ(import_file(d / "questions.xlsx"), 3);
  EXPECT_EQ(stored(), (Rows{{"Which one, and why?", "category", "组A"},
                            {"42", "competitor", "general"},
                            {"TRUE", "category", "general"}}));
}

}  // namespace
