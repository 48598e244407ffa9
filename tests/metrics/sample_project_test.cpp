// Every document of the dashboard on the hand-worked sample project (see sample_project.h).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <thread>

#include "metrics/answers.h"
#include "metrics/csv_export.h"
#include "metrics/diagnosis.h"
#include "metrics/home_overview.h"
#include "metrics/insights.h"
#include "metrics/project_metrics.h"
#include "projects/manual_override.h"
#include "sample_project.h"
#include "support/test_support.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;
using testing::MetricsDb;
using testing::T;

// Builds one platform entry as the home overview lists it. The rates stay unrounded there, and
// json equality compares doubles exactly, so expected fractions are written as divisions such as
// 2.0 / 3.0.
json provider(const std::string& id, double score, double mention, int64_t samples) {
  return {{"provider", id}, {"score", score}, {"mentionRate", mention}, {"samples", samples}};
}

// GoogleTest creates a new fixture object for each TEST_F, so each test fills its own MetricsDb
// and may change it, as the manual correction test does, without disturbing the others.
class SampleProjectTest : public ::testing::Test {
 protected:
  MetricsDb db;
  // Must stay declared after db: members are initialised in declaration order, and this
  // initialiser writes the sample rows through db.
  testing::SampleProject p = testing::build_sample_project(db);
};

