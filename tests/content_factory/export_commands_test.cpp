// The three exports through a real bridge: exact Markdown and plain text, the plain-text and DOCX
// line rules over tables of cases, and DOCX files checked by real tools (LibreOffice, python-docx,
// zipinfo, unzip, xmllint).

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "content_factory/export.h"
#include "projects/project_bridge.h"

namespace {

using namespace veltora;
using nlohmann::json;
namespace cf = veltora::content_factory;
using veltora::testing::read_file;
using veltora::testing::TempDir;
using veltora::testing::write_file;

// Returns what the command printed and throws on a non-zero exit, with the command and its output
// in the message. A tool that is missing or reports an error therefore fails the test at once,
// without comparing partial output.
std::string output_of(const std::string& command) {
  auto [out, status] = veltora::testing::run_command(command);
  if (status != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  return out;
}

class ExportCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  ExportCommands() : ProjectBridgeTest({content_factory_commands()}) {}

  // Places the file in the test's temporary folder, which also gives the command the absolute path
  // it insists on.
  json exported(const std::string& command, const std::string& title, const std::string& body, const std::string& name) {
    return ok(command, {{"title", title}, {"body", body}, {"outputPath", (files.path() / name).string()}});
  }
  // The text of the part word/document.xml.
  static std::string document_of(const std::string& title, const std::string& body) {
    // Relies on the document being the last part that docx_parts returns. The package test below
    // checks the same order in the finished file.
    return cf::docx_parts(title, body).back().text;
  }

  // GoogleTest builds a new fixture for each test, so files from one test are not seen by another.
  TempDir files;
};

TEST_F(ExportCommands, MarkdownAndPlainTextFiles) {
  struct Case {
    const char* command;
    std::string title;
    std::string body;
    std::string file;
  };
  // Markdown is a heading, a blank line and the body untouched, including its CR LF. Plain text
  // puts the same title through the line rules: # T loses its mark but keeps the space after it,
  // hence the leading blank in " T".
  const Case cases[] = {
      {"cf_export_markdown", "T", "B", "# T\n\nB"},
      {"cf_export_markdown", "T", "", "# T\n\n"},
      {"cf_export_markdown", "T", "a\r\nb", "# T\n\na\r\nb"},
      {"cf_export_plain_text", "T", "", " T\n"},
      {"cf_export_plain_text", "T", "**粗体** 与 [链接](a.html)", " T\n粗体 与 链接\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = fmt::format("out{}.txt", n++);
    const json got = exported(c.command, c.title, c.body, name);
    EXPECT_EQ(read_file(files.path() / name), c.file) << c.command << " " << c.body;
    // The size is in UTF-8 bytes, as std::string::size counts them, so a Chinese character adds 3.
    EXPECT_EQ(got.at("size_bytes"), c.file.size());
    EXPECT_EQ(got.at("path"), (files.path() / name).string());
  }
  // Compares raw text to pin the member order. The doubled braces are fmt's way to write literal
  // ones, and 6 is the byte count of "# T", two newlines and B.
  EXPECT_EQ(ok_text("cf_export_markdown", {{"title", "T"}, {"body", "B"}, {"outputPath", (files.path() / "o.md").string()}}),
            fmt::format(R"({{"path":"{}","format":"markdown","size_bytes":6}})", (files.path() / "o.md").string()));
  EXPECT_EQ(exported("cf_export_plain_text", "T", "", "o.txt").at("format"), "plain_text");

  // An existing file is replaced; a missing folder fails naming the path, with the system's text, and
  // creates nothing.
  write_file(files.path() / "old.md", std::string(1000, 'x'));
  // The old file had 1000 bytes. A result of 6 shows that the new size is reported, with no old
  // tail counted.
  EXPECT_EQ(exported("cf_export_markdown", "T", "B", "old.md").at("size_bytes"), 6);
  for (const char* command : {"cf_export_markdown", "cf_export_plain_text", "cf_export_docx"}) {
    const auto target = files.path() / "missing" / "a.out";
    EXPECT_EQ(error(command, {{"title", "T"}, {"body", "B"}, {"outputPath", target.string()}}),
              "无法写入 " + target.string() + "：No such file or directory")
        << command;
    // The parent folder must not be created as a side effect of the failed export.
    EXPECT_FALSE(std::filesystem::exists(files.path() / "missing"));
  }
}

// The page's paths are checked before anything is written: a relative path, a line break in the name,
// a FIFO at the target and an empty path each get a clear text.
TEST_F(ExportCommands, ExportTargetsAreCheckedFirst) {
  // Opening a FIFO for writing normally waits for a reader, so an export that opened its target
  // before checking it could hang here instead of returning an error.
  const auto fifo = files.path() / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "未指定保存路径"},
      {"relative.md", "保存路径必须是绝对路径：relative.md"},
      {(files.path() / "line\nbreak.md").string(), "保存路径不能包含换行等控制字符"},
      {fifo.string(), "目标不是普通文件（如管道或设备），不会覆盖：" + fifo.string()},
  };
  // The three commands must give identical texts, so each path is tried with each of them.
  for (const char* command : {"cf_export_markdown", "cf_export_plain_text", "cf_export_docx"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(error(command, {{"title", "T"}, {"body", "B"}, {"outputPath", c.path}}), c.error) << command << " " << c.path;
    }
  }
  // A relative path would have been resolved against the working directory of the test, so that is
  // where a stray file would appear.
  EXPECT_FALSE(std::filesystem::exists("relative.md"));
  // Still a FIFO, so it was not replaced by a regular file either.
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
}

