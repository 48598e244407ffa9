// The lint commands through a real bridge: exact report texts, a saved pack with a bad pattern, and
// article files of every kind, with Word files made on the spot by LibreOffice and python-docx.

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "content_factory/article_file.h"
#include "content_factory/rule_pack.h"
#include "database/settings.h"
#include "projects/project_bridge.h"
#include "support/spreadsheet_fixtures.h"

namespace {

using namespace veltora;
using nlohmann::json;
namespace cf = veltora::content_factory;
using veltora::testing::TempDir;
using veltora::testing::write_file;

// std::system hands back the shell's status, and a non-zero one throws. Thrown from the WordFiles
// constructor, it leaves the static in get() unmade, so the next call starts again from nothing.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Word files shared by the file cases, made once: LibreOffice is slow to start.
class WordFiles {
 public:
  // The static is made on the first call, so a run that asks for no Word file starts no
  // LibreOffice. The files then serve until the program ends; treat them as read-only.
  static const WordFiles& get() {
    static const WordFiles files;
    return files;
  }
  std::filesystem::path office_docx;  // LibreOffice, from HTML, named in upper case
  std::filesystem::path office_doc;   // LibreOffice, the old binary format
  std::filesystem::path python_docx;  // python-docx: runs, an ampersand, angle brackets

 private:
  // The order of the steps matters: the HTML becomes article.docx, the .doc is converted from that
  // article.docx, and not until then is the .docx renamed. Renaming earlier would leave the second
  // conversion without its input.
  WordFiles() {
    const auto& d = dir_.path();
    write_file(d / "article.html",
               R"(<html><head><meta charset="utf-8"></head><body><p>开头一段：甲乙</p><p>后面一段 A&amp;B</p></body></html>)");
    // soffice names its output after the input's stem, which is why article.html gives
    // article.docx in the same directory. The profile of its own keeps the run apart from a
    // LibreOffice the user may have open. The filter stands in quotes because its name holds
    // spaces.
    const auto convert = [&](std::string_view filter, const std::filesystem::path& from) {
      run(fmt::format("soffice --headless -env:UserInstallation=file://{}/profile --convert-to '{}' --outdir '{}' '{}' "
                      ">/dev/null 2>&1",
                      d.string(), filter, d.string(), from.string()));
    };
    convert("docx:MS Word 2007 XML", d / "article.html");
    convert("doc:MS Word 97", d / "article.docx");
    office_docx = d / "ARTICLE.DOCX";
    // The upper-case extension is itself a test: ArticleFileKinds expects the text of this file,
    // so .DOCX must be taken as a docx too.
    std::filesystem::rename(d / "article.docx", office_docx);
    office_doc = d / "article.doc";

    python_docx = d / "runs.docx";
    // Two runs in one paragraph must come back as one line, 甲乙丙：丁, with nothing between them. The
    // second paragraph holds the characters that XML has to escape.
    write_file(d / "make.py", R"(import sys, docx
d = docx.Document()
p = d.add_paragraph()
p.add_run("甲乙")
p.add_run("丙：丁")
d.add_paragraph("A&B <最好的>")
d.save(sys.argv[1])
)");
    // The distribution's interpreter, where python3-docx is installed.
    run(fmt::format("/usr/bin/python3 '{}' '{}'", (d / "make.py").string(), python_docx.string()));
  }
  TempDir dir_;
};

class LintCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  LintCommands() : ProjectBridgeTest({content_factory_commands()}) {}

  // The report text a lint command answers with.
  std::string report(const std::string& command, const json& args) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. An answer of
    // another type gives "", on which a caller's json::parse throws.
    const json got = ok(command, args);
    EXPECT_TRUE(got.is_string()) << got.dump();
    return got.is_string() ? got.get<std::string>() : "";
  }
  static json pack_value(const cf::RulePack& pack) { return json::parse(cf::write_rule_pack_json(pack)); }

  TempDir files;
};

