// The indexes the start-up adds for speed change plans, never results: every figure and listing of
// generated projects is the same, byte for byte, before and after they exist. Answer ids are
// random, so an index that orders answers by id instead of by insertion shows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <sstream>

#include "core/uuid.h"
#include "database/repos/answer_snapshots.h"
#include "database/startup.h"
#include "metrics/answers.h"
#include "metrics/csv_export.h"
#include "metrics/insights.h"
#include "metrics/project_metrics.h"
#include "metrics/run_sets.h"
#include "metrics_db.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;
using testing::MetricsDb;

void generate(MetricsDb& db, std::mt19937& rng, const std::string& project_id) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int q = 0; q < 4; ++q) {
    db.question(project_id + "-q" + std::to_string(q), project_id, "question " + std::to_string(q),
                q == 0 ? "general" : "g" + std::to_string(q % 2));
  }
  // Platforms first appear in a random order, so the order they are met in is not their name order.
  std::vector<std::string> providers = {"ark", "kimi", "qwen", "zhipu"};
  std::shuffle(providers.begin(), providers.end(), rng);
  const char* sentiments[] = {"positive", "neutral", "negative"};
  const std::optional<int64_t> ranks[] = {std::nullopt, 1, 2, 3, 5};
  const char* urls[] = {"https://a.example/x", "https://www.b.example/y", "http://c.example/z?q=1"};
  for (int r = 0; r < 8; ++r) {
    const std::string& provider = providers[static_cast<size_t>(pick(4))];
    std::string run_id = project_id + "-r" + new_uuid_v4().substr(0, 8);
    int64_t created = 1'700'000'000 + 86'400 * pick(3) + pick(2);  // same-second runs are common
    db.run(run_id, project_id, provider, created);
    for (int a = 0, n = 1 + pick(6); a < n; ++a) {
      std::string sid = new_uuid_v4();
      int q = pick(4);
      std::string citations = "[";
      for (int c = 0, k = pick(3); c < k; ++c) citations += std::string(c ? "," : "") + "\"" + urls[pick(3)] + "\"";
      citations += "]";
      db.answer(sid, run_id, pick(5) == 0 ? "" : project_id + "-q" + std::to_string(q), "question " + std::to_string(q),
                a, created + pick(3), citations, "answer " + sid, q % 2 ? "brand" : "category");
      int verdicts = pick(10) == 0 ? 0 : (pick(8) == 0 ? 2 : 1);
      for (int v = 0; v < verdicts; ++v) {
        std::string details = "{\"aspects\":{\"n\":\"" + sid + std::to_string(v) + "\"},\"competitors\":[" +
                              (pick(2) ? "\"Rival\"" : "") + "]}";
        db.verdict(sid, {pick(2), ranks[pick(5)], sentiments[pick(3)], details});
      }
    }
  }
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  return text.str();
}

// Everything the dashboard shows of one project, as one text.
std::string everything(MetricsDb& db, const std::string& project_id) {
  auto& pool = db.pool();
  json out = {{"metrics", compute_project_metrics(pool, project_id)},
              {"signature", metrics_signature(pool, project_id)},
              {"detail", question_detail_page(pool, project_id, -1, 0)},
              {"page", question_detail_page(pool, project_id, 5, 3)},
              {"cited", collect_top_cited_urls(pool, project_id, 100, std::nullopt, std::nullopt)},
              {"competitors", compute_competitor_stats(pool, project_id)},
              {"matrix", build_question_matrix(pool, project_id)},
              {"pending", db::count_pending_snapshots(pool)}};
  DetailFilters filtered;
  filtered.sentiment = "neutral";
  auto reports = db.dir() / "reports";
  return out.dump() + file_text(export_detail_csv(pool, project_id, {}, reports)) +
         file_text(export_detail_csv(pool, project_id, filtered, reports)) +
         file_text(export_results_csv(pool, project_id, reports));
}

TEST(SpeedIndexes, ChangeNoFigureOnGeneratedProjects) {
  MetricsDb db;
  std::mt19937 rng(19);
  std::vector<std::string> projects;
  db.batch([&] {
    for (int i = 0; i < 30; ++i) projects.push_back(db.project("speed" + std::to_string(i), i, "[\"Rival\"]"));
    for (const auto& id : projects) generate(db, rng, id);
  });
  std::vector<std::string> before;
  for (const auto& id : projects) before.push_back(everything(db, id));

  EXPECT_EQ(db::ensure_speed_indexes(*db.pool().acquire()), 5);
  EXPECT_EQ(db::ensure_speed_indexes(*db.pool().acquire()), 0);
  for (size_t i = 0; i < projects.size(); ++i) EXPECT_EQ(everything(db, projects[i]), before[i]) << projects[i];
}

// A page past row 0 starts at the answer holding that row: every page is the same slice of the whole
// listing, with one verdict row per answer and once an answer fills several rows.
TEST(SpeedIndexes, DetailPagesAreSlicesOfTheWholeListing) {
  MetricsDb db;
  std::string project = db.project("pages");
  std::string other = db.project("other");
  db.run(project + "-r1", project, "ark", 100);
  db.run(project + "-r2", project, "kimi", 100);
  db.run(other + "-r1", other, "ark", 100);
  for (int i = 0; i < 12; ++i) {
    // Same-second answers, ids out of time order, another project's answers in between.
    std::string sid = project + "-s" + std::to_string(i);
    db.answer(sid, project + (i % 2 ? "-r1" : "-r2"), "", "question", i, 100 + (i * 7) % 4);
    if (i != 5) db.verdict(sid, {});
    std::string foreign = other + "-s" + std::to_string(i);
    db.answer(foreign, other + "-r1", "", "question", i, 100 + i % 3);
    db.verdict(foreign, {});
  }
  auto expect_slices = [&](const std::string& label) {
    json whole = question_detail_page(db.pool(), project, -1, 0);
    auto size = static_cast<int64_t>(whole.size());
    for (int64_t offset = 0; offset <= size + 1; ++offset) {
      for (int64_t limit : {0, 1, 3, -1}) {
        json expected = json::array();
        for (int64_t i = offset; i < size && (limit < 0 || i < offset + limit); ++i) expected.push_back(whole[i]);
        EXPECT_EQ(question_detail_page(db.pool(), project, limit, offset), expected)
            << label << ": offset " << offset << ", limit " << limit;
      }
    }
  };
  expect_slices("one verdict row per answer");
  db.verdict(project + "-s3", {1, 2, "positive", "{}"});
  db.verdict(project + "-s3", {0, std::nullopt, "negative", "{}"});
  db.verdict(project + "-s8", {1, 1, "positive", "{}"});
  expect_slices("answers with several verdict rows");
  EXPECT_EQ(question_detail_page(db.pool(), project, -1, 0).size(), 15u);
  // Files written by hand or by older programs: creation times that are not integers (text sorts
  // before every number in the listing, a fraction between two seconds) and an answer without id.
  db.pool().execute("UPDATE answer_snapshots SET created_at = 'late' WHERE id = ?", project + "-s4");
  db.pool().execute("UPDATE answer_snapshots SET created_at = 101.5 WHERE id = ?", project + "-s9");
  db.pool().execute("UPDATE answer_snapshots SET id = NULL WHERE id = ?", project + "-s5");
  expect_slices("odd creation times and an answer without id");
  EXPECT_EQ(question_detail_page(db.pool(), project, -1, 0).size(), 15u);
}

}  // namespace
}  // namespace veltora::metrics
