// The two report pages on three fixed inputs (empty, rich, hostile names): checked by the Nu Html
// Checker, read back by Python's HTML parser, screenshotted by headless Chromium on a font set
// without Chinese fonts, and the full report saved as PDF the way the preview saves it (artefacts in
// build/…/report-pages/).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reports/documents.h"
#include "reports/preview_pdf.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PageInputs;

using testing::brief;
using testing::full;

// One folder per test: ctest runs the tests of this program side by side.
fs::path pages_dir() {
  const fs::path dir = fs::path(VELTORA_BINARY_DIR) / "report-pages" /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  return dir;
}

std::string run(const std::string& command) { return veltora::testing::run_command(command).out; }

json read_back(const fs::path& page) {
  const std::string script = (fs::path(VELTORA_SOURCE_DIR) / "tests/reports/pages/read_page.py").string();
  return json::parse(run("python3 '" + script + "' '" + page.string() + "'"));
}

using Texts = std::vector<std::string>;

const Texts kFullTables[] = {
    {"平台", "可见性得分", "提及率", "首提率", "Top3 占位", "平均名次", "情绪分"},
    {"平台", "提及率 Δ"},
    {"平台", "日期", "提及率", "平均名次", "情绪分", "样本"},
    {"平台", "正面", "中性", "负面", "正面率"},
    {"类型", "本轮提及率", "上轮提及率", "环比", "样本"},
    {"类别 / 站点", "域名", "被引次数", "引用份额"},
    {"检查组", "得分", "权重"},
    {"平台", "校准状态", "口径说明"},
    {"平台", "问题数", "结论一致", "一致率"},
};

struct Page {
  std::string file;
  std::string html;
};

std::vector<Page> render_all() {
  std::vector<Page> pages;
  for (const PageInputs& in : {testing::empty_inputs(), testing::rich_inputs(), testing::hostile_inputs()}) {
    pages.push_back({"full-" + in.name + ".html", full(in)});
    pages.push_back({"brief-" + in.name + ".html", brief(in)});
  }
  for (const Page& p : pages) veltora::testing::write_file(pages_dir() / p.file, p.html);
  return pages;
}

TEST(ReportPages, TheHtmlCheckerFindsNoError) {
  const auto pages = render_all();
  const fs::path jar = fs::path(VELTORA_SOURCE_DIR) / "tests/reports/pages/node_modules/vnu-jar/build/dist/vnu.jar";
  ASSERT_TRUE(fs::exists(jar)) << "run scripts/install-deps.sh (npm vnu-jar)";
  // One short run: the quick compiler alone and a serial collector finish it about a third sooner.
  std::string command = "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar '" + jar.string() +
                        "' --errors-only --format json --stdout";
  for (const Page& p : pages) command += " '" + (pages_dir() / p.file).string() + "'";
  const json report = json::parse(run(command + " 2>/dev/null"));
  for (const json& m : report.at("messages")) {
    ADD_FAILURE() << m.value("url", "") << ": " << m.value("message", "") << " " << m.value("extract", "");
  }
}

