// Reading uploaded brand documents: Word files made on the spot by LibreOffice, pandoc and python-docx,
// zip variants made with Python's zipfile and zip, and the path and size rules.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "knowledge/document_text.h"
#include "support/spreadsheet_fixtures.h"
#include "support/test_support.h"

namespace {

namespace k = veltora::knowledge;
namespace fs = std::filesystem;
using veltora::testing::TempDir;
using veltora::testing::write_file;

// A non-zero status from the shell becomes an exception carrying the command, so a missing or
// failing tool shows up here and not later as a confusing mismatch of document text.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Folds both outcomes into one string, so a table can list successes and failures side by side.
// The prefix keeps them apart: a document whose text happens to equal an error message would still
// not match an "error:" row.
std::string read_back(const fs::path& path) {
  auto text = k::read_document_text(path);
  return text ? "text:" + *text : "error:" + text.error();
}

// Every generated file, made once: LibreOffice is slow to start.
class Documents {
 public:
  // The static local is built on the first call, by whichever test gets there first. If the
  // constructor throws, the object counts as not built and the next call runs every tool again.
  static const Documents& get() {
    static const Documents files;
    return files;
  }
  fs::path dir() const { return dir_.path(); }
  fs::path at(const std::string& name) const { return dir_.path() / name; }