TEST_F(ExportCommands, PlainTextLines) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A line is trimmed first, including U+3000 and U+00A0, then its marks are removed, and it is
  // dropped if nothing is left. Links are handled from left to right, stopping at the first
  // bracket that is not a link: in "[a](x) [注] [b](y)" only a is unwrapped. Metadata lines go only
  // on an exact key, so tag: is removed but tags: stays, and --- is removed but ---- stays.
  const Case cases[] = {
      {"![图](a.png)", "图\n"},
      {"[注] 见 [a](b)", "[注] 见 [a](b)\n"},
      {"!!!重要", "重要\n"},
      {"## 结果概览", " 结果概览\n"},
      {"前 [a](x) 中 [b](y) 后", "前 a 中 b 后\n"},
      {"[a](x) [注] [b](y)", "a [注] [b](y)\n"},
      {"[未闭合](x", "[未闭合](x\n"},
      {"---\ntitle: x\n  a: 答案\n- q: 问题\ndescription: d\npubDate: 1\ntag: t\ncover: c\nrelated: r\nfaqs: f", ""},
      {"tags: x\n----\n--- 多\n- 列表\n> 引用\n| 表 |", "tags: x\n----\n--- 多\n- 列表\n> 引用\n| 表 |\n"},
      {"\u3000\u3000缩进\r\n\r\n\u00a0尾\u00a0", "缩进\n尾\n"},
      {"**", ""},
      {"## ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cf::markdown_to_plain_text(c.in), c.out) << c.in;
}

TEST_F(ExportCommands, DocxParagraphs) {
  const std::string font = R"(<w:rFonts w:ascii="Noto Sans SC" w:hAnsi="Noto Sans SC" w:eastAsia="Noto Sans SC" w:cs="Noto Sans SC"/>)";
  // Builds the expected XML of one paragraph. The run properties appear twice, for the paragraph
  // mark and for the text. Sizes are in half-points: 32 is 16 pt for a heading and 21 is 10.5 pt
  // for body text.
  const auto body_p = [&](const std::string& text, bool heading) {
    const std::string props =
        "<w:rPr>" + font + (heading ? R"(<w:sz w:val="32"/><w:b/>)" : R"(<w:sz w:val="21"/>)") + "</w:rPr>";
    return R"(<w:p><w:pPr><w:spacing w:after="200"/>)" + props + "</w:pPr><w:r>" + props +
           R"(<w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
  };
  // The title differs from a heading in more than size (40, or 20 pt): it has no w:cs font, and
  // bold comes before the size. The comparison is textual, so this order matters.
  const std::string title_props =
      R"(<w:rPr><w:rFonts w:ascii="Noto Sans SC" w:hAnsi="Noto Sans SC" w:eastAsia="Noto Sans SC"/><w:b/><w:sz w:val="40"/></w:rPr>)";
  // Wraps the paragraphs in the fixed frame. The title paragraph is present even when the title is
  // empty, and the page settings come last in the body.
  const auto document = [&](const std::string& title, const std::string& paragraphs) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "\n" +
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           R"(<w:p><w:pPr><w:pStyle w:val="Title"/><w:spacing w:after="300"/>)" + title_props + "</w:pPr><w:r>" +
           title_props + R"(<w:t xml:space="preserve">)" + title + "</w:t></w:r></w:p>" + paragraphs +
           R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:bottom="1440" w:left="1701" w:right="1417"/></w:sectPr></w:body></w:document>)";
  };
  struct Case {
    std::string title;
    std::string body;
    std::string paragraphs;
  };
  // The rules differ from plain text: a heading needs no space after #, an image line vanishes
  // instead of leaving its caption, and ** stays in the text. Characters that XML 1.0 forbids,
  // such as U+0001 and U+FFFE, are removed, and a line made only of them gives no paragraph.
  const Case cases[] = {
      {"T", "## 标题\n#标题", body_p("标题", true) + body_p("标题", true)},
      {"T", "#\n###   \n![图](a.png)\n---\ntitle: x", ""},
      {"T", "- **要点**\ntags: x", body_p("- **要点**", false) + body_p("tags: x", false)},
      {"T", "第一行\r\n\r\n\u3000\u3000第二行", body_p("第一行", false) + body_p("第二行", false)},
      {"A & B <C> \"q\" it's", "a<b & c", body_p("a&lt;b &amp; c", false)},
      {"", "", ""},
      {"控\x01制\xef\xbf\xbe", "\x01\n正\x0b文\x1f", body_p("正文", false)},
  };
  for (const Case& c : cases) {
    // The table holds raw titles, so two of them need their expected form here: one escaped, where
    // double quotes become &quot; but the apostrophe stays, and one without its forbidden
    // characters. A new case with such a title needs its own line.
    std::string title = c.title;
    if (title.starts_with("A &")) title = "A &amp; B &lt;C&gt; &quot;q&quot; it's";
    if (title.starts_with("控")) title = "控制";
    EXPECT_EQ(document_of(c.title, c.body), document(title, c.paragraphs)) << c.body;
  }
}