TEST_F(LintCommands, TextReportsAreExact) {
  const std::string zero_stats =
      R"("stats":{"body_chars":0,"headings":0,"tables":0,"bold_total":0,"bold_lead_paras":0,"prose_colons":0,"dashes":0,"avg_sentence_len":0})";
  EXPECT_EQ(report("cf_lint_text", {{"body", ""}}), R"({"findings":[],)" + zero_stats + R"(,"score":100,"grade":"通过"})");

  EXPECT_EQ(report("cf_lint_text", {{"body", "# 品牌\"观察\"\n\n这是最好的选择。我们一起看看今天的安排。"}}),
            R"j({"findings":[)j"
            R"j({"rule_id":"heading-limit","severity":"WARN","message":"小节标题 1 个，超过本文档上限 0（≤1800 字文章默认无标题）",)j"
            R"j("line_no":1,"excerpt":"# 品牌\"观察\"","suggest":"删掉多余小节标题，改为自然段落叙述"},)j"
            R"j({"rule_id":"zui-x","severity":"HARD","message":"「最好的选择」「最X」极限词(最佳/最强/最大…)","line_no":3,)j"
            R"j("excerpt":"这是最好的选择。我们一起看看今天的安排。","suggest":"改为中性表述：「较为」「相当」，或换成可佐证的真实数据"}],)j"
            R"j("stats":{"body_chars":20,"headings":1,"tables":0,"bold_total":0,"bold_lead_paras":0,"prose_colons":0,)j"
            R"j("dashes":0,"avg_sentence_len":9},"score":82,"grade":"高风险"})j");

  EXPECT_NE(error("cf_lint_text", json::object()), "");
  EXPECT_NE(error("cf_lint_text", {{"body", 5}}), "");
}

// Saving refuses such packs now; one stored before that (or by hand) still fails every lint until reset.
TEST_F(LintCommands, ABadSavedPatternFailsEveryLintUntilReset) {
  write_file(files.path() / "a.md", "正文。");
  const json file_args = {{"path", (files.path() / "a.md").string()}};
  // Checks first that the save command refuses the pack, then writes the same pretty text under
  // the settings key directly, which is how a lint can meet a pack that no save would let in.
  auto store = [&](const cf::RulePack& pack) {
    EXPECT_NE(error("cf_save_rulepack", {{"pack", pack_value(pack)}}), "");
    db::set_setting(pool, db::setting_keys::kCfRulepackCustom, *cf::write_rule_pack_pretty(pack));
  };

  cf::RulePack pack = cf::official_rule_pack();
  // The pattern lacks its closing parenthesis, so it fails when compiled, whatever the text: 正文
  // has nothing it could match.
  pack.groups.back().rules.push_back({"bad", "d", "(最", cf::Severity::Soft, true, "s"});
  store(pack);
  EXPECT_EQ(error("cf_lint_text", {{"body", "正文"}}), "规则 bad 正则编译失败: missing closing parenthesis");
  EXPECT_EQ(error("cf_lint_file", file_args), "规则 bad 正则编译失败: missing closing parenthesis");

  // This one compiles and fails only while matching: the b keeps $ from holding after 30000 a, and
  // the engine tries split after split of the run until its limit. The file is not linted here,
  // since a.md has no a to start on.
  pack.groups.back().rules.back() = {"runaway", "d", "(a+)+$", cf::Severity::Soft, true, "s"};
  store(pack);
  EXPECT_EQ(error("cf_lint_text", {{"body", std::string(30000, 'a') + "b"}}), "规则 runaway 匹配出错: match limit exceeded");

  // The runaway rule goes first, so that the business claim is the one bad pattern left in the
  // pack.
  pack.groups.back().rules.pop_back();
  pack.business_claims.push_back({"bad-claim", "d", "[", true, "s"});
  store(pack);
  EXPECT_TRUE(error("cf_lint_file", file_args).starts_with("业务红线 bad-claim 正则编译失败: ")) << error("cf_lint_file", file_args);

  ok("cf_reset_rulepack");
  EXPECT_FALSE(report("cf_lint_text", {{"body", "正文"}}).empty());
  EXPECT_FALSE(report("cf_lint_file", file_args).empty());
}

