// The charts against markup worked out by hand from their drawing rules, and every chart checked as
// XML and rendered to PNG (build/…/report-charts/) for a look.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reports/charts.h"
#include "reports/detail_charts.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

// Names are in single quotes because the list goes into a double-quoted style attribute. Expected
// markup is compared byte for byte, order included.
const std::string kStack = "'VLTR-Report','VLTR-Symbols','Source Han Sans SC','Noto Sans SC','PingFang SC','Microsoft YaHei',sans-serif";

// Opening tag of the charts that stretch to their container. The gauge keeps a fixed pixel size,
// so its test spells out its own opening tag.
std::string root(int w, int h) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
         "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
         "\" style=\"width:100%;height:auto;font-family:" + kStack + "\" role=\"img\">";
}

// Coordinates are strings, so a test states the exact digits and no formatting here can hide a
// difference. Content goes in as it is, so callers pass text already escaped.
std::string text(const std::string& x, const std::string& y, int size, const std::string& fill, const std::string& anchor,
                 const std::string& weight, const std::string& content) {
  return "<text x=\"" + x + "\" y=\"" + y + "\" font-size=\"" + std::to_string(size) + "\" fill=\"" + fill +
         "\" text-anchor=\"" + anchor + "\" font-weight=\"" + weight + "\">" + content + "</text>";
}

std::string rect(const std::string& x, const std::string& y, const std::string& w, const std::string& h,
                 const std::string& rx, const std::string& fill) {
  return "<rect x=\"" + x + "\" y=\"" + y + "\" width=\"" + w + "\" height=\"" + h + "\" rx=\"" + rx + "\" fill=\"" +
         fill + "\"/>";
}

std::string box(const std::string& message) {
  return "<div style=\"background:#f8fafc;border:1px dashed #e2e8f0;border-radius:8px;padding:26px 0;text-align:center;"
         "color:#94a3b8;font-size:13px\">" +
         message + "</div>";
}

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The limit counts characters, not UTF-8 bytes, and the ellipsis takes one of them: 15 characters
// at limit 14 become 13 plus the ellipsis, while exactly 14 stay whole.
TEST(ChartLabel, CutsToTheLimitWithAnEllipsis) {
  EXPECT_EQ(chart_label("一二三四五六七八九十一二三四五", 14), "一二三四五六七八九十一二三…");
  EXPECT_EQ(chart_label("一二三四五六七八九十一二三四", 14), "一二三四五六七八九十一二三四");
  EXPECT_EQ(chart_label("abcdefghi", 8), "abcdefg…");
  EXPECT_EQ(chart_label("", 8), "");
}

// Bars start at x 160 with a full length of 614. With max 100 the value 50 draws 307, 200 is held
// at 614 and 0 still gets a 2-unit stub. The value label stands 8 past the bar: 160 + 307 + 8 =
// 475. A row without a colour gets #1d67f0.
TEST(BarChart, ThreeRowsScaleLabelAndFallbackColour) {
  const std::string svg = (svg_bar_chart({{"A<b>", std::nullopt, 50}, {"B", "#f59e0b", 200}, {"C", std::nullopt, 0}}, 100, ""));
  EXPECT_EQ(svg, root(840, 132) +
                     text("0", "42", 12, "#1e293b", "start", "400", "A&lt;b&gt;") +
                     rect("160", "26", "307", "22", "4", "#1d67f0") +
                     text("475", "42", 12, "#475569", "start", "600", "50") +
                     text("0", "78", 12, "#1e293b", "start", "400", "B") +
                     rect("160", "62", "614", "22", "4", "#f59e0b") +
                     text("782", "78", 12, "#475569", "start", "600", "200") +
                     text("0", "114", 12, "#1e293b", "start", "400", "C") +
                     rect("160", "98", "2", "22", "4", "#1d67f0") +
                     text("170", "114", 12, "#475569", "start", "600", "0") + "</svg>");
}