TEST(ReportPages, FullReportReadsBackInOrder) {
  render_all();
  const Texts headings = {"一、品牌可见性总览", "二、平台对比", "三、按日趋势", "四、情绪与口碑",
                          "五、问题类型表现（品牌词 / 品类词 / 竞品语境）", "六、AI 引用信源（API 口径）",
                          "七、官网 GEO 体检摘要", "附录：口径与稳定性"};

  const json empty = read_back(pages_dir() / "full-empty.html");
  EXPECT_EQ(empty["title"], "GEO 诊断报告 - Acme 项目");
  EXPECT_EQ(empty["h1"], Texts{"Veltora GEO 诊断报告"});
  Texts no_audit = headings;
  no_audit.erase(no_audit.begin() + 6);
  EXPECT_EQ(empty["h2"].get<Texts>(), no_audit);
  EXPECT_EQ(empty["tables"].get<std::vector<Texts>>(),
            (std::vector<Texts>{kFullTables[0], kFullTables[2], kFullTables[3], kFullTables[4], kFullTables[5],
                                kFullTables[7], kFullTables[8]}));
  EXPECT_EQ(empty["emptyRows"].get<Texts>(),
            (Texts{"暂无探测数据，请先运行一轮探测", "暂无趋势数据", "暂无情绪数据",
                   "暂无分类型数据（可在「项目」页为问题标注类型后探测）", "暂无引用数据"}));
  EXPECT_EQ(empty["boxes"].get<Texts>(),
            (Texts{"暂无平台数据", "暂无趋势数据——先运行一轮探测", "暂无情绪数据",
                   "维度情绪数据不足（探测回答未含维度标注）", "暂无分类型数据", "暂无引用数据——先运行一轮探测",
                   "暂无常被引用的域名"}));
  const std::string text = empty["text"];
  EXPECT_NE(text.find("项目：Acme 项目｜品牌：Acme｜生成时间：2025-03-30 08:10（Veltora v0.1.52）"), std::string::npos);
  EXPECT_NE(text.find("口径说明：本报告数据来自各平台官方 API（带联网插件）探测。"), std::string::npos);
  EXPECT_NE(text.find("首轮监测 · 本轮 0 条采样"), std::string::npos);
  EXPECT_NE(text.find("Veltora · 数据全部来自本机，探测费用由用户自有 API key 承担。本报告中的指标基于各 AI 平台"),
            std::string::npos);

  const json rich = read_back(pages_dir() / "full-rich.html");
  EXPECT_EQ(rich["h2"].get<Texts>(), headings);
  EXPECT_EQ(rich["tables"].get<std::vector<Texts>>(), std::vector<Texts>(std::begin(kFullTables), std::end(kFullTables)));
  EXPECT_TRUE(rich["emptyRows"].empty());
  EXPECT_TRUE(rich["boxes"].empty());
  EXPECT_EQ(rich["chartTitles"].get<Texts>(),
            (Texts{"各平台可见性得分", "各平台得分与最新一轮", "各平台提及率环比（vs 上轮）",
                   "各平台提及率走势（虚线为整体加权）", "按日明细", "各平台回答情绪分布",
                   "口碑维度（价格/质量/服务/口碑 正面占比）", "情绪明细（最新一轮）", "分类型提及率：本轮 vs 上轮",
                   "分类型明细", "官网被引对比", "被引域名 Top 8（品牌蓝=本品牌官网 · 琥珀=竞品官网 · 青=第三方）",
                   "信源明细", "各检查组得分", "体检概况", "平台口径卡（API 口径与手机 APP 一致性）",
                   "最新一轮采样稳定性（同问题多次采样中结论一致的比例）"}));
}

TEST(ReportPages, BriefReportReadsBackInOrder) {
  render_all();
  const json empty = read_back(pages_dir() / "brief-empty.html");
  EXPECT_EQ(empty["title"], "GEO 可见性简报 - Acme 项目");
  EXPECT_EQ(empty["h1"], Texts{"Veltora GEO 可见性简报"});
  EXPECT_EQ(empty["h2"].get<Texts>(), (Texts{"各平台表现", "整体提及率走势", "回答情绪", "核心结论"}));
  EXPECT_EQ(empty["tables"].get<std::vector<Texts>>(),
            (std::vector<Texts>{{"平台", "得分", "提及率", "首提率", "Top3", "平均名次", "正面率"}}));
  EXPECT_EQ(empty["emptyRows"].get<Texts>(), Texts{"暂无探测数据，请先运行一轮探测"});
  EXPECT_EQ(empty["boxes"].get<Texts>(), (Texts{"暂无平台数据", "暂无趋势数据——先运行一轮探测", "暂无情绪数据"}));
  const std::string text = empty["text"];
  EXPECT_NE(text.find("品牌可见性总分（满分 100）· 本轮 0 条采样首轮监测"), std::string::npos) << text;
  EXPECT_NE(text.find("暂无监测数据，运行一轮探测后自动生成结论"), std::string::npos);
  EXPECT_NE(text.find("Veltora · 数据全部来自本机，探测费用由用户自有 API key 承担。数据来自各平台官方 API 自动探测"),
            std::string::npos);

  const json rich = read_back(pages_dir() / "brief-rich.html");
  EXPECT_EQ(rich["h2"].get<Texts>(),
            (Texts{"各平台表现", "整体提及率走势", "回答情绪", "核心结论", "AI 引用信源速览", "官网 GEO 体检"}));
  EXPECT_EQ(rich["tables"].get<std::vector<Texts>>(),
            (std::vector<Texts>{{"平台", "得分", "提及率", "首提率", "Top3", "平均名次", "正面率"}, {"对象", "域名", "被引次数"}}));
  EXPECT_TRUE(rich["boxes"].empty());
  EXPECT_NE(rich["text"].get<std::string>().find("检查 23 项：通过 15 / 待优化 5 / 未通过 3 · 2025-03-30 08:00"),
            std::string::npos);
}