// A saved pack that cannot be read still gives a lint, on the built-in pack, and the report says so
// (the log says why); no custom pack, or a reset one, is no such case.
TEST_F(LintCommands, AnUnreadableCustomPackLintsOnTheBuiltInOneAndSaysSo) {
  const std::string body = "这是最好的选择。";
  write_file(files.path() / "a.md", body);
  const json file_args = {{"path", (files.path() / "a.md").string()}};
  // The baseline is taken while no custom pack is stored. It must have findings, or a fallback
  // that applied no rules at all would compare as equal.
  const json official = json::parse(report("cf_lint_text", {{"body", body}}));
  ASSERT_FALSE(official.contains("rule_pack_note")) << official;
  ASSERT_FALSE(official["findings"].empty());

  // Runs both commands on the same content, so one baseline fits both. A null note asks for a
  // report without that member, and a null logged asks for a log without the [ContentFactory] tag.
  auto lints = [&](const std::string& what, const char* note, const char* logged) {
    for (const auto& [command, args] : {std::pair{"cf_lint_text", json{{"body", body}}}, std::pair{"cf_lint_file", file_args}}) {
      ::testing::internal::CaptureStderr();
      const json got = json::parse(report(command, args));
      const std::string log = ::testing::internal::GetCapturedStderr();
      // Comparing parsed values ignores the order of members, so the place of the note is checked
      // apart, on the raw text.
      json expected = official;
      if (note != nullptr) expected["rule_pack_note"] = note;
      EXPECT_EQ(got, expected) << what << " " << command;
      if (logged != nullptr) {
        EXPECT_NE(log.find(logged), std::string::npos) << what << " " << command << "\n" << log;
      } else {
        EXPECT_EQ(log.find("[ContentFactory]"), std::string::npos) << what << "\n" << log;
      }
    }
  };
  db::set_setting(pool, db::setting_keys::kCfRulepackCustom, "{\"version\": 1");
  lints("a text that is no pack", "已保存的自定义规则包无法解析，本次按官方内置规则检查（详见日志）",
        "已保存的自定义规则包无法解析，改用官方内置规则");
  // The note stands last, after the members the report always has.
  const std::string text = report("cf_lint_text", {{"body", body}});
  EXPECT_TRUE(text.ends_with(R"(,"grade":"高风险","rule_pack_note":"已保存的自定义规则包无法解析，本次按官方内置规则检查（详见日志）"})"))
      << text;

  // With the table renamed the read itself fails, although the broken text is still in it. The
  // note then says that reading failed, not that parsing did.
  pool.execute("ALTER TABLE app_settings RENAME TO app_settings_gone");
  lints("a store that cannot be read", "自定义规则包读取失败，本次按官方内置规则检查（详见日志）", "no such table: app_settings");
  // The table has to be back before the reset, which writes its empty value there.
  pool.execute("ALTER TABLE app_settings_gone RENAME TO app_settings");

  ok("cf_reset_rulepack");
  lints("a reset pack", nullptr, nullptr);
}

