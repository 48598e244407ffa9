// The scheduled site audit: the run record, the URL choice, the score-drop alert through a
// recording notifier and a webhook receiver on 127.0.0.1.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "automation/audit_chain.h"
#include "siteaudit/audit_fixture.h"

namespace {

using nlohmann::json;
using veltora::automation::run_audit_task;
using veltora::siteaudit::test::AuditBridge;
namespace reply = veltora::testing::site_reply;

TEST(AuditScoreDrop, ComparedInTenths) {
  struct Case {
    double previous, current;
    bool alert;
  };
  const Case cases[] = {
      {80.0, 75.0, true},  {64.1, 59.1, true},  {70.3, 65.3, true}, {80.0, 75.1, false},
      {75.0, 80.0, false}, {50.0, 50.0, false}, {100.0, 0.0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::automation::audit_score_dropped(c.previous, c.current), c.alert) << c.previous << " -> " << c.current;
  }
}

// Calls the audit chain directly, without the executor, for task t1 of project p1. An alert can
// leave by two ways and each has its own recorder: notified takes the notifier's text, receiver
// takes the webhook's HTTP request.
class AuditTask : public AuditBridge {
 protected:
  AuditTask() {
    verify("site.test");
    add_project("p1", "https://site.test");
    pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, created_at) VALUES ('t1', 'p1', 'audit', '0 9 * * *', 1)");
    pool.execute("INSERT INTO app_settings (key, value) VALUES ('webhook_url', ?)", receiver.url("/hook"));
  }

  // The task and project ids are those the constructor inserted, so a test varies the
  // configuration alone. The callback shows nothing on screen; it keeps the text for comparison
  // with the summary and the webhook body.
  veltora::scheduler::AutomationOutcome run(const json& config) {
    return run_audit_task(pool, "t1", "p1", config,
                          [this](veltora::db::DbPool&, const std::string& text) { notified.push_back(text); });
  }
  // Reads one column of the newest run. rowid settles the order of runs that share a started_at.
  // An empty result means either no run at all or an empty column.
  std::string stored_run(const std::string& column) {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT " + column + " FROM automation_runs ORDER BY started_at DESC, rowid DESC LIMIT 1");
    return st.step() ? st.text(0) : "";
  }
  // The caller picks created_at, so a small value such as 100 places the row before an audit made
  // at the present time.
  void add_audit(double score, int64_t created_at) {
    pool.execute(
        "INSERT INTO site_audits (id, project_id, url, score, created_at) VALUES (?, 'p1', 'https://site.test', ?, ?)",
        veltora::new_uuid_v4(), score, created_at);
  }

  std::vector<std::string> notified;
  veltora::testing::FakeAiPlatform receiver;
};

TEST_F(AuditTask, NoUrlOrAFailingAudit) {
  // A website of blanks and a tab has to count as missing, otherwise the fallback to the project
  // would hand the audit an unusable address.
  pool.execute("UPDATE projects SET website = ' \t '");
  // No url, an empty one, one of the wrong type and a configuration that is not an object: all
  // four must end as a skip, not as an exception.
  for (const json& config : {json::object(), json{{"url", ""}}, json{{"url", 5}}, json("x")}) {
    auto outcome = run(config);
    EXPECT_EQ(outcome.status, "skipped_empty") << config;
    EXPECT_EQ(outcome.summary, "未配置官网地址（任务配置或项目资料里都没有）");
    EXPECT_EQ(outcome.detail, json::object());
  }
  EXPECT_EQ(stored_run("status"), "skipped_empty");
  EXPECT_EQ(stored_run("detail_json"), "{}");

  // A configured address without a scheme is not replaced by the project's web site; the run fails
  // with the parser's text.
  auto outcome = run({{"url", "site.test"}});
  EXPECT_EQ(outcome.status, "failed");
  EXPECT_EQ(outcome.summary, "官网体检失败：无法从输入中解析域名");
  EXPECT_EQ(outcome.detail, json::object());
  EXPECT_EQ(stored_run("summary"), "官网体检失败：无法从输入中解析域名");
  // Four skipped runs from the loop and this failed one: skips are recorded too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_tasks WHERE last_status = 'failed'"), 1);
  EXPECT_TRUE(notified.empty());
  EXPECT_TRUE(receiver.requests().empty());
}