TEST(ReportPages, HostileNamesAreTextNeverMarkup) {
  render_all();
  const std::set<std::string> allowed = {"html", "head", "meta", "title", "style", "body", "h1", "h2", "p", "div",
                                         "span", "b", "br", "table", "tr", "th", "td", "ul", "li", "svg", "text",
                                         "rect", "circle", "line", "polygon", "polyline"};
  for (const char* file : {"full-hostile.html", "brief-hostile.html"}) {
    const json page = read_back(pages_dir() / file);
    for (const std::string& tag : page["tags"].get<std::vector<std::string>>()) {
      EXPECT_TRUE(allowed.count(tag)) << file << ": <" << tag << "> came from data";
    }
    const std::string text = page["text"];
    const bool is_full = std::string(file).rfind("full", 0) == 0;
    EXPECT_EQ(page["title"], std::string(is_full ? "GEO 诊断报告 - " : "GEO 可见性简报 - ") + testing::kHostileProject);
    EXPECT_EQ(page["h1"].get<Texts>(),
              Texts{testing::kHostileLabel + (is_full ? " GEO 诊断报告" : " GEO 可见性简报")});
    for (const std::string& name : {testing::kHostileProject, testing::kHostileBrand, testing::kHostileLabel,
                                    std::string("竞品「") + testing::kHostileCompetitor + "」官网",
                                    std::string("<img src=x onerror=alert(1)>"), std::string("<b>粗体</b>")}) {
      EXPECT_NE(text.find(name), std::string::npos) << file << ": " << name;
    }
    EXPECT_EQ(text.find("&amp;amp;"), std::string::npos) << file;  // escaped twice somewhere
    EXPECT_EQ(text.find("&amp;lt;"), std::string::npos) << file;
  }
}

// Chromium on this machine, which has no Chinese font: the Chinese text can only come from the
// embedded font, so the page with its font block differs from the page without it (boxes).
TEST(ReportPages, ScreenshotsShowChineseOnlyWithTheEmbeddedFont) {
  if (!run("fc-list :lang=zh family").empty()) GTEST_SKIP() << "this machine has a Chinese font of its own";
  const auto pages = render_all();
  veltora::testing::TempDir tmp;
  for (const Page& p : pages) {
    if (p.file != "full-rich.html" && p.file != "brief-rich.html") continue;
    const size_t start = p.html.find("/*font-face-start*/");
    const size_t end = p.html.find("/*font-face-end*/");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string stripped = p.html.substr(0, start) + p.html.substr(end + std::string("/*font-face-end*/").size());
    const fs::path plain = pages_dir() / ("nofont-" + p.file);
    veltora::testing::write_file(plain, stripped);
    std::vector<std::string> shots;
    for (const fs::path& page : {pages_dir() / p.file, plain}) {
      const fs::path png = page.string() + ".png";
      fs::remove(png);
      const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                                  "--user-data-dir='" + (tmp.path() / "profile").string() +
                                  "' --virtual-time-budget=15000 --window-size=1000,1400 --screenshot='" + png.string() + "' 'file://" +
                                  page.string() + "' >/dev/null 2>&1";
      std::system(command.c_str());
      ASSERT_TRUE(fs::exists(png)) << command;
      shots.push_back(veltora::testing::read_file(png));
    }
    EXPECT_TRUE(shots[0] != shots[1]) << p.file << ": the same picture with and without the font";
  }
}