TEST_F(LintCommands, ArticleFileKinds) {
  const WordFiles& word = WordFiles::get();
  const auto& d = files.path();
  // The last extension decides: a.docx.txt is read as plain text, while text.docx below is opened
  // as a zip and fails.
  write_file(d / "a.docx.txt", "\xEF\xBB\xBF甲\r\n乙");
  write_file(d / "text.docx", "只是文本");
  // Names inside the archive are compared with case, so word/Document.xml does not count as the
  // body.
  veltora::testing::write_zip(d / "no-body.docx", {{"word/Document.xml", "<w:p/>"}});
  veltora::testing::write_zip(d / "encoded.docx", {{"word/document.xml", "<w:t>A\xff</w:t>"}});

  struct Case {
    std::filesystem::path path;
    std::string text;   // the text handed to the lint
    std::string error;  // or the failure
  };
  // Each docx paragraph becomes a line of its own after one leading line feed, and XML escapes
  // stay as they are written: A&B reads as A&amp;B. The old .doc is read as text and stopped by
  // the UTF-8 check.
  const Case cases[] = {
      {word.office_docx, "\n开头一段：甲乙\n后面一段 A&amp;B\n", ""},
      {word.python_docx, "\n甲乙丙：丁\nA&amp;B &lt;最好的&gt;\n", ""},
      {d / "a.docx.txt", "\xEF\xBB\xBF甲\r\n乙", ""},  // as read: mark and carriage returns kept
      {word.office_doc, "", "读取文件失败：文件不是有效的 UTF-8 文本"},
      {d / "text.docx", "", "读取 docx 失败：Not a zip archive"},
      {d / "no-body.docx", "", "不是有效的 docx 文件（缺少 word/document.xml）"},
      {d / "encoded.docx", "", "文件不是有效的 UTF-8 文本"},
      {d / "missing.md", "", "读取文件失败：No such file or directory"},
      {d / "missing.docx", "", "打开文件失败：No such file or directory"},
      // The kernel's views look like empty regular files; the environment must never reach a report.
      {"/proc/self/environ", "", "读取文件失败：not a regular file"},
      {"/proc/self/maps", "", "读取文件失败：not a regular file"},
  };
  for (const auto& c : cases) {
    auto text = cf::read_article_file(c.path);
    if (c.error.empty()) {
      EXPECT_EQ(text ? *text : text.error(), c.text) << c.path;
    } else {
      // The "read: " prefix keeps a file that was read by mistake from passing as the expected
      // failure, and shows its text in the output.
      EXPECT_EQ(text ? "read: " + *text : text.error(), c.error) << c.path;
      EXPECT_EQ(error("cf_lint_file", {{"path", c.path.string()}}), c.error) << c.path;
    }
  }

  const json lib = json::parse(report("cf_lint_file", {{"path", word.office_docx.string()}}));
  ASSERT_EQ(lib["findings"].size(), 1u) << lib.dump();
  EXPECT_EQ(lib["findings"][0]["rule_id"], "prose-colon");
  EXPECT_EQ(lib["findings"][0]["line_no"], 2);

  const json py = json::parse(report("cf_lint_file", {{"path", word.python_docx.string()}}));
  // 甲乙丙：丁 is 5 characters. A&amp;B &lt;最好的&gt; is 19 with its space and 18 without, so spaces do
  // not count, while an escape counts with all its characters.
  EXPECT_EQ(py["stats"]["body_chars"], 5 + 18);
  ASSERT_EQ(py["findings"].size(), 2u) << py.dump();
  EXPECT_EQ(py["findings"][1]["excerpt"], "A&amp;B &lt;最好的&gt;");
}

TEST_F(LintCommands, FileCaps) {
  const auto& d = files.path();
  // The cap is inclusive: exactly kMaxArticleFileBytes is read whole, and one byte more is
  // refused.
  const std::string limit(cf::kMaxArticleFileBytes, 'a');
  write_file(d / "at.txt", limit);
  write_file(d / "over.txt", limit + "a");
  auto at = cf::read_article_file(d / "at.txt");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), cf::kMaxArticleFileBytes);
  EXPECT_EQ(error("cf_lint_file", {{"path", (d / "over.txt").string()}}), "文件超过 20MB 上限，请拆分后再检测");

  // For a docx the size of word/document.xml has a cap of its own, and one byte past it gives a
  // different message from the 20MB one.
  veltora::testing::write_zip(d / "big.docx", {{"word/document.xml", std::string(cf::kMaxDocxBodyBytes + 1, ' ')}});
  EXPECT_EQ(error("cf_lint_file", {{"path", (d / "big.docx").string()}}), "docx 正文超过 64MB 上限");
}

}  // namespace