TEST_F(SampleProjectTest, ProjectMetrics) {
  json m = get_metrics(db.pool(), p.id);
  // The thirteen top-level keys are all looked at below, so adding a key to the document fails
  // here until the test covers it.
  ASSERT_EQ(m.size(), 13u);

  EXPECT_EQ(m["score"]["overall"], 57.8);
  EXPECT_EQ(m["score"]["samples"], 9);
  // The expected score fits 50 * mention rate + 30 * (1 - (average rank - 1) / 5) + 10 * (1 +
  // sentiment): 37.5 + 22 + 10 = 69.5. The "mixed" answer d2_4 counts as 0 in the sentiment, so
  // one positive and one negative among four answers cancel out.
  json deepseek = {{"provider", "deepseek"}, {"mentionRate", 0.75}, {"avgRank", 7.0 / 3.0}, {"sentiment", 0.0},
                   {"firstRate", 0.25},      {"top3Rate", 0.5},     {"positiveRate", 0.25},  {"samples", 4},
                   {"score", 69.5}};
  // Three samples: k2_1 and k2_2, plus k3_1 from the incomplete run of the same second; k3_2 has
  // no verdict and is left out. The average rank covers only ranked answers, (3 + 1) / 2 = 2, and
  // the score is 33.3 + 24 + 16.7 = 74.
  json kimi = {{"provider", "kimi"}, {"mentionRate", 2.0 / 3.0}, {"avgRank", 2.0}, {"sentiment", 2.0 / 3.0},
               {"firstRate", 1.0 / 3.0}, {"top3Rate", 2.0 / 3.0}, {"positiveRate", 2.0 / 3.0}, {"samples", 3},
               {"score", 74.0}};
  // Without a mention there is no rank, so avgRank is null rather than 0 and the rank part adds
  // nothing. The 10 points come from the neutral sentiment alone.
  json qwen = {{"provider", "qwen"}, {"mentionRate", 0.0}, {"avgRank", nullptr}, {"sentiment", 0.0},
               {"firstRate", 0.0},   {"top3Rate", 0.0},    {"positiveRate", 0.0}, {"samples", 2},
               {"score", 10.0}};
  EXPECT_EQ(m["score"]["byProvider"], json::array({deepseek, kimi, qwen}));
  json latest = json::array({deepseek, kimi, qwen});
  // "latest" carries the same entries in the same order as the score's byProvider, only without
  // the score.
  for (auto& e : latest) e.erase("score");
  EXPECT_EQ(m["latest"], latest);

  // The rank factor is capped at 1: kimi's previous average rank of 0.5 scores 95.0, not 98.0.
  EXPECT_EQ(m["previousScore"]["overall"], 96.7);
  // Three samples from two platforms: qwen has a single run, so it has no previous set and is
  // absent here instead of appearing with zeros.
  EXPECT_EQ(m["previousScore"]["samples"], 3);
  ASSERT_EQ(m["previousScore"]["byProvider"].size(), 2u);
  EXPECT_EQ(m["previousScore"]["byProvider"][0]["score"], 100.0);
  EXPECT_EQ(m["previousScore"]["byProvider"][1]["score"], 95.0);
  EXPECT_EQ(m["previousScore"]["byProvider"][1]["avgRank"], 0.5);

  // Only the identifying fields and the sample count are compared, but as an ordered list, so the
  // sort by question type and then platform is checked too.
  std::vector<std::tuple<std::string, std::string, int64_t>> types;
  for (const auto& t : m["byType"]) types.emplace_back(t["questionType"], t["provider"], t["samples"]);
  EXPECT_EQ(types, (decltype(types){{"brand", "deepseek", 4}, {"brand", "kimi", 3}, {"brand", "qwen", 1},
                                    {"category", "qwen", 1}}));
  types.clear();
  for (const auto& t : m["previousByType"]) types.emplace_back(t["questionType"], t["provider"], t["samples"]);
  EXPECT_EQ(types, (decltype(types){{"brand", "deepseek", 1}, {"brand", "kimi", 2}}));

  std::vector<std::tuple<std::string, std::string, int64_t, double>> days;
  for (const auto& d : m["byDay"]) days.emplace_back(d["date"], d["provider"], d["samples"], d["mentionRate"]);
  // Days count each analysed answer of all runs, not just the latest sets. On 2023-11-14 deepseek
  // has the four answers of d2 plus d3_1 from the incomplete d3, four of the five mentioned, hence
  // 0.8. The dates are UTC days; at UTC+8 these answers would fall on the 15th.
  EXPECT_EQ(days, (decltype(days){{"2023-11-13", "deepseek", 1, 1.0},
                                  {"2023-11-14", "deepseek", 5, 0.8},
                                  {"2023-11-14", "kimi", 5, 0.8},
                                  {"2023-11-14", "qwen", 2, 0.0}}));

  // The counts add up to 8 although the latest sets hold 9 samples: the "mixed" verdict of d2_4
  // belongs to none of the three classes.
  EXPECT_EQ(m["sentimentDist"], json::parse(R"({"positive":3,"neutral":4,"negative":1,"perProvider":[
      {"provider":"deepseek","positive":1,"neutral":1,"negative":1},
      {"provider":"kimi","positive":2,"neutral":1,"negative":0},
      {"provider":"qwen","positive":0,"neutral":2,"negative":0}]})"));
  // A question agrees when its samples in the latest set share the same mention result. For
  // deepseek, q1 was mentioned once out of two and q2 twice out of two, so 1 of 2 agrees. A
  // question with one sample agrees by itself, which gives kimi 3 of 3.
  EXPECT_EQ(m["stability"], json::parse(R"([{"provider":"deepseek","questions":2,"agreed":1,"pct":0.5},
      {"provider":"kimi","questions":3,"agreed":3,"pct":1.0},{"provider":"qwen","questions":2,"agreed":2,"pct":1.0}])"));
  // Just d2_1 and k2_1 carry an aspects object. The string "none" in d2_3 and the unparsable
  // details of d2_4 must be skipped without failing the whole document.
  json aspects = m["sentimentAspects"];
  ASSERT_EQ(aspects.size(), 2u);
  // No defined order.
  json price = {{"价格", "正面"}}, quality = {{"质量", "中性"}};
  EXPECT_TRUE(aspects == json({price, quality}) || aspects == json({quality, price})) << aspects;

  ASSERT_FALSE(m["domains"].empty());
  EXPECT_EQ(m["domains"][0]["domain"], "a.example");
  EXPECT_EQ(m["domains"][0]["provider"], "deepseek");
  EXPECT_EQ(m["calibrations"], json::array());
  // The calibre table has its seven entries even with no calibration stored, as the empty project
  // shows as well; an unmeasured agreement is null, not 0.
  ASSERT_EQ(m["calibre"].size(), 7u);
  EXPECT_EQ(m["calibre"][0]["id"], "ark");
  EXPECT_EQ(m["calibre"][0]["tier"], "T1");
  EXPECT_EQ(m["calibre"][2]["mentionAgreementPct"], nullptr);
  EXPECT_EQ(m["firstProbeAt"], T(-86400));

  // 15 answers, of which 13 have verdicts, since k3_2 and d3_2 have none. The time is that of d4,
  // so a run without answers still changes the signature.
  EXPECT_EQ(metrics_signature(db.pool(), p.id), "15:13:" + std::to_string(T(4000)) + ":8:0:0");
  EXPECT_EQ(metrics_signature(db.pool(), p.empty), "0:0:0:0:0:0");
}

