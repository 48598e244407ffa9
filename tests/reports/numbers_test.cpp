// The report number writers against the table that Python wrote (tests/data/reports/make_numbers.py:
// format(x, '.Nf') and repr), plus the non-finite and size cases the table cannot hold.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "reports/numbers.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

// An empty cell between two tabs is kept, but one after a final tab is lost: "a\t" gives a single
// cell. A table row with an empty last column would therefore fail the count of five.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  return cells;
}

TEST(ReportNumbers, AgreeWithPythonsRendering) {
  const std::string table = testing::read_file(std::string(VELTORA_TEST_DATA_DIR) + "/reports/numbers.tsv");
  std::stringstream lines(table);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto cells = split_tabs(line);
    // Fatal, because the cells are indexed below: the input number, then the expected decimals(x,
    // 0), decimals(x, 1), coord and rounded.
    ASSERT_EQ(cells.size(), 5u) << line;
    const double x = std::strtod(cells[0].c_str(), nullptr);
    EXPECT_EQ(decimals(x, 0), cells[1]) << cells[0];
    EXPECT_EQ(decimals(x, 1), cells[2]) << cells[0];
    EXPECT_EQ(coord(x), cells[3]) << cells[0];
    EXPECT_EQ(rounded(x), cells[4]) << cells[0];
    ++rows;
  }
  // Keeps an empty or truncated table from passing without comparisons.
  EXPECT_GT(rows, 40);
}

TEST(ReportNumbers, NonFiniteValuesAndSizes) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double x : {nan, inf, -inf}) {
    EXPECT_EQ(decimals(x, 1), "0.0");
    EXPECT_EQ(coord(x), "0");
    EXPECT_EQ(rounded(x), "0");
    EXPECT_EQ(size_text(x), "0");
    EXPECT_EQ(percent(x), "0%");
  }
  // No minus sign may survive on a zero, whether it was passed in or came from rounding -0.4.
  EXPECT_EQ(coord(-0.0), "0");
  EXPECT_EQ(rounded(-0.4), "0");
  EXPECT_EQ(percent(1e308), "0%");  // × 100 overflows to infinity
  // Sizes are held between 0 and 4294967295, so 1e12 stops at the upper end. Infinity, by
  // contrast, gives "0" above and not the maximum.
  const std::pair<double, std::string> sizes[] = {
      {132, "132"}, {-5, "0"}, {4294967295.0, "4294967295"}, {1e12, "4294967295"}, {36.0 * 3 + 24, "132"}};
  for (const auto& [x, text] : sizes) EXPECT_EQ(size_text(x), text) << x;
}

}  // namespace
}  // namespace veltora::reports