// With the % unit the value is a fraction and its label is multiplied by 100. Only the bar is held
// within 2 to 614; the label keeps the real number, so -3 still reads -3. Values that are not
// finite read 0.
TEST(BarChart, UnitsScaleAndEmptyState) {
  struct Case {
    double value, max;
    std::string unit, width, label;
  };
  const Case cases[] = {
      {0.374, 1, "%", "229.636", "37%"},   // 0.374 × 614
      {0.5, 0, "%", "307", "50%"},         // max 0 scales against 1
      {12, 0, "次", "614", "12次"},        // beyond the scale: the full length
      {-3, 10, "次", "2", "-3次"},         // below 0: the 2-unit stub
      {2.5, 10, "次", "153.5", "2次"},     // label ties go to even
      {std::numeric_limits<double>::quiet_NaN(), 10, "次", "2", "0次"},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), "%", "2", "0%"},
  };
  for (const Case& c : cases) {
    const std::string svg = (svg_bar_chart({{"x", std::nullopt, c.value}}, c.max, c.unit));
    // The height of 22 ties the match to the bar, since the svg element has a width too. Weight
    // 600 picks the value label, as the row label uses 400.
    EXPECT_NE(svg.find("width=\"" + c.width + "\" height=\"22\""), std::string::npos) << c.value << "\n" << svg;
    EXPECT_NE(svg.find("font-weight=\"600\">" + c.label + "</text>"), std::string::npos) << c.value << "\n" << svg;
  }
  EXPECT_EQ(svg_bar_chart({}, 100, ""), box("暂无数据"));
}

// The plot runs from y 98 at zero to y 16 at the top: 98 - 0.456 / 0.46 × 82 = 16.71, drawn at 17.
// The second of three entries is halfway, 10 + 628 / 2 = 324. One point gives no line. The end
// dates show although those days have no value.
TEST(TrendChart, OnePointOfThreeDays) {
  const std::string svg =
      (svg_trend_chart({std::nullopt, 0.456, std::nullopt}, {"2025-03-01", "2025-03-02", "2025-03-03"}));
  // top = 46, scale 0.45999999999999996: 0.456 sits at y 16.71…
  EXPECT_EQ(svg, root(690, 120) +
                     "<circle cx=\"324\" cy=\"17\" r=\"4\" fill=\"#1d67f0\" stroke=\"#fff\" stroke-width=\"1.5\"/>" +
                     text("334", "21", 12, "#1d67f0", "start", "700", "46%") +
                     text("10", "116", 10, "#64748b", "start", "400", "03-01") +
                     text("638", "116", 10, "#64748b", "end", "400", "03-03") + "</svg>");
}

// A single entry has no step to divide the width by, so it goes to the middle, x 324, and its date
// serves as both the first and the last label.
TEST(TrendChart, OneEntryTheTopOfThePlotAndOneLabelTwice) {
  EXPECT_EQ((svg_trend_chart({0.46}, {"2025-03-14"})),
            root(690, 120) + "<circle cx=\"324\" cy=\"16\" r=\"4\" fill=\"#1d67f0\" stroke=\"#fff\" stroke-width=\"1.5\"/>" +
                text("334", "20", 12, "#1d67f0", "start", "700", "46%") +
                text("10", "116", 10, "#64748b", "start", "400", "03-14") +
                text("638", "116", 10, "#64748b", "end", "400", "03-14") + "</svg>");
}