TEST_F(SampleProjectTest, EmptyProjectMetrics) {
  // A project without probes yields a full document with zero scores and empty lists, not an
  // error. The home overview shows null for the same scores.
  json m = compute_project_metrics(db.pool(), p.empty);
  EXPECT_EQ(m["score"], json::parse(R"({"overall":0.0,"samples":0,"byProvider":[]})"));
  EXPECT_EQ(m["previousScore"], m["score"]);
  EXPECT_EQ(m["byDay"], json::array());
  EXPECT_EQ(m["firstProbeAt"], nullptr);
  EXPECT_EQ(m["calibre"].size(), 7u);
}

// Polls for up to 500 * 10 ms, about five seconds, because the refresh runs in the background. The
// signature is computed anew on each turn, so the entry has to match the present database state.
// Returns false on timeout, which lets the caller's assertion report it.
bool wait_for_current_entry(db::DbPool& pool, const std::string& project_id) {
  for (int i = 0; i < 500; ++i) {
    if (metrics_cache().lookup(project_id, metrics_signature(pool, project_id))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(SampleProjectTest, HomeOverviewFromTheRunSetsAndFromTheCache) {
  json first = build_home_overview(db.pool());
  // The overall mention rate is rounded to three places while the platform rates are not. Two
  // questions are enabled because q3 is stored with 0, and lastProbeAt is the time of d4 although
  // that run has no answers.
  json expected_acme = {{"id", p.id},
                        {"name", "acme"},
                        {"brandName", "Acme"},
                        {"score", 57.8},
                        {"previousScore", 96.7},
                        {"mentionRate", 0.556},
                        {"samples", 9},
                        {"enabledQuestions", 2},
                        {"lastProbeAt", T(4000)},
                        {"firstProbeAt", T(-86400)},
                        {"providers", json::array({provider("deepseek", 69.5, 0.75, 4), provider("kimi", 74.0, 2.0 / 3.0, 3),
                                                   provider("qwen", 10.0, 0.0, 2)})}};
  // With no samples the scores and rates are null, so the page can tell "never probed" from a real
  // score of 0. The providers value needs json::array(), since empty braces would make null.
  json expected_fresh = {{"id", p.empty},           {"name", "fresh"},        {"brandName", "Acme"},
                         {"score", nullptr},         {"previousScore", nullptr}, {"mentionRate", nullptr},
                         {"samples", 0},             {"enabledQuestions", 0},  {"lastProbeAt", nullptr},
                         {"firstProbeAt", nullptr},  {"providers", json::array()}};
  // The two answers pending analysis are k3_2 and d3_2, the ones without a verdict.
  json expected = {{"projects", json::array({expected_acme, expected_fresh})},
                   {"totals", {{"projectCount", 2}, {"enabledQuestions", 2}, {"pendingAnalysis", 2}}}};
  EXPECT_EQ(first, expected);

  // The first overview started the refreshes; the next one reads the cached documents.
  ASSERT_TRUE(wait_for_current_entry(db.pool(), p.id));
  ASSERT_TRUE(wait_for_current_entry(db.pool(), p.empty));
  // The cached path has to give the same document as the direct one, down to the nulls of the
  // project without probes.
  EXPECT_EQ(build_home_overview(db.pool()), expected);
}

TEST_F(SampleProjectTest, CompetitorStatistics) {
  json c = compute_competitor_stats(db.pool(), p.id);
  // Compared separately below because the order among equal counts is not fixed; removing it lets
  // the rest be compared as one value.
  json hijacked = c["hijackedQuestions"];
  c.erase("hijackedQuestions");
  // Names match without regard to case and inside longer names: Rival's five mentions include
  // "RIVAL" in k2_1 and the tag "competitor:Rival Ltd" in d2_3. A hijack is an answer naming a
  // competitor but not the brand. Share of voice is 5 / (5 + 5 + 2). Wins, losses and hijacks add
  // up to the 9 samples; the two wins fit the answers at rank 1, d2_1 and k3_1.
  EXPECT_EQ(c, (json{{"configured", true},
                     {"samples", 9},
                     {"brandMentions", 5},
                     {"brandMentionRate", 5.0 / 9.0},
                     {"competitors", json::array({{{"name", "Rival"}, {"mentionRate", 5.0 / 9.0}, {"mentions", 5}, {"hijacks", 3}},
                                                  {{"name", "Other"}, {"mentionRate", 2.0 / 9.0}, {"mentions", 2}, {"hijacks", 1}},
                                                  {{"name", "Nobody"}, {"mentionRate", 0.0}, {"mentions", 0}, {"hijacks", 0}},
                                                  {{"name", "Zeta"}, {"mentionRate", 0.0}, {"mentions", 0}, {"hijacks", 0}}})},
                     {"sov", 5.0 / 12.0},
                     {"winRate", 2.0 / 9.0},
                     {"wins", 2},
                     {"losses", 3},
                     {"hijacks", 4}}));
  ASSERT_EQ(hijacked.size(), 3u);
  // The text is the one asked at the time, "best tools?", although q1 has since been edited to
  // "best tools 2025?". An answer without a question id, like w1_2, is grouped under its text
  // instead.
  EXPECT_EQ(hijacked[0], json::parse(R"({"questionId":"q1","question":"best tools?","hijacks":2,
                                        "platforms":{"deepseek":1,"qwen":1}})"));
  // Equal counts have no defined order.
  json rest = {hijacked[1], hijacked[2]};
  json q3 = json::parse(R"({"questionId":"q3","question":"compare?","hijacks":1,"platforms":{"kimi":1}})");
  json old = json::parse(R"({"questionId":"旧问题","question":"旧问题","hijacks":1,"platforms":{"qwen":1}})");
  EXPECT_TRUE(rest == json({q3, old}) || rest == json({old, q3})) << rest;

  // The second project has no competitors set, so the result is the bare flag without any zero
  // statistics.
  EXPECT_EQ(compute_competitor_stats(db.pool(), p.empty), (json{{"configured", false}}));
}

TEST_F(SampleProjectTest, QuestionMatrix) {
  // The matrix covers the latest sets. Unlike the competitor statistics it shows the current
  // question text, and an empty one when the question no longer exists. Platforms and rows are
  // arrays, so their order counts: it follows the first appearance in time, qwen at T(1800) before
  // deepseek at T(2000) and kimi at T(2500).
  EXPECT_EQ(build_question_matrix(db.pool(), p.id), json::parse(R"({
    "providers": ["qwen", "deepseek", "kimi"],
    "rows": [
      {"questionId": "q1", "question": "best tools 2025?",
       "cells": {"qwen": {"samples": 1, "mentioned": 0, "rate": 0.0, "avgRank": null},
                 "deepseek": {"samples": 2, "mentioned": 1, "rate": 0.5, "avgRank": 1.0},
                 "kimi": {"samples": 1, "mentioned": 1, "rate": 1.0, "avgRank": 3.0}},
       "total": {"samples": 4, "mentioned": 2, "rate": 0.5}},
      {"questionId": "旧问题", "question": "",
       "cells": {"qwen": {"samples": 1, "mentioned": 0, "rate": 0.0, "avgRank": null}},
       "total": {"samples": 1, "mentioned": 0, "rate": 0.0}},
      {"questionId": "q2", "question": "Acme \"price\"?",
       "cells": {"deepseek": {"samples": 2, "mentioned": 2, "rate": 1.0, "avgRank": 3.0},
                 "kimi": {"samples": 1, "mentioned": 1, "rate": 1.0, "avgRank": 1.0}},
       "total": {"samples": 3, "mentioned": 3, "rate": 1.0}},
      {"questionId": "q3", "question": "compare?",
       "cells": {"kimi": {"samples": 1, "mentioned": 0, "rate": 0.0, "avgRank": null}},
       "total": {"samples": 1, "mentioned": 0, "rate": 0.0}}]})"));
  EXPECT_EQ(build_question_matrix(db.pool(), p.empty), json::parse(R"({"providers":[],"rows":[]})"));
}

TEST_F(SampleProjectTest, TopCitedUrls) {
  auto top = [&](int64_t limit, std::optional<std::string> host = {}, std::optional<std::string> platform = {}) {
    return collect_top_cited_urls(db.pool(), p.id, limit, host, platform);
  };
  // Citations come from all runs, analysed or not, and repeats within one answer count:
  // a.example/x has two from d1_1 and one from d2_1, where the blanks around it are trimmed. The
  // list of w1_1 contains the number 42 and adds nothing, not even its valid address; the
  // unparsable citations of d3_2 are ignored as well.
  EXPECT_EQ(top(20), json::parse(R"({"items":[
      {"url":"https://a.example/x","host":"a.example","count":3},
      {"url":"https://b.example/y","host":"b.example","count":2},
      {"url":"https://c.example/q","host":"c.example","count":2},
      {"url":"https://WWW.B.example/z?q=1","host":"WWW.B.example","count":1}],
      "uniqueUrls":4,"totalRefs":8,"citedTotal":8})"));
  // Limits below 1 are raised to 1.
  EXPECT_EQ(top(0)["items"].size(), 1u);
  EXPECT_EQ(top(-5)["items"].size(), 1u);
  EXPECT_EQ(top(20, " www.B.EXAMPLE "), json::parse(R"({"items":[
      {"url":"https://b.example/y","host":"b.example","count":2},
      {"url":"https://WWW.B.example/z?q=1","host":"WWW.B.example","count":1}],
      "uniqueUrls":2,"totalRefs":3,"citedTotal":3})"));
  // Equal counts are ordered by the address in byte order, which puts "WWW" before the lowercase
  // "b".
  EXPECT_EQ(top(20, std::nullopt, "kimi"), json::parse(R"({"items":[
      {"url":"https://WWW.B.example/z?q=1","host":"WWW.B.example","count":1},
      {"url":"https://b.example/y","host":"b.example","count":1}],
      "uniqueUrls":2,"totalRefs":2,"citedTotal":2})"));
  // The platform filter, unlike the host filter, is case-sensitive.
  EXPECT_EQ(top(20, std::nullopt, std::string("Kimi"))["totalRefs"], 0);
}