TEST_F(AuditTask, FirstAuditDropsAndRises) {
  // The project's web site is used when the configuration names none.
  auto first = run({{"url", ""}});
  ASSERT_EQ(first.status, "success") << first.summary;
  // The first run measures the score the fake site gets. The cases below are offsets from it, so
  // they hold even if the checks change their weights.
  const double score = first.detail["score"];
  const std::string id = first.detail["auditId"];
  EXPECT_EQ(first.detail, json({{"auditId", id}, {"score", score}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_audits WHERE id = '" + id + "'"), 1);
  EXPECT_TRUE(first.summary.starts_with("官网 https://site.test 体检 ")) << first.summary;
  EXPECT_TRUE(first.summary.ends_with("项通过）")) << first.summary;  // the first audit has no suffix
  EXPECT_EQ(stored_run("summary"), first.summary);
  EXPECT_TRUE(notified.empty());

  struct Case {
    std::string name;
    double previous;  // stored as the audit before the new one
    std::string alert;  // empty: none
  };
  // The fake site always scores the same; previous scores are placed around it.
  const std::vector<Case> cases = {
      {"drop of exactly 5", score + 5.0, "官网体检分数下降 5 分"},
      {"drop of 4.9", score + 4.9, ""},
      {"a rise", score - 10.0, ""},
  };
  int64_t at = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notified.clear();
    receiver.reset();
    // Removes the first audit and the one made by the previous case, which leaves the row added
    // next as the only possible predecessor.
    pool.execute("DELETE FROM site_audits");
    add_audit(c.previous, at++);
    // The address has a path that the stored audit lacks, yet the drop case must still find that
    // audit to compare with.
    auto outcome = run({{"url", "https://site.test/any/path"}});
    ASSERT_EQ(outcome.status, "success");
    if (c.alert.empty()) {
      EXPECT_TRUE(notified.empty());
      EXPECT_TRUE(receiver.requests().empty());
      EXPECT_EQ(outcome.summary.find("⚠"), std::string::npos) << outcome.summary;
      continue;
    }
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_TRUE(notified[0].starts_with(c.alert + "（")) << notified[0];
    EXPECT_TRUE(notified[0].ends_with("），请检查站点变更")) << notified[0];
    EXPECT_TRUE(outcome.summary.ends_with("；⚠ " + notified[0])) << outcome.summary;
    // The notifier's text is there once the run returns; the webhook request may arrive later and
    // has to be waited for.
    ASSERT_TRUE(receiver.wait_for_requests(1, std::chrono::seconds(120)));
    // The body is compared as raw JSON, so the line break appears as a backslash followed by n.
    EXPECT_NE(receiver.requests()[0].body.find("【Veltora预警】\\n" + notified[0]), std::string::npos)
        << receiver.requests()[0].body;
  }
}

TEST_F(AuditTask, SummaryCounts) {
  auto outcome = run(json::object());
  ASSERT_EQ(outcome.status, "success");
  // The audit's checks decide the counts: 23 in all, the passes of the fake site.
  auto conn = pool.acquire();
  // Counts the passes from the stored checks themselves. There is no WHERE clause because this
  // test makes a single audit.
  auto st = conn->prepare(
      "SELECT (SELECT COUNT(*) FROM json_each(checks_json) WHERE json_extract(value, '$.status') = 'pass'), "
      "json_array_length(checks_json) FROM site_audits");
  ASSERT_TRUE(st.step());
  const std::string counts = "（" + std::to_string(st.int64(0)) + "/" + std::to_string(st.int64(1)) + " 项通过）";
  EXPECT_EQ(st.int64(1), 23);
  EXPECT_TRUE(outcome.summary.ends_with(counts)) << outcome.summary << " " << counts;
}

}  // namespace