// The full report as the preview's "另存为 PDF" writes it, through the real Chromium.
fs::path full_report_pdf(const fs::path& dir) {
  const fs::path html = dir / "full-rich.html";
  veltora::testing::write_file(html, full(testing::rich_inputs()));
  const auto browser = find_pdf_browser();
  if (!browser) return {};
  PdfJob job;
  job.browser = *browser;
  job.report = html;
  job.target = dir / "full-rich.pdf";
  job.wait_rounds = 240;
  const PdfResult result = print_pdf(job);
  EXPECT_TRUE(result.saved) << result.error;
  return result.saved.value_or(fs::path());
}

// The share of the page below its last inked row, read from a grey-scale rendering of it.
double blank_below(const fs::path& pdf, int page, const fs::path& dir) {
  const fs::path out = dir / ("page-" + std::to_string(page));
  run("pdftoppm -gray -r 24 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile '" +
      pdf.string() + "' '" + out.string() + "'");
  std::istringstream in(veltora::testing::read_file(out.string() + ".pgm"));
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  EXPECT_EQ(magic, "P5");
  std::string pixels(static_cast<size_t>(width) * height, '\0');
  in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  int last_inked = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (static_cast<unsigned char>(pixels[static_cast<size_t>(y) * width + x]) < 235) last_inked = y;
    }
  }
  return height > 0 ? 1.0 - static_cast<double>(last_inked + 1) / height : 1.0;
}

// A section runs on over a page break and only a row, a card, a chart or a note moves on whole, so no
// page but the last is left mostly blank (a whole section pushed to the next page left over half of
// the first page empty).
TEST(ReportPdf, NoPageButTheLastIsLeftMostlyBlank) {
  const fs::path dir = pages_dir();
  const fs::path pdf = full_report_pdf(dir);
  if (pdf.empty()) GTEST_SKIP() << "no browser to print with";
  const std::string info = run("pdfinfo '" + pdf.string() + "'");
  const size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  const int pages = std::stoi(info.substr(at + 6));
  ASSERT_GT(pages, 2);
  for (int page = 1; page < pages; ++page) {
    const double blank = blank_below(pdf, page, dir);
    EXPECT_LT(blank, 0.4) << "page " << page << " of " << pages << " is " << static_cast<int>(blank * 100) << " % blank";
  }
}

// The symbols of the report (the Δ of a header) come from the fonts it embeds, not from whatever the
// machine has: Chromium writes the embedded fonts' glyphs as nameless Type 3 fonts or under their own
// family names, a system font under its name.
TEST(ReportPdf, EveryFontOfThePdfIsOneTheReportEmbeds) {
  const fs::path dir = pages_dir();
  const fs::path pdf = full_report_pdf(dir);
  if (pdf.empty()) GTEST_SKIP() << "no browser to print with";
  EXPECT_NE(run("pdftotext -enc UTF-8 '" + pdf.string() + "' -").find("提及率 Δ"), std::string::npos);
  std::istringstream rows(run("pdffonts '" + pdf.string() + "'"));
  std::string row;
  std::getline(rows, row);
  std::getline(rows, row);
  int fonts = 0;
  while (std::getline(rows, row)) {
    if (row.empty()) continue;
    ++fonts;
    EXPECT_TRUE(row.find("Type 3") != std::string::npos || row.find("VLTR-") != std::string::npos) << row;
  }
  EXPECT_GT(fonts, 0);
}

}  // namespace
}  // namespace veltora::reports