// The unset middle entry is bridged by a straight line, and the area is that line closed along y
// 98. Only the last point gets a circle and a label. Positions follow the values, so two labels
// for three values just supply the texts at the ends.
TEST(TrendChart, TwoPointsCloseTheAreaAndNoPointIsEmpty) {
  // 0.5 of 0.5: y 16; 0.25: y 57; x 10 and 638; short labels stay whole.
  EXPECT_EQ((svg_trend_chart({0.25, std::nullopt, 0.5}, {"d1", "d3"})),
            root(690, 120) +
                "<polygon points=\"10,57 638,16 638,98 10,98\" fill=\"rgba(29,103,240,.10)\"/>"
                "<polyline points=\"10,57 638,16\" fill=\"none\" stroke=\"#1d67f0\" stroke-width=\"2\"/>"
                "<circle cx=\"638\" cy=\"16\" r=\"4\" fill=\"#1d67f0\" stroke=\"#fff\" stroke-width=\"1.5\"/>" +
                text("648", "20", 12, "#1d67f0", "start", "700", "50%") +
                text("10", "116", 10, "#64748b", "start", "400", "d1") +
                text("638", "116", 10, "#64748b", "end", "400", "d3") + "</svg>");
  EXPECT_EQ(svg_trend_chart({std::nullopt}, {"2025-03-01"}), box("暂无趋势数据——先运行一轮探测"));
  EXPECT_EQ(svg_trend_chart({}, {}), box("暂无趋势数据——先运行一轮探测"));
}

// The bar has 420 - 98 - 58 = 264 units: 1 of 1000 is 0.264 wide and raised to 2, a count of 0
// keeps width 0, and 999 gives 263.736. The next segment starts after the true width, not the
// widened one, so 98.264 rounds to 98 and all three share x 98. A row of zeros shows a dash and no
// total.
TEST(SentimentChart, ThinSegmentsWidenAndEmptyRowsShowADash) {
  const std::string svg = (svg_sentiment_chart({{"DeepSeek", 1, 0, 999}, {"空<>", 0, 0, 0}}, 420));
  EXPECT_EQ(svg, root(420, 88) + rect("98", "7", "10", "10", "2", "#52c41a") +
                     text("112", "16", 11, "#64748b", "start", "400", "正面") +
                     rect("152", "7", "10", "10", "2", "#cbd5e1") +
                     text("166", "16", 11, "#64748b", "start", "400", "中性") +
                     rect("206", "7", "10", "10", "2", "#ff4d4f") +
                     text("220", "16", 11, "#64748b", "start", "400", "负面") +
                     text("0", "40", 12, "#1e293b", "start", "400", "DeepSeek") +
                     rect("98", "26", "2", "18", "3", "#52c41a") + rect("98", "26", "0", "18", "3", "#cbd5e1") +
                     rect("98", "26", "263.736", "18", "3", "#ff4d4f") +
                     text("370", "40", 11, "#475569", "start", "400", "1000 条") +
                     text("0", "70", 12, "#1e293b", "start", "400", "空&lt;&gt;") +
                     text("98", "70", 12, "#94a3b8", "start", "400", "—") + "</svg>");
  EXPECT_EQ(svg_sentiment_chart({}, 420), box("暂无情绪数据"));
}

TEST(SentimentChart, NarrowWidthsAndHugeCountsStayDefined) {
  // Narrower than the margins: the span is negative (int64), never a wrapped unsigned value.
  const std::string narrow = (svg_sentiment_chart({{"x", 1, 1, 0}}, 100));
  // 100 - 98 - 58 leaves -56, so each half would be -28 wide; the lower limit of 2 applies
  // instead.
  EXPECT_NE(narrow.find("width=\"2\" height=\"18\" rx=\"3\" fill=\"#52c41a\""), std::string::npos) << narrow;
  EXPECT_NE(narrow.find(text("50", "40", 11, "#475569", "start", "400", "2 条")), std::string::npos) << narrow;
  const int64_t big = std::numeric_limits<int64_t>::max();
  // The total is beyond even unsigned 64-bit integers, and a double would lose its last digits, so
  // the exact text needs a sum kept in something wider.
  const std::string huge = (svg_sentiment_chart({{"x", big, big, big}}, 420));
  EXPECT_NE(huge.find(">27670116110564327421 条<"), std::string::npos) << huge;
}

