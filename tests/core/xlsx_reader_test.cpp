/*
 * Checks how the first sheet of an xlsx package becomes a rectangle of text, and which error comes
 * out when it cannot. One test writes its workbook with libxlsxwriter; the others zip hand-written
 * XML, so that they control details a writer library would hide. Each test puts its files in a
 * temporary directory and passes the path to read_first_sheet, which either returns a range or
 * throws ReadError. Offsets in the range are zero-based sheet positions, while text() counts from
 * the range's own top left corner.
 */
#include <gtest/gtest.h>

#include "core/xlsx_reader.h"
#include "support/spreadsheet_fixtures.h"
#include "support/test_support.h"

namespace {

using veltora::testing::single_sheet_package;
using veltora::testing::TempDir;
using veltora::testing::write_zip;
using veltora::xlsx::FailureKind;
using veltora::xlsx::ReadError;
using veltora::xlsx::read_first_sheet;

// Values lie in rows 2 to 4 and columns 2 to 4, zero-based, so the range is 3 by 3 and starts at
// (2, 2). Counting the bold blanks at (0, 0) and (9, 9) would make it 10 by 10.
TEST(XlsxReader, UsedRangeStartsAtTheFirstValueAndIgnoresFormattedBlanks) {
  TempDir dir;
  auto path = dir.path() / "range.xlsx";
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  worksheet_write_string(ws, 2, 2, "header", nullptr);
  worksheet_write_number(ws, 3, 2, 42, nullptr);
  worksheet_write_number(ws, 3, 3, 3.25, nullptr);
  // Large enough that common number formatting would switch to an exponent; the reader must spell
  // out all 22 digits.
  worksheet_write_number(ws, 4, 3, 1e21, nullptr);
  worksheet_write_boolean(ws, 4, 4, 1, nullptr);
  worksheet_write_blank(ws, 0, 0, bold);  // formatted but empty: must not widen the range
  worksheet_write_blank(ws, 9, 9, bold);
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  auto range = read_first_sheet(path);
  EXPECT_EQ(range.first_row, 2u);
  EXPECT_EQ(range.first_col, 2u);
  EXPECT_EQ(range.rows, 3u);
  EXPECT_EQ(range.cols, 3u);
  EXPECT_EQ(range.text(0, 0), "header");
  EXPECT_EQ(range.text(1, 0), "42");
  EXPECT_EQ(range.text(1, 1), "3.25");
  EXPECT_EQ(range.text(2, 1), "1000000000000000000000");
  EXPECT_EQ(range.text(2, 2), "TRUE");
  EXPECT_EQ(range.text(0, 1), "");
}

// Covers the cell types t="s", inlineStr, e, str and b as well as a plain number. Row 9 must not
// widen the range: its cells lie in columns F and G, yet the result stays at 3 rows by 3 columns.
TEST(XlsxReader, StringKindsOfHandWrittenSheets) {
  TempDir dir;
  auto path = dir.path() / "kinds.xlsx";
  // Cells refer to these by zero-based index. The runs of a rich string are joined and the
  // phonetic text in rPh is left out. In the third string _x000D_ decodes to a carriage return,
  // while _x005F_ decodes to an underscore that keeps the following x0041_ literal, so decoding
  // must be a single pass.
  std::string shared =
      "<si><t>plain</t></si>"
      "<si><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space=\"preserve\">text </t></r><rPh sb=\"0\" eb=\"1\"><t>HINT</t></rPh></si>"
      "<si><t>line_x000D_break _x005F_x0041_ ok</t></si>"
      "<si><t></t></si>";
  std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
      "<c r=\"B2\" t=\"e\"><v>#N/A</v></c><c r=\"C2\" t=\"str\"><f>A1</f><v>formula</v></c></row>"
      // no r attributes: positions follow on from the previous row and cell
      "<row><c t=\"b\"><v>0</v></c><c><v>-0.5</v></c></row>"
      // an empty shared string and an empty inline string hold no value
      "<row r=\"9\"><c r=\"F9\" t=\"s\"><v>3</v></c><c r=\"G9\" t=\"inlineStr\"><is><t></t></is></c></row>";
  write_zip(path, single_sheet_package(rows, shared));

  auto range = read_first_sheet(path);
  EXPECT_EQ(range.first_row, 0u);
  EXPECT_EQ(range.rows, 3u);
  EXPECT_EQ(range.cols, 3u);
  EXPECT_EQ(range.text(0, 0), "plain");
  EXPECT_EQ(range.text(0, 1), "rich text ");
  EXPECT_EQ(range.text(0, 2), "line\rbreak _x0041_ ok");
  EXPECT_EQ(range.text(1, 0), "inline");
  EXPECT_EQ(range.text(1, 1), "#N/A");
  EXPECT_EQ(range.text(1, 2), "formula");
  // The row without a number follows row 2 and so becomes the third; its two cells take columns A
  // and B.
  EXPECT_EQ(range.text(2, 0), "FALSE");
  EXPECT_EQ(range.text(2, 1), "-0.5");
}

// Builds a workbook that lists rId7 before rId1, so the first sheet is neither the one with the
// lowest sheetId nor sheet1.xml. The arguments set the type and target of rId7. The workbook and
// data.xml use the x: prefix, so elements have to be matched by namespace or local name, not by
// their raw tag.
veltora::testing::ZipEntries two_sheet_package(const std::string& first_type, const std::string& first_target) {
  return {
      {"_rels/.rels", veltora::testing::kRootRels},
      {"xl/workbook.xml",
       R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><x:sheets><x:sheet name="Second" sheetId="2" r:id="rId7"/><x:sheet name="First" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" +
           first_type + R"(" Target=")" + first_target + R"("/></Relationships>)"},
      {"xl/worksheets/sheet1.xml",
       R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>sheet1</t></is></c></row></sheetData></worksheet>)"},
      {"xl/worksheets/data.xml",
       R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData><x:row r="2"><x:c r="B2" t="inlineStr"><x:is><x:t>ordered first</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>)"},
      {"xl/chartsheets/sheet1.xml", R"(<chartsheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>)"},
  };
}

TEST(XlsxReader, FirstSheetFollowsTheWorkbookOrderAndItsRelationships) {
  TempDir dir;
  auto path = dir.path() / "order.xlsx";
  // A target with a leading slash counts from the package root; the relative one further down
  // counts from the workbook's folder, xl/.
  write_zip(path, two_sheet_package("worksheet", "/xl/worksheets/data.xml"));
  auto range = read_first_sheet(path);
  EXPECT_EQ(range.first_row, 1u);
  EXPECT_EQ(range.first_col, 1u);
  EXPECT_EQ(range.text(0, 0), "ordered first");

  write_zip(path, two_sheet_package("chartsheet", "chartsheets/sheet1.xml"));
  // A chart sheet in first place gives an empty range; the reader does not move on to the
  // worksheet behind it.
  EXPECT_TRUE(read_first_sheet(path).empty());
}

// Each file breaks at a different stage. The kind tells whether the package, the sheet list or the
// sheet's content failed, and the message has to contain a telling fragment.
TEST(XlsxReader, FailuresSayWhatWentWrong) {
  TempDir dir;
  const auto& d = dir.path();
  veltora::testing::write_file(d / "text.xlsx", "question,type\n");
  veltora::testing::write_file(d / "old.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  write_zip(d / "nowb.xlsx", {{"hello.txt", "hi"}});
  auto no_sheets = single_sheet_package("");
  // Relies on the helper placing the workbook part second.
  no_sheets[1].second =
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)";
  write_zip(d / "nosheets.xlsx", no_sheets);
  auto missing_part = single_sheet_package("");
  // Relies on the helper placing the worksheet last when no shared strings are given; the
  // relationship to it stays behind.
  missing_part.pop_back();
  write_zip(d / "missingpart.xlsx", missing_part);
  auto broken = single_sheet_package("<row><c>");
  write_zip(d / "broken.xlsx", broken);
  // Index 5 into a table of one string.
  write_zip(d / "badshared.xlsx", single_sheet_package(R"(<row><c r="A1" t="s"><v>5</v></c></row>)", "<si><t>a</t></si>"));
  // XFD is the last column of an xlsx sheet, so XFE is one past the limit.
  write_zip(d / "badref.xlsx", single_sheet_package(R"(<row><c r="XFE1"><v>1</v></c></row>)"));

  struct Case {
    const char* file;
    FailureKind kind;
    const char* says;
  } cases[] = {
      {"absent.xlsx", FailureKind::Open, "文件不存在"},
      {"", FailureKind::Open, "不是文件"},
      {"text.xlsx", FailureKind::Open, "不是有效的 xlsx 文件"},
      {"old.xlsx", FailureKind::Open, "xls"},
      {"nowb.xlsx", FailureKind::Open, "缺少工作簿部件"},
      {"nosheets.xlsx", FailureKind::NoSheet, ""},
      {"missingpart.xlsx", FailureKind::Sheet, "xl/worksheets/sheet1.xml"},
      {"broken.xlsx", FailureKind::Sheet, "不是有效的 XML"},
      {"badshared.xlsx", FailureKind::Sheet, "共享字符串"},
      {"badref.xlsx", FailureKind::Sheet, "XFE1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      read_first_sheet(d / c.file);
      // This only records the failure, so the loop still goes through the remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const ReadError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(XlsxReader, InflatedSizeIsCappedBeforeAndWhileReading) {
  TempDir dir;
  // 4 MiB of one repeated row compresses to a few KiB: a small bomb against a 1 MiB cap.
  std::string rows;
  while (rows.size() < (size_t{4} << 20)) rows += R"(<row><c t="inlineStr"><is><t>x</t></is></c></row>)";
  veltora::xlsx::Limits limits;
  // Both caps are 1 MiB: the rows exceed theirs about four times, the shared strings about twice.
  limits.max_sheet_bytes = size_t{1} << 20;
  limits.max_shared_strings_bytes = size_t{1} << 20;
  write_zip(dir.path() / "bomb.xlsx", single_sheet_package(rows));
  try {
    read_first_sheet(dir.path() / "bomb.xlsx", limits);
    ADD_FAILURE() << "bomb was read";
  } catch (const ReadError& e) {
    EXPECT_EQ(e.kind(), FailureKind::Sheet);
    EXPECT_NE(std::string(e.what()).find("上限"), std::string::npos) << e.what();
  }

  std::string shared;
  while (shared.size() < (size_t{2} << 20)) shared += "<si><t>aaaaaaaaaaaaaaaa</t></si>";
  write_zip(dir.path() / "sst.xlsx", single_sheet_package(R"(<row><c t="s"><v>0</v></c></row>)", shared));
  try {
    read_first_sheet(dir.path() / "sst.xlsx", limits);
    ADD_FAILURE() << "oversized shared strings were read";
  } catch (const ReadError& e) {
    // Oversized shared strings count as a failure to open the workbook, whereas the oversized
    // sheet above is a Sheet failure.
    EXPECT_EQ(e.kind(), FailureKind::Open);
  }
}

}  // namespace
