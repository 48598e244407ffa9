// The white label read from a real settings table, and the data views on documents made by the
// metrics code itself (counts must come out of them as JSON integers).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/pool.h"
#include "database/settings.h"
#include "metrics/metrics_db.h"
#include "metrics/project_metrics.h"
#include "metrics/sample_project.h"
#include "reports/blocks.h"
#include "reports/inputs.h"
#include "reports/read.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

using nlohmann::json;
using metrics::testing::MetricsDb;

// Goes through three states of one table: no rows, then an empty name beside odd but non-empty
// values, then a blank name. Each load has to see what was stored just before it.
TEST(WhiteLabel, DefaultsForAbsentOrEmptyValuesStoredTextsUnchanged) {
  MetricsDb db;
  WhiteLabel wl = load_white_label(db.pool());
  EXPECT_EQ(wl.name, "Veltora");
  EXPECT_EQ(wl.color, "#1d67f0");
  EXPECT_EQ(wl.footer, "数据全部来自本机，探测费用由用户自有 API key 承担。");

  db::set_setting(db.pool(), "wl_name", "");
  db::set_setting(db.pool(), "wl_color", "blue");
  // Only a zero-length value falls back to the default. Two spaces are a stored text and come back
  // untrimmed, and a colour need not be in hex form.
  db::set_setting(db.pool(), "wl_footer", "  ");
  wl = load_white_label(db.pool());
  EXPECT_EQ(wl.name, "Veltora");
  EXPECT_EQ(wl.color, "blue");
  EXPECT_EQ(wl.footer, "  ");

  db::set_setting(db.pool(), "wl_name", "  ");
  EXPECT_EQ(load_white_label(db.pool()).name, "  ");
}

TEST(WhiteLabel, AnUnreadableTableGivesTheDefaults) {
  testing::TempDir dir;
  // The file is a valid database without a settings table, so the query itself fails. The loader
  // has to absorb that and still return all three defaults.
  auto pool = db::DbPool::open(db::PoolOptions::read_write(dir.path() / "empty.db"));  // no tables at all
  const WhiteLabel wl = load_white_label(pool);
  EXPECT_EQ(wl.name, "Veltora");
  EXPECT_EQ(wl.color, "#1d67f0");
  EXPECT_EQ(wl.footer, "数据全部来自本机，探测费用由用户自有 API key 承担。");
}

// A field of the wrong type, a missing field and an element that is not an object all read as an
// empty label or 0, without an exception.
TEST(AuditGroupScore, StoredElementsAndOddOnes) {
  const json groups = json::parse(R"([{"label":"结构","score":87.6,"weight":20},{"label":3,"score":"x"},"x"])");
  const AuditGroupScore a = audit_group_score(groups[0]), b = audit_group_score(groups[1]),
                        c = audit_group_score(groups[2]);
  EXPECT_EQ(a.label, "结构");
  EXPECT_EQ(a.score, 87.6);
  EXPECT_EQ(a.weight, 20);
  EXPECT_EQ(b.label, "");
  EXPECT_EQ(b.score, 0);
  EXPECT_EQ(c.label, "");
  EXPECT_EQ(c.weight, 0);
}

// The sample project's latest round: deepseek 4 answers (mention 0.75), kimi 3 (2/3), qwen 2 (0).
TEST(ViewsOnComputedMetrics, CountsAreReadAsIntegers) {
  MetricsDb db;
  metrics::testing::SampleProject p;
  metrics::testing::fill_sample_project(db, p);
  const json doc = metrics::compute_project_metrics(db.pool(), p.id);

  // 4 + 3 + 2 answers of the latest round.
  EXPECT_EQ(read_integer(doc, {"score", "samples"}), 9);
  const OverallRates rates = overall_rates(doc);
  // Weighted by answers: 3 of 4, 2 of 3 and 0 of 2 make 5 of 9, shown as 56%. The mean of the
  // three platform rates would be about 47%.
  EXPECT_NEAR(rates.mention_rate, 5.0 / 9, 1e-9);
  EXPECT_NE(metric_cards_html(doc).find("<div class=\"num\">56%</div><div class=\"lbl\">提及率</div>"), std::string::npos);

  int64_t typed = 0;
  for (const QuestionTypeRow& row : question_type_rows(read_list(doc, {"byType"}), read_list(doc, {"previousByType"}))) {
    typed += row.current_samples;
  }
  // The rows by question type must share out all nine answers, with none lost or counted twice.
  EXPECT_EQ(typed, 9);

  EXPECT_FALSE(day_rows(doc).empty());
  int64_t daily = 0;
  for (const json& row : read_list(doc, {"byDay"})) daily += read_integer(row, {"samples"});
  // A lower bound only, since the days can also hold answers from earlier rounds.
  EXPECT_GE(daily, 9);

  int64_t verdicts = 0;
  for (const char* key : {"positive", "neutral", "negative"}) verdicts += read_integer(doc, {"sentimentDist", key});
  EXPECT_EQ(verdicts, 8);  // the "mixed" verdict of d2_4 is none of the three
  int64_t per_platform = 0;
  for (const json& row : read_list(doc, {"sentimentDist", "perProvider"})) {
    for (const char* key : {"positive", "neutral", "negative"}) per_platform += read_integer(row, {key});
  }
  // The platforms' verdicts must add up to the same eight as the overall distribution.
  EXPECT_EQ(per_platform, 8);
  for (const json& row : read_list(doc, {"stability"})) {
    // is_number_integer is false for a float even when it is whole, such as 4.0, so this checks
    // the stored type and not just the value.
    EXPECT_TRUE(row.at("questions").is_number_integer());
    EXPECT_TRUE(row.at("agreed").is_number_integer());
  }
  // One colour each for deepseek, kimi and qwen.
  EXPECT_EQ(provider_colors(doc).size(), 3u);
}

}  // namespace
}  // namespace veltora::reports