// Radius and stroke are 0.4 and 0.1 of the size: 60 and 15 at 150, 48 and 12 at 120. The arc is a
// dash as long as its share of the circumference, turned by -90 degrees to start at the top. Score
// 120 is held at 100, so the dash is the full 2π × 60 = 376.99.
TEST(ScoreGauge, SizesClampingAndTheArcThreshold) {
  const std::string head150 =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 150 150\" width=\"150\" height=\"150\" "
      "style=\"width:150px;height:150px;font-family:" + kStack + "\" role=\"img\">";
  EXPECT_EQ((svg_score_gauge(120, 150, "#e8eef7", "#10b981", "#1e293b", "#94a3b8")),
            head150 +
                "<circle cx=\"75\" cy=\"75\" r=\"60\" fill=\"none\" stroke=\"#e8eef7\" stroke-width=\"15\"/>"
                "<circle cx=\"75\" cy=\"75\" r=\"60\" fill=\"none\" stroke=\"#10b981\" stroke-width=\"15\" "
                "stroke-linecap=\"round\" stroke-dasharray=\"376.99111843077515 376.99111843077515\" "
                "transform=\"rotate(-90 75 75)\"/>" +
                text("75", "77", 34, "#1e293b", "middle", "700", "100") +
                text("75", "99", 11, "#94a3b8", "middle", "400", "总分") + "</svg>");
  const std::string head120 =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 120 120\" width=\"120\" height=\"120\" "
      "style=\"width:120px;height:120px;font-family:" + kStack + "\" role=\"img\">";
  const std::string track120 =
      "<circle cx=\"60\" cy=\"60\" r=\"48\" fill=\"none\" stroke=\"rgba(255,255,255,.30)\" stroke-width=\"12\"/>";
  const std::string caption120 = text("60", "77", 11, "rgba(255,255,255,.85)", "middle", "400", "总分") + "</svg>";
  // These scores read 0 and leave the arc out entirely; with round line caps even a dash of almost
  // no length would show as a dot. NaN must not reach the markup.
  for (double score : {-5.0, 0.05, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ((svg_score_gauge(score, 120, "rgba(255,255,255,.30)", "#ffffff", "#ffffff",
                                               "rgba(255,255,255,.85)")),
              head120 + track120 + text("60", "60", 26, "#ffffff", "middle", "700", "0") + caption120)
        << score;
  }
  const std::string full = svg_score_gauge(120, 120, "rgba(255,255,255,.30)", "#ffffff", "#ffffff", "rgba(255,255,255,.85)");
  EXPECT_NE(full.find("stroke-dasharray=\"301.59289474462014 301.59289474462014\" transform=\"rotate(-90 60 60)\""),
            std::string::npos) << full;
  // Half of the ring: a length of exactly half the circumference, and the number 50.
  const std::string half = (svg_score_gauge(50, 150, "#e8eef7", "#f59e0b", "#1e293b", "#94a3b8"));
  EXPECT_NE(half.find("stroke-dasharray=\"188.49555921538757 376.99111843077515\""), std::string::npos) << half;
  EXPECT_NE(half.find(">50</text>"), std::string::npos);
}

// The plot runs from y 210 at 0% to y 30 at 100%, so a grid step is 45. Two bars of 46 with a gap
// of 6 make a group of 98, centred on 438. The value 0.004 gives 0.72 units and is raised to 2, so
// its bar starts at 208, while 0 keeps height 0. Value labels stand 5 above their bar.
TEST(TypeCompareChart, OneRowGridLegendAndThinBars) {
  std::string expected = root(840, 250);
  const char* ys[] = {"210", "165", "120", "75", "30"};
  const char* ty[] = {"214", "169", "124", "79", "34"};
  const char* pc[] = {"0%", "25%", "50%", "75%", "100%"};
  for (int k = 0; k < 5; ++k) {
    expected += std::string("<line x1=\"48\" y1=\"") + ys[k] + "\" x2=\"828\" y2=\"" + ys[k] +
                "\" stroke=\"#eef2f7\" stroke-width=\"1\"/>" + text("42", ty[k], 10, "#64748b", "end", "400", pc[k]);
  }
  expected += rect("48", "10", "14", "4", "2", "#1d67f0") + text("66", "17", 11, "#64748b", "start", "400", "本轮") +
              rect("128", "10", "14", "4", "2", "#94a3b8") + text("146", "17", 11, "#64748b", "start", "400", "上轮");
  // C = 780, D = 46, x0 = 438, left edge 389; 0.004 still draws 2 units and reads 0%.
  expected += rect("389", "208", "46", "2", "3", "#1d67f0") + text("412", "203", 10, "#475569", "middle", "400", "0%") +
              rect("441", "210", "46", "0", "3", "#94a3b8") + text("464", "205", 10, "#475569", "middle", "400", "0%") +
              text("438", "236", 12, "#1e293b", "middle", "400", "品牌词") + "</svg>";
  EXPECT_EQ((svg_type_compare_chart({{"品牌词", 0.004, 0}})), expected);
  EXPECT_EQ(svg_type_compare_chart({}), box("暂无分类型数据"));
}

// Sixty groups leave 780 / 60 = 13 units each, yet the bars stay 14 wide. Two bars and the gap
// take 34, so the first starts at 54.5 - 17. The value 1.2 is 216 units tall and begins at y -6,
// above the plot. Names are cut to 8 characters, ellipsis included.
TEST(TypeCompareChart, SixtyRowsKeepTheNarrowestBarAndValuesAboveOneAreNotCapped) {
  std::vector<TypeCompareRow> rows(60, TypeCompareRow{"类型很长的名字九个字", 1.2, 0.5});
  const std::string svg = (svg_type_compare_chart(rows));
  // C = 13, D = 14: first group centre 54.5, left edge 37.5 -> 38 (halves away from zero).
  EXPECT_NE(svg.find(rect("38", "-6", "14", "216", "3", "#1d67f0")), std::string::npos) << svg.substr(0, 3000);
  EXPECT_EQ(count(svg, "width=\"14\" height"), 120u + 2u);  // the bars and the two legend keys
  EXPECT_NE(svg.find(">类型很长的名字…</text>"), std::string::npos);
  EXPECT_NE(svg.find(">120%</text>"), std::string::npos);
}

// A single day has no step along the x axis, so its point and date go to 436, halfway between 48
// and 824. The scale ends at 0.5 here, which puts the point on the top grid line. A series without
// any value gets no legend entry.
TEST(MultiTrendChart, OneDayPutsEverythingInTheMiddle) {
  std::string expected = root(840, 280);
  const char* ys[] = {"246", "193", "140", "87", "34"};
  const char* ty[] = {"250", "197", "144", "91", "38"};
  const char* pc[] = {"0%", "12%", "25%", "38%", "50%"};  // 12.5 and 37.5 go to even
  for (int k = 0; k < 5; ++k) {
    expected += std::string("<line x1=\"48\" y1=\"") + ys[k] + "\" x2=\"824\" y2=\"" + ys[k] +
                "\" stroke=\"#eef2f7\" stroke-width=\"1\"/>" + text("42", ty[k], 10, "#64748b", "end", "400", pc[k]);
  }
  expected += text("436", "270", 10, "#64748b", "middle", "400", "03-14");
  expected += "<circle cx=\"436\" cy=\"34\" r=\"3\" fill=\"#0f172a\" stroke=\"#fff\" stroke-width=\"1\"/>";
  expected += rect("48", "12", "14", "4", "2", "#0f172a") + text("66", "19", 11, "#64748b", "start", "400", "整体");
  expected += "</svg>";
  EXPECT_EQ((svg_multi_trend_chart({"2025-03-14"}, {{"整体", "#0f172a", {0.5}, true},
                                                                  {"无数据", "#1d67f0", {std::nullopt}, false}})),
            expected);
  // Two ways of having nothing to draw: values without days, and days without values.
  EXPECT_EQ(svg_multi_trend_chart({}, {{"整体", "#0f172a", {0.5}, true}}), box("暂无趋势数据——先运行一轮探测"));
  EXPECT_EQ(svg_multi_trend_chart({"d"}, {{"x", "#0f172a", {std::nullopt}, false}}), box("暂无趋势数据——先运行一轮探测"));
}

// Indexes 0, 3, 6, 9, 12, 15 and 18 are labelled, and 19 is added because the last day must show:
// 8 labels. Circles are 20 for the first series and 1 for the second, whose only value is on the
// fifth day.
TEST(MultiTrendChart, TwentyDaysLabelEveryThirdAndTheLast) {
  std::vector<std::string> days;
  std::vector<std::optional<double>> overall, one;
  for (int d = 0; d < 20; ++d) {
    days.push_back("2025-03-" + std::string(d + 1 < 10 ? "0" : "") + std::to_string(d + 1));
    overall.push_back(0.5);
    one.push_back(d == 4 ? std::optional<double>(0.25) : std::nullopt);
  }
  const std::string svg = (svg_multi_trend_chart(days, {{"整体", "#0f172a", overall, true}, {"Kimi", "#1d67f0", one, false}}));
  EXPECT_EQ(count(svg, "y=\"270\""), 8u);
  for (const char* label : {">03-01<", ">03-04<", ">03-07<", ">03-10<", ">03-13<", ">03-16<", ">03-19<", ">03-20<"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
  // Day 3 sits at 3 × 776 / 19 + 48 = 170.526… -> 171.
  EXPECT_NE(svg.find(text("171", "270", 10, "#64748b", "middle", "400", "03-04")), std::string::npos);
  EXPECT_NE(svg.find("stroke-width=\"2\" stroke-dasharray=\"6 4\"/>"), std::string::npos);
  EXPECT_EQ(count(svg, "<polyline"), 1u);  // a single point draws no line
  EXPECT_EQ(count(svg, "<circle"), 21u);
  // Legend: x 48, then 48 + 13 × 2 + 26 = 100.
  EXPECT_NE(svg.find(rect("100", "12", "14", "4", "2", "#1d67f0") + text("118", "19", 11, "#64748b", "start", "400", "Kimi")),
            std::string::npos);
}

// The centre is 200,142 and the radius 88; the first aspect points up and the others follow
// clockwise. Values are held within 0 to 100: 120 reaches y 54, -5 stays at the centre, 50 is 44
// units down at y 186, and 25 is 22 units left at x 178.
TEST(SentimentRadar, FourAspectsMakeASquareWithClampedValues) {
  std::string expected = root(400, 272);
  // Four rings at 22, 44, 66 and 88 units, from the inside out; the outermost gets the darker
  // stroke.
  const char* levels[] = {"200,120 222,142 200,164 178,142", "200,98 244,142 200,186 156,142",
                          "200,76 266,142 200,208 134,142", "200,54 288,142 200,230 112,142"};
  for (int k = 0; k < 4; ++k) {
    expected += std::string("<polygon points=\"") + levels[k] + "\" fill=\"none\" stroke=\"" +
                (k < 3 ? "#eef2f7" : "#dbe4ef") + "\" stroke-width=\"1\"/>";
  }
  auto axis = [](const char* x2, const char* y2) {
    return std::string("<line x1=\"200\" y1=\"142\" x2=\"") + x2 + "\" y2=\"" + y2 +
           "\" stroke=\"#eef2f7\" stroke-width=\"1\"/>";
  };
  // Labels stand at 106 units, 18 beyond the ring, with the text 4 lower. The anchor is start on
  // the right and end on the left, so text grows away from the figure.
  expected += axis("200", "54") + text("200", "40", 12, "#475569", "middle", "400", "价格");
  expected += axis("288", "142") + text("306", "146", 12, "#475569", "start", "400", "质量");
  expected += axis("200", "230") + text("200", "252", 12, "#475569", "middle", "400", "服务");
  expected += axis("112", "142") + text("94", "146", 12, "#475569", "end", "400", "口碑&amp;");
  expected += "<polygon points=\"200,54 200,142 200,186 178,142\" fill=\"rgba(29,103,240,.14)\" stroke=\"#1d67f0\" "
              "stroke-width=\"2\"/>";
  for (const char* p : {"cx=\"200\" cy=\"54\"", "cx=\"200\" cy=\"142\"", "cx=\"200\" cy=\"186\"", "cx=\"178\" cy=\"142\""}) {
    expected += std::string("<circle ") + p + " r=\"3\" fill=\"#1d67f0\" stroke=\"#fff\" stroke-width=\"1\"/>";
  }
  expected += "</svg>";
  EXPECT_EQ((sentiment_radar_svg({{"价格", 120}, {"质量", -5}, {"服务", 50}, {"口碑&", 25}})), expected);
  // Two aspects cannot enclose an area, so they give the placeholder just as none do.
  EXPECT_EQ(sentiment_radar_svg({{"价格", 50}, {"质量", 50}}), box("维度情绪数据不足（探测回答未含维度标注）"));
  EXPECT_EQ(sentiment_radar_svg({}), box("维度情绪数据不足（探测回答未含维度标注）"));
}

struct Bar {
  std::string label, color;
  double value;
  bool operator==(const Bar&) const = default;
};

// A missing colour becomes the word none, so a row that lost its colour cannot pass as one that
// has it.
std::vector<Bar> bars(const std::vector<BarRow>& rows) {
  std::vector<Bar> out;
  for (const BarRow& r : rows) out.push_back({r.label, r.color.value_or("none"), r.value});
  return out;
}

// rival.com comes both from the competitors and from a group, and is kept once. A group count of 3
// or 5 leaves the competitor's 5 and its colour in place; 7 is greater, so count and colour both
// change to the group's. Rows are sorted by count, highest first.
TEST(DomainCitationBars, ReplaceOnlyOnAStrictlyGreaterCount) {
  auto map = [](int group_count) {
    return nlohmann::json{
        {"empty", false},
        {"ownSite", {{"stat", {{"domain", "own.cn"}, {"citations", 3}}}}},
        {"competitorSites", {{{"name", "R"}, {"stat", {{"domain", "rival.com"}, {"citations", 5}}}}}},
        {"groups", {{{"category", "新闻媒体"}, {"domains", {{{"domain", "rival.com"}, {"count", group_count}}}}}}}};
  };
  EXPECT_EQ(bars(domain_citation_bars(map(3))),
            (std::vector<Bar>{{"rival.com", "#f59e0b", 5}, {"own.cn", "#1d67f0", 3}}));
  EXPECT_EQ(bars(domain_citation_bars(map(5))),
            (std::vector<Bar>{{"rival.com", "#f59e0b", 5}, {"own.cn", "#1d67f0", 3}}));
  EXPECT_EQ(bars(domain_citation_bars(map(7))),
            (std::vector<Bar>{{"rival.com", "#0ea5e9", 7}, {"own.cn", "#1d67f0", 3}}));
}

// Hosts are added out of order, so the result cannot come from insertion order. The list stops at
// 8: after top.com there is room for seven of the nine hosts with count 2, sorted by name, so
// y.com and z.com drop out.
TEST(DomainCitationBars, TopEightEqualCountsInHostOrderAndOddInput) {
  nlohmann::json domains = nlohmann::json::array();
  for (const char* host : {"z.com", "a.com", "m.com", "b.com", "y.com", "c.com", "x.com", "d.com", "e.com"}) {
    domains.push_back({{"domain", host}, {"count", 2}});
  }
  domains.push_back({{"domain", "top.com"}, {"count", 9}});
  domains.push_back({{"domain", ""}, {"count", 50}});        // no host: skipped
  domains.push_back({{"domain", "neg.com"}, {"count", -4}});  // a new host keeps at least 0
  const auto rows = bars(domain_citation_bars({{"groups", {{{"domains", domains}}}}}));
  EXPECT_EQ(rows, (std::vector<Bar>{{"top.com", "#0ea5e9", 9}, {"a.com", "#0ea5e9", 2}, {"b.com", "#0ea5e9", 2},
                                    {"c.com", "#0ea5e9", 2}, {"d.com", "#0ea5e9", 2}, {"e.com", "#0ea5e9", 2},
                                    {"m.com", "#0ea5e9", 2}, {"x.com", "#0ea5e9", 2}}));
  // ownSite null is a member without a host; a null map has nothing.
  EXPECT_TRUE(domain_citation_bars({{"ownSite", nullptr}, {"competitorSites", "x"}}).empty());
  EXPECT_TRUE(domain_citation_bars(nlohmann::json()).empty());
  // Alone in the list the negative count becomes visible: the row stays, with 0 as its value.
  EXPECT_EQ(bars(domain_citation_bars({{"groups", {{{"domains", {{{"domain", "neg.com"}, {"count", -4}}}}}}}})),
            (std::vector<Bar>{{"neg.com", "#0ea5e9", 0}}));
}

// Every kind of chart parses as XML and renders (the PNGs land in build/…/report-charts/ for a look).
TEST(ChartsAsFiles, EveryKindIsWellFormedXmlAndRenders) {
  // Several inputs hold characters that need escaping, so a missed escape shows up as an XML
  // error.
  const std::vector<std::pair<std::string, std::string>> charts = {
      {"bar", svg_bar_chart({{"A<b>", std::nullopt, 50}, {"B", "#f59e0b", 200}, {"C", std::nullopt, 0}}, 100, "")},
      {"trend", svg_trend_chart({0.25, std::nullopt, 0.5}, {"d1", "d2", "d3"})},
      {"sentiment", svg_sentiment_chart({{"DeepSeek", 1, 0, 999}, {"空<>", 0, 0, 0}}, 420)},
      {"gauge", svg_score_gauge(50, 150, "#e8eef7", "#f59e0b", "#1e293b", "#94a3b8")},
      {"types", svg_type_compare_chart({{"品牌词", 0.004, 0}, {"竞品词&", 0.5, 0.25}})},
      {"multi", svg_multi_trend_chart({"2025-03-13", "2025-03-14"},
                                      {{"整体", "#0f172a", {0.5, 0.25}, true}, {"Kimi", "#1d67f0", {std::nullopt, 0.75}, false}})},
      {"radar", sentiment_radar_svg({{"价格", 120}, {"质量", -5}, {"服务", 50}, {"口碑&", 25}})},
  };
  const std::filesystem::path dir = std::filesystem::path(VELTORA_BINARY_DIR) / "report-charts";
  std::filesystem::create_directories(dir);
  for (const auto& [name, svg] : charts) {
    // A placeholder is a div, not an svg. The fatal check stops the test before such a chart is
    // written and handed to the tools.
    ASSERT_EQ(svg.rfind("<svg", 0), 0u) << name;
    const auto file = dir / (name + ".svg");
    testing::write_file(file, svg);
    // Single quotes keep a space in the build path from splitting the argument. xmllint and
    // rsvg-convert must be installed, since a command that is not found also gives a nonzero
    // status.
    const std::string lint = "xmllint --noout '" + file.string() + "'";
    EXPECT_EQ(std::system(lint.c_str()), 0) << name;
    const std::string render = "rsvg-convert -o '" + file.string() + ".png' '" + file.string() + "'";
    EXPECT_EQ(std::system(render.c_str()), 0) << name;
  }
}

}  // namespace
}  // namespace veltora::reports