TEST_F(SampleProjectTest, QuestionDetailPages) {
  auto ids = [](const json& page) {
    std::vector<std::string> out;
    for (const auto& row : page) out.push_back(row["snapshotId"]);
    return out;
  };
  // Pages run from the newest answer to the oldest and include answers without a verdict and those
  // of incomplete runs.
  EXPECT_EQ(ids(question_detail_page(db.pool(), p.id, 5, 0)),
            (std::vector<std::string>{"d3_2", "d3_1", "k3_2", "k3_1", "k2_2"}));
  EXPECT_EQ(ids(question_detail_page(db.pool(), p.id, 300, 13)), (std::vector<std::string>{"k1_1", "d1_1"}));
  // A negative limit means no limit, zero gives an empty page, and a negative offset counts as
  // zero.
  EXPECT_EQ(question_detail_page(db.pool(), p.id, -1, 0).size(), 15u);
  EXPECT_EQ(question_detail_page(db.pool(), p.id, 0, 0), json::array());
  EXPECT_EQ(question_detail_page(db.pool(), p.id, 2, -7).size(), 2u);

  json page = question_detail_page(db.pool(), p.id, 2, 0);
  // d3_2 has no verdict and its citations are not JSON. The page reports this as not mentioned, an
  // empty sentiment and nulls, where the detail CSV writes "neutral" for the same answer.
  EXPECT_EQ(page[0], (json{{"snapshotId", "d3_2"},
                           {"provider", "deepseek"},
                           {"question", "compare?"},
                           {"sample", 0},
                           {"content", "He said \"hi\"\nline2\r\nend"},
                           {"citations", nullptr},
                           {"mentioned", false},
                           {"rank", nullptr},
                           {"sentiment", ""},
                           {"details", nullptr},
                           {"manualOverride", nullptr},
                           {"createdAt", T(3001)},
                           {"group", "对比"}}));
  // w1_2 has no stored question, so its group falls back to "general", the same value the group
  // filter of the CSV accepts.
  json old = question_detail_page(db.pool(), p.id, 1, 10)[0];
  EXPECT_EQ(old["snapshotId"], "w1_2");
  EXPECT_EQ(old["group"], "general");
  EXPECT_EQ(old["citations"], json::parse(R"(["https://c.example/q","https://c.example/q"])"));
  EXPECT_EQ(old["details"], json::parse(R"({"competitors":["Rival"]})"));
  EXPECT_EQ(question_detail_page(db.pool(), p.empty, 300, 0), json::array());
}

// Checks the UTF-8 byte order mark, which spreadsheet programs use to recognise the encoding, and
// returns the text after it.
std::string csv_body(const std::filesystem::path& file) {
  std::string text = veltora::testing::read_file(file);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  return text.substr(3);
}

TEST_F(SampleProjectTest, CsvFiles) {
  // POSIX offsets count westward, so "CST-8" is UTC+8 and T(3001), 23:03:21 UTC, prints as
  // 07:03:21 on the next day. tzset makes the C library take up the new value.
  veltora::testing::ScopedEnv tz("TZ", "CST-8");
  tzset();
  auto reports = db.dir() / "reports";

  auto results = export_results_csv(db.pool(), p.id, reports);
  EXPECT_EQ(results.parent_path(), reports);
  EXPECT_TRUE(results.filename().string().starts_with("results-"));
  // Only the 13 analysed answers appear, newest first, with the sample number counted from 0.
  // Quotes are doubled and a missing rank leaves the field empty.
  EXPECT_EQ(csv_body(results),
            "platform,question,sample,mentioned,rank,sentiment\n"
            "\"deepseek\",\"best tools?\",0,\"1\",1,\"positive\"\n"
            "\"kimi\",\"Acme \"\"price\"\"?\",0,\"1\",1,\"positive\"\n"
            "\"kimi\",\"compare?\",0,\"0\",,\"neutral\"\n"
            "\"kimi\",\"best tools?\",0,\"1\",3,\"positive\"\n"
            "\"deepseek\",\"Acme \"\"price\"\"?\",1,\"1\",4,\"mixed\"\n"
            "\"deepseek\",\"Acme \"\"price\"\"?\",0,\"1\",2,\"negative\"\n"
            "\"deepseek\",\"best tools?\",1,\"0\",,\"neutral\"\n"
            "\"deepseek\",\"best tools?\",0,\"1\",1,\"positive\"\n"
            "\"qwen\",\"旧问题\",0,\"0\",,\"neutral\"\n"
            "\"qwen\",\"best tools?\",0,\"0\",,\"neutral\"\n"
            "\"kimi\",\"best tools?\",1,\"1\",1,\"positive\"\n"
            "\"kimi\",\"best tools?\",0,\"1\",0,\"neutral\"\n"
            "\"deepseek\",\"best tools?\",0,\"1\",1,\"positive\"\n");

  const std::string header = "探测时间,平台,问题,分组,采样,提及,名次,情绪,已修正,回答原文\n";
  auto all = export_detail_csv(db.pool(), p.id, {}, reports);
  EXPECT_TRUE(all.filename().string().starts_with("detail-"));
  std::string body = csv_body(all);
  // Here samples count from 1. Each line feed in the answer becomes a blank while the carriage
  // return stays, so "line2\r\nend" turns into "line2\r end".
  EXPECT_TRUE(body.starts_with(header +
                               "\"2023-11-15 07:03:21\",\"deepseek\",\"compare?\",\"对比\",1,\"否\",,\"neutral\",\"否\","
                               "\"He said \"\"hi\"\" line2\r end\"\n"
                               "\"2023-11-15 07:03:20\",\"deepseek\",\"best tools?\",\"工具\",1,\"是\",1,\"positive\",\"否\","
                               "\"answer\"\n"))
      << body;
  EXPECT_TRUE(body.ends_with(
      "\"2023-11-14 06:13:20\",\"deepseek\",\"best tools?\",\"工具\",1,\"是\",1,\"positive\",\"否\",\"answer\"\n"));
  EXPECT_NE(body.find("\"2023-11-15 06:43:21\",\"qwen\",\"旧问题\",\"未分组\",1,\"否\",,\"neutral\",\"否\",\"answer\"\n"),
            std::string::npos);
  // The header and 15 answers. Counting line feeds counts rows only because the export removes
  // them from the answer text.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 16);

  // k3_2 has no verdict and still matches "no", so unanalysed answers count as not mentioned.
  DetailFilters kimi_not_mentioned{"kimi", std::nullopt, "no", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(csv_body(export_detail_csv(db.pool(), p.id, kimi_not_mentioned, reports)),
            header +
                "\"2023-11-15 06:55:03\",\"kimi\",\"Acme \"\"price\"\"?\",\"未分组\",2,\"否\",,\"neutral\",\"否\",\"answer\"\n"
                "\"2023-11-15 06:55:01\",\"kimi\",\"compare?\",\"对比\",1,\"否\",,\"neutral\",\"否\",\"answer\"\n");

  struct FilterCase {
    DetailFilters filters;
    size_t lines;
  };
  // Each count is the number of data rows; the check adds one for the header. In the time case the
  // cutoff T(2501) + 0.5 must keep its fraction: k2_2 at T(2501) drops out and four later answers
  // remain. The last case holds a quote that must be compared as plain text, matching no platform.
  std::vector<FilterCase> cases = {
      {{std::nullopt, "neutral"}, 7},                                          // unanalysed answers count as neutral
      {{std::nullopt, std::nullopt, "yes"}, 9},                                // mentioned
      {{std::nullopt, std::nullopt, std::nullopt, "PRICE"}, 4},                 // LIKE ignores ASCII case
      {{std::nullopt, std::nullopt, std::nullopt, "%"}, 15},                    // "%" keeps its meaning
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "general"}, 5},  // ungrouped and deleted
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, double(T(2501)) + 0.5}, 4},
      {{"", "", "", "", "", 0.0}, 15},                                          // empty filters apply nothing
      {{"x' OR 1=1 --"}, 0},
  };
  for (const auto& c : cases) {
    std::string text = csv_body(export_detail_csv(db.pool(), p.id, c.filters, reports));
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.lines + 1) << text;
  }

  auto empty = export_results_csv(db.pool(), p.empty, reports);
  EXPECT_EQ(csv_body(empty), "platform,question,sample,mentioned,rank,sentiment\n");
  // Nothing but finished files is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(reports)) {
    EXPECT_EQ(entry.path().extension(), ".csv") << entry.path();
  }
  tzset();
}