 private:
  // The order matters: make.py writes runs.docx first and derives the other archives from it, and
  // the zip command at the end needs the "plain" folder that the script unpacked.
  Documents() {
    const fs::path d = dir_.path();
    write_file(d / "brand.html",
               R"(<html><head><meta charset="utf-8"></head><body><p>品牌成立于 2015 年</p><p></p>)"
               R"(<p>产品 <b>A&amp;B</b> 款 &lt;旗舰&gt;</p></body></html>)");
    run(fmt::format("soffice --headless -env:UserInstallation=file://{0}/profile --convert-to 'docx:MS Word 2007 XML' "
                    "--outdir '{0}' '{0}/brand.html' >/dev/null 2>&1",
                    d.string()));
    // The upper-case name also checks that the extension is matched without regard to case.
    fs::rename(d / "brand.docx", d / "OFFICE.DOCX");

    // Markdown reads the backslashes before the angle brackets as escapes, so the Word file holds
    // a literal <c> and not an HTML tag.
    write_file(d / "pandoc.md", "# 品牌手册\n\n第一段 **加粗** 文字\n\n\n\n第二段 A & B \\<c\\>\n");
    run(fmt::format("pandoc -f markdown -t docx -o '{0}/pandoc.docx' '{0}/pandoc.md'", d.string()));

    // Each variant breaks one thing. The bomb holds 65 << 20 = 68,157,440 blanks, just above the
    // 64MB limit on unpacked text, yet deflates to a tiny file that passes the upload limit. The
    // damaged file loses only the four signature bytes of the body's local header, so the
    // archive's directory still lists the entry. The truncated file loses its second half, and
    // with it the directory that a zip keeps at its end.
    write_file(d / "make.py", R"PY(import os, sys, zipfile, docx
out = sys.argv[1]
d = docx.Document()
p = d.add_paragraph()
p.add_run("A")
p.add_run(" B").bold = True
d.add_paragraph()
p = d.add_paragraph()
p.add_run("\t")
p.add_run("C")
d.add_paragraph("&lt; 与 <b> & \"引号\" '单引号' &#x4E2D;")
d.save(os.path.join(out, "runs.docx"))

src = zipfile.ZipFile(os.path.join(out, "runs.docx"))
src.extractall(os.path.join(out, "plain"))
with zipfile.ZipFile(os.path.join(out, "lzma.docx"), "w", zipfile.ZIP_LZMA) as z:
    for info in src.infolist():
        z.writestr(info.filename, src.read(info.filename))
with zipfile.ZipFile(os.path.join(out, "bomb.docx"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("[Content_Types].xml", "<Types/>")
    z.writestr("word/document.xml", "<w:document><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p>" + " " * (65 << 20) + "</w:body></w:document>")
with zipfile.ZipFile(os.path.join(out, "sheet.docx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", "<Types/>")
    z.writestr("xl/workbook.xml", "<workbook/>")
with zipfile.ZipFile(os.path.join(out, "upper.docx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Word/Document.xml", src.read("word/document.xml"))
data = open(os.path.join(out, "runs.docx"), "rb").read()
open(os.path.join(out, "truncated.docx"), "wb").write(data[: len(data) // 2])
damaged = bytearray(data)
offset = src.getinfo("word/document.xml").header_offset
damaged[offset:offset + 4] = b"XXXX"
open(os.path.join(out, "damaged.docx"), "wb").write(bytes(damaged))
open(os.path.join(out, "gbk.txt"), "wb").write("品牌资料".encode("gbk"))
)PY");
    // The distribution's interpreter, where python3-docx is installed.
    run(fmt::format("/usr/bin/python3 '{0}/make.py' '{0}'", d.string()));
    // Running inside "plain" gives the entries their proper relative names. Zip encryption hides
    // the contents but not the names, so the body is listed but can't be read without the
    // password.
    run(fmt::format("cd '{0}/plain' && zip -q -P secret '{0}/encrypted.docx' '[Content_Types].xml' word/document.xml",
                    d.string()));
  }
  TempDir dir_;
};

TEST(DocumentText, WordFilesFromRealWriters) {
  const Documents& docs = Documents::get();
  // The empty paragraph between the two lines of the HTML leaves no blank line, and &amp; and &lt;
  // come back as plain characters.
  EXPECT_EQ(read_back(docs.at("OFFICE.DOCX")), "text:品牌成立于 2015 年\n产品 A&B 款 <旗舰>");
  EXPECT_EQ(read_back(docs.at("pandoc.docx")), "text:品牌手册\n第一段 加粗 文字\n第二段 A & B <c>");
  // Runs joined as they are (the blank of " B" is kept), one break for two paragraph ends, the tab
  // element gives nothing, entities decoded once, numeric references as written.
  EXPECT_EQ(read_back(docs.at("runs.docx")), "text:A B\nC\n&lt; 与 <b> & \"引号\" '单引号' &#x4E2D;");
}

TEST(DocumentText, ArchiveVariants) {
  const Documents& docs = Documents::get();
  // LZMA is an optional part of libzip. The second argument 0 asks about unpacking, and the answer
  // picks which result the first row below expects.
  const bool lzma = zip_compression_method_supported(ZIP_CM_LZMA, 0) != 0;
  struct Case {
    std::string file;
    std::string expected;
  };
  // Two failures are told apart here. An archive that opens but yields no readable
  // word/document.xml reports a missing body, whatever the cause; a file that can't be opened as a
  // zip at all is reported as not a valid docx.
  const Case cases[] = {
      {"lzma.docx", lzma ? "text:A B\nC\n&lt; 与 <b> & \"引号\" '单引号' &#x4E2D;"
                         : "error:文档解析失败：缺少正文（word/document.xml）"},
      {"encrypted.docx", "error:文档解析失败：缺少正文（word/document.xml）"},
      {"damaged.docx", "error:文档解析失败：缺少正文（word/document.xml）"},
      {"sheet.docx", "error:文档解析失败：缺少正文（word/document.xml）"},
      {"upper.docx", "error:文档解析失败：缺少正文（word/document.xml）"},  // the entry name is exact
      {"truncated.docx", "error:文档解析失败：不是有效的 docx 文件"},
      {"bomb.docx", "error:文档解析失败：正文解压后超过 64MB 上限"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(docs.at(c.file)), c.expected) << c.file;

  // The extension alone selects the Word reader, so plain text under a .docx name is refused and
  // not read as text.
  write_file(docs.at("text.docx"), "就是一段文字");
  EXPECT_EQ(read_back(docs.at("text.docx")), "error:文档解析失败：不是有效的 docx 文件");
}

TEST(DocumentText, PathsSizesAndEncodings) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "a.TXT", "纯文本\n第二行  ");
  write_file(d / "b.Md", "# 标题\n");
  write_file(d / "c.doc", "x");
  write_file(d / "noext", "x");
  // The limit is inclusive: a file of exactly kMaxDocumentBytes is read, one byte more is refused.
  write_file(d / "exact.txt", std::string(k::kMaxDocumentBytes, 'a'));
  write_file(d / "over.txt", std::string(k::kMaxDocumentBytes + 1, 'a'));
  write_file(d / "big.pdf", std::string(12'000'000, '%'));
  fs::copy_file(Documents::get().at("gbk.txt"), d / "gbk.txt");
  fs::copy_file(Documents::get().at("runs.docx"), d / "RUNS.DOCX");
  // Nobody writes to these pipes, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((d / "pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((d / "pipe.docx").c_str(), 0600), 0);
  // Links to a file the user did not choose: another folder's text, the process's own environment.
  write_file(d / "elsewhere.txt", "别处的文本");
  // The target is a readable file in the same folder, and the table also reads it directly, so the
  // refusal can only come from the link.
  fs::create_symlink(d / "elsewhere.txt", d / "link.txt");
  fs::create_symlink("/proc/self/environ", d / "environ.txt");
  fs::create_symlink(d / "RUNS.DOCX", d / "link.docx");
  // A linked folder counts as a link too, wherever it stands in the path.
  fs::create_directories(d / "real" / "inner");
  write_file(d / "real" / "inner" / "doc.txt", "文件夹里的文本");
  fs::copy_file(d / "RUNS.DOCX", d / "real" / "inner" / "doc.docx");
  fs::create_directory_symlink(d / "real", d / "via");
  // There is no environ.txt under /proc/self, so the row "self/environ.txt" also shows that the
  // linked folder is noticed before the missing file.
  fs::create_directory_symlink("/proc/self", d / "self");
  // A folder with an accepted extension gets past the type check and fails only when it is read.
  fs::create_directory(d / "dir.txt");

  struct Case {
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"a.TXT", "text:纯文本\n第二行  "},  // unchanged: the caller normalises
      {"b.Md", "text:# 标题\n"},
      {"RUNS.DOCX", "text:A B\nC\n&lt; 与 <b> & \"引号\" '单引号' &#x4E2D;"},
      {"c.doc", "error:暂只支持 .txt / .md / .docx 文档（PDF 后续支持）"},
      {"noext", "error:暂只支持 .txt / .md / .docx 文档（PDF 后续支持）"},
      {"big.pdf", "error:文档超过 10MB 上限，请拆分后再上传"},  // size before type
      {"over.txt", "error:文档超过 10MB 上限，请拆分后再上传"},
      {"gbk.txt", "error:读取文档失败：文件不是有效的 UTF-8 文本"},
      {"missing.txt", "error:读取文档失败：No such file or directory"},
      // Neither blocks: the opened handle is checked before anything is read.
      {"pipe.txt", "error:读取文档失败：不是普通文件"},
      {"pipe.docx", "error:打开文档失败：不是普通文件"},
      {"link.txt", "error:文档或它所在的文件夹是符号链接，请直接选择文件的实际位置"},
      {"environ.txt", "error:文档或它所在的文件夹是符号链接，请直接选择文件的实际位置"},
      {"link.docx", "error:文档或它所在的文件夹是符号链接，请直接选择文件的实际位置"},
      {"elsewhere.txt", "text:别处的文本"},  // chosen directly
      {"via/inner/doc.txt", "error:文档或它所在的文件夹是符号链接，请直接选择文件的实际位置"},
      {"via/inner/doc.docx", "error:文档或它所在的文件夹是符号链接，请直接选择文件的实际位置"},
      {"self/environ.txt", "error:文档或它所在的文件夹是符号链接，请直接选择文件的实际位置"},
      {"real/inner/doc.txt", "text:文件夹里的文本"},
      {"real/inner/../inner/./doc.txt", "text:文件夹里的文本"},
      {"real/inner/missing.txt", "error:读取文档失败：No such file or directory"},
      {"dir.txt", "error:读取文档失败：Is a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(d / c.file), c.expected) << c.file;
  // Checked outside the table, by size only, so a failure doesn't print the whole document.
  auto exact = k::read_document_text(d / "exact.txt");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), k::kMaxDocumentBytes);
}

TEST(DocumentText, TextScanRules) {
  struct Case {
    std::string xml;
    std::string text;
  };
  // A break is written only between two texts: in the third row one text, two empty paragraphs and
  // another text give "a\nb", and the last empty paragraph adds nothing. Blanks inside a text
  // element are kept. Entities are decoded in one pass, so &amp;lt; becomes &lt; and stops there,
  // while names outside the five XML ones stay as written. A text element that is never closed is
  // dropped.
  const Case cases[] = {
      {"", ""},
      {"<w:p><w:r><w:t>甲</w:t></w:r><w:r><w:t xml:space=\"preserve\"> 乙 </w:t></w:r></w:p>", "甲 乙 "},
      {"<w:p><w:t>a</w:t></w:p><w:p/><w:p></w:p><w:p><w:t>b</w:t></w:p><w:p></w:p>", "a\nb"},
      // Longer element names and self-closing text elements are no text.
      {"<w:tbl><w:tr><w:tc><w:p><w:tab/><w:t/><w:t xml:space=\"preserve\"/><w:t>c</w:t></w:p></w:tc></w:tr></w:tbl>", "c"},
      {"<w:p><w:t>&amp;lt; &lt;x&gt; &quot;&apos; &#20013; &nbsp;</w:t></w:p>", "&lt; <x> \"' &#20013; &nbsp;"},
      {"<w:p><w:t>a</w:t><w:t>unclosed", "a"},
      {"<w:p><w:t\n>a</w:t></w:p>\n<w:p><w:t\tx=\"1\">b</w:t></w:p>", "a\nb"},
      {"<w:t>only</w:t></w:p>", "only"},  // no break after the last text
  };
  for (const auto& c : cases) EXPECT_EQ(k::extract_docx_text(c.xml), c.text) << c.xml;
}

}  // namespace