TEST_F(ExportCommands, DocxPackageReadByRealTools) {
  // Mixes a metadata line, a heading, blank lines, a list item and a control character, so that
  // the readers below must find exactly three paragraphs after the title.
  const std::string body = "title: 元数据\n## 结果概览\n\n- 广告法硬风险：1 项（必须修改）\n正文\x01含控制字符\n";
  const json got = exported("cf_export_docx", "内容体检报告", body, "report.docx");
  const auto path = files.path() / "report.docx";
  EXPECT_EQ(got.at("format"), "docx");
  EXPECT_EQ(got.at("size_bytes"), std::filesystem::file_size(path));
  const std::string p = path.string();

  // Five entries in order, deflated, dated 1980-01-01 00:00, no folders.
  EXPECT_EQ(output_of(fmt::format("zipinfo -1 '{}'", p)),
            "[Content_Types].xml\n_rels/.rels\nword/_rels/document.xml.rels\nword/styles.xml\nword/document.xml\n");
  const std::string verbose = output_of(fmt::format("zipinfo -v '{}'", p));
  size_t deflated = 0, dated = 0;
  // The label "compression method:" is 19 characters long, so the search for the value starts just
  // behind it and skips the padding. Five hits mean that no entry is merely stored.
  for (size_t pos = 0; (pos = verbose.find("compression method:", pos)) != std::string::npos; ++pos) {
    if (verbose.compare(verbose.find_first_not_of(' ', pos + 19), 8, "deflated") == 0) ++deflated;
  }
  for (size_t pos = 0; (pos = verbose.find("1980 Jan 1 00:00:00", pos)) != std::string::npos; ++pos) ++dated;
  EXPECT_EQ(deflated, 5u) << verbose;
  EXPECT_EQ(dated, 5u) << verbose;

  const std::string rels = output_of(fmt::format("unzip -p '{}' word/_rels/document.xml.rels", p));
  // What unzip extracts must equal the generated part byte for byte: 287 bytes in four lines, with
  // no newline at the end.
  EXPECT_EQ(rels, cf::docx_document_rels());
  EXPECT_EQ(rels.size(), 287u);
  EXPECT_EQ(std::count(rels.begin(), rels.end(), '\n'), 3);
  EXPECT_TRUE(rels.ends_with("</Relationships>"));

  const auto parts = files.path() / "parts";
  output_of(fmt::format("unzip -q '{}' -d '{}'", p, parts.string()));
  // Checks that the parts are well-formed XML. The error stream is merged so that a complaint from
  // xmllint reaches the exception text.
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/styles.xml",
                           "word/document.xml"}) {
    output_of(fmt::format("xmllint --noout '{}' 2>&1", (parts / part).string()));
  }

  // python-docx: sizes, bold, font and page (in twentieths of a point).
  write_file(files.path() / "read.py", R"(import sys, docx
d = docx.Document(sys.argv[1])
for p in d.paragraphs:
    r = p.runs[0]
    print(repr(p.text), r.bold, r.font.size.pt if r.font.size else None, r.font.name)
s = d.sections[0]
print(s.page_width.twips, s.page_height.twips, s.top_margin.twips, s.bottom_margin.twips, s.left_margin.twips, s.right_margin.twips)
)");
  // python-docx gives sizes in points, so 40, 32 and 21 half-points read as 20.0, 16.0 and 10.5.
  // Bold is None on body text because the property is absent there, not switched off.
  EXPECT_EQ(output_of(fmt::format("/usr/bin/python3 '{}' '{}'", (files.path() / "read.py").string(), p)),
            "'内容体检报告' True 20.0 Noto Sans SC\n"
            "'结果概览' True 16.0 Noto Sans SC\n"
            "'- 广告法硬风险：1 项（必须修改）' None 10.5 Noto Sans SC\n"
            "'正文含控制字符' None 10.5 Noto Sans SC\n"
            "11906 16838 1440 1440 1701 1417\n");  // A4; 25.4, 25.4, 30 and 25 mm

  // LibreOffice opens it (the control character is gone) and gives the paragraphs.
  output_of(fmt::format("soffice --headless -env:UserInstallation=file://{}/profile --convert-to txt --outdir '{}' '{}' "
                        ">/dev/null 2>&1",
                        files.path().string(), files.path().string(), p));
  // LibreOffice names its output after the input, so report.docx becomes report.txt. A byte order
  // mark and carriage returns are removed before the comparison, as only the paragraphs matter.
  std::string text = read_file(files.path() / "report.txt");
  if (text.starts_with("\xef\xbb\xbf")) text.erase(0, 3);
  std::erase(text, '\r');
  // The heading has no leading space here, unlike in the plain-text export, and the metadata line
  // has left no trace.
  EXPECT_EQ(text, "内容体检报告\n结果概览\n- 广告法硬风险：1 项（必须修改）\n正文含控制字符\n");
}

}  // namespace