TEST_F(SampleProjectTest, RuleDiagnosisMaterial) {
  json m = compute_project_metrics(db.pool(), p.id);
  json c = compute_competitor_stats(db.pool(), p.id);
  // The averages weigh each platform equally: (0.75 + 0.667 + 0) / 3 gives 47%, not the 5/9 of all
  // samples. First place is 19% and top three 39% in the same way. The competitor line instead
  // uses rates over all samples, so Rival shows 56%.
  EXPECT_EQ(diagnosis_material(m, c),
            "- 总体：品牌可见性总分 58/100（样本 9），平均提及率 47%、首提率 19%、Top3 占位 39%。\n"
            "- 平台分化：最强「Kimi」74 分（提及 67%），最弱「通义」10 分（提及 0%），优先补弱平台的内容覆盖。\n"
            "- 情绪：正面 3 条、负面 1 条，存在口碑风险。负面样本可在明细中按「情绪=负面」筛选逐条复核。\n"
            "- 竞品格局：SOV 声量份额 42%，同题胜率 22%（胜 2 / 负 3 / 被截流 4），最强竞品「Rival」提及率 56%。\n"
            "- 被截流问题：3 个问题存在截流，「best tools?」最严重（2 次竞品在场而本品牌缺席），建议优先补充该场景内容。");
}

TEST_F(SampleProjectTest, ManualCorrectionChangesNothingButANewVerdictChangesTheSignature) {
  const std::string signature = metrics_signature(db.pool(), p.id);
  json before = compute_project_metrics(db.pool(), p.id);
  json competitors = compute_competitor_stats(db.pool(), p.id);
  json matrix = build_question_matrix(db.pool(), p.id);
  // Puts the document through get_metrics before any change, so the call after the new verdict
  // also shows that an earlier result is not returned again.
  EXPECT_EQ(get_metrics(db.pool(), p.id), before);

  // The correction contradicts the verdict of d2_1 in mention and sentiment, so it would show in
  // the figures if any of them read it. The detail row keeps the original verdict and carries the
  // correction beside it.
  projects::set_manual_override(db.pool(), "d2_1", {false, std::nullopt, "wrong", "negative"});
  EXPECT_EQ(metrics_signature(db.pool(), p.id), signature);
  EXPECT_EQ(compute_project_metrics(db.pool(), p.id), before);
  EXPECT_EQ(compute_competitor_stats(db.pool(), p.id), competitors);
  EXPECT_EQ(build_question_matrix(db.pool(), p.id), matrix);
  json row = question_detail_page(db.pool(), p.id, 1, 9)[0];
  EXPECT_EQ(row["snapshotId"], "d2_1");
  EXPECT_EQ(row["mentioned"], true);
  EXPECT_EQ(row["sentiment"], "positive");
  EXPECT_EQ(row["manualOverride"]["brand_mentioned"], false);
  EXPECT_EQ(row["manualOverride"]["note"], "wrong");

  // The last answer of d3 gets its verdict: d3 becomes deepseek's latest set, d2 its previous.
  db.verdict("d3_2", {0, std::nullopt, "neutral"});
  // Only the verdict count moves, from 13 to 14, and that is enough to mark the earlier metrics as
  // outdated.
  EXPECT_EQ(metrics_signature(db.pool(), p.id), "15:14:" + std::to_string(T(4000)) + ":8:0:0");
  json after = get_metrics(db.pool(), p.id);
  EXPECT_EQ(after["score"]["byProvider"][0]["samples"], 2);
  // d3 now has one mention at rank 1, positive, and one neutral miss: 25 + 30 + 15 = 70. The later
  // d4 does not take its place because it has no answers.
  EXPECT_EQ(after["score"]["byProvider"][0]["score"], 70.0);
  EXPECT_EQ(after["previousScore"]["byProvider"][0]["score"], 69.5);
}

}  // namespace
}  // namespace veltora::metrics
