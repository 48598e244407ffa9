// Stored audits read back through the bridge: the list with its limit, one audit, and the comparison
// of two, over rows the test writes straight into a database made by the program's start-up.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "commands/groups.h"
#include "projects/project_bridge.h"

namespace veltora::testing {
namespace {

using nlohmann::json;

class AuditReadsTest : public ProjectBridgeTest {
 protected:
  AuditReadsTest() : ProjectBridgeTest({site_audit_report_commands()}) {}

  // The id decides two more columns: the address is built from it, and an id that starts with "c"
  // is stored as a competitor's audit, so "comp" is one and "own" is not. A nullopt for ai or
  // policy is stored as NULL, a different case from an empty string.
  void put(const std::string& id, int64_t created_at, const std::string& checks = "[]",
           std::optional<std::string> ai = std::nullopt, std::optional<std::string> policy = std::nullopt,
           const std::string& project = "default", const std::string& groups = "[]") {
    pool.execute(
        "INSERT INTO site_audits (id, project_id, url, is_competitor, score, groups_json, checks_json, ai_json, "
        "created_at, policy_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, project, "https://" + id + ".example", id.starts_with("c") ? 1 : 0, 71.5, groups, checks, ai,
        created_at, policy);
  }

  std::vector<std::string> listed_ids(const json& args) {
    std::vector<std::string> ids;
    for (const auto& row : ok("list_site_audits", args)) ids.push_back(row.at("id"));
    return ids;
  }
};

// Gives the text of one check without brackets; callers join several with commas inside "[" and
// "]" to fill checks_json. The title is "T" plus the id, hence "Trobots" further down.
std::string check(const std::string& id, const std::string& status, const std::string& detail = "d") {
  return json({{"id", id}, {"title", "T" + id}, {"group", "g"}, {"status", status}, {"detail", detail},
               {"fix", "f"}})
      .dump();
}

TEST_F(AuditReadsTest, ListTakesThirtyByDefaultAndPassesTheLimitToTheQueryUnchanged) {
  // An audit row needs an existing project, so p2 is made first; "default" is used without being
  // inserted here.
  pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES ('p2', 'P', 'B', 0, 0)");
  // Times run from 1000 to 1034, which makes a34 the newest of these. With the two rows at 5000
  // the default project holds 37, more than the default limit of 30.
  for (int i = 0; i < 35; ++i) put("a" + std::to_string(i), 1000 + i);
  put("same-1", 5000);
  put("same-2", 5000);  // the same second: the later insert comes first
  // The newest row of the table belongs to p2, so a list that ignored the project would begin with
  // it.
  put("other", 9000, "[]", std::nullopt, std::nullopt, "p2");

  // An absent or null limit means 30. SQLite takes a negative LIMIT as no limit, so -1 gives the
  // project's 37 rows, and 0 gives none.
  const struct {
    json args;
    size_t count;
  } cases[] = {
      {{{"projectId", "default"}}, 30},
      {{{"projectId", "default"}, {"limit", nullptr}}, 30},
      {{{"projectId", "default"}, {"limit", 0}}, 0},
      {{{"projectId", "default"}, {"limit", -1}}, 37},
      {{{"projectId", "default"}, {"limit", 3}}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_ids(c.args).size(), c.count) << c.args.dump();

  auto ids = listed_ids({{"projectId", "default"}, {"limit", 3}});
  EXPECT_EQ(ids, (std::vector<std::string>{"same-2", "same-1", "a34"}));
  // A fraction is refused, not rounded; the wording of the error is left open.
  EXPECT_NE(error("list_site_audits", {{"projectId", "default"}, {"limit", 1.5}}), "");
}

TEST_F(AuditReadsTest, SummariesAndAnswersReadMissingOrBrokenColumnsAsNull) {
  put("plain", 10);                                                      // no review, no policy
  put("reviewed", 20, "not json", R"({"score":80})", R"({"robots":"x"})");
  put("empty-review", 30, "[]", std::string());

  json list = ok("list_site_audits", {{"projectId", "default"}});
  ASSERT_EQ(list.size(), 3u);
  // Whole objects are compared, so a summary that began to carry checks, groups or the review
  // itself would fail here.
  EXPECT_EQ(list[0], json::parse(R"({"createdAt":30,"hasAi":false,"id":"empty-review","isCompetitor":false,
      "score":71.5,"url":"https://empty-review.example"})"));
  EXPECT_EQ(list[1].at("hasAi"), true);
  EXPECT_EQ(list[2].at("hasAi"), false);

  EXPECT_EQ(ok("get_site_audit", {{"auditId", "plain"}}).dump(),
            R"({"ai":null,"checks":[],"createdAt":10,"groups":[],"id":"plain","isCompetitor":false,)"
            R"("policy":null,"score":71.5,"url":"https://plain.example"})");
  json reviewed = ok("get_site_audit", {{"auditId", "reviewed"}});
  // A column that does not parse turns into null by itself; the review and policy of the same row
  // are still read.
  EXPECT_EQ(reviewed.at("checks"), nullptr);
  EXPECT_EQ(reviewed.at("ai"), json::parse(R"({"score":80})"));
  EXPECT_EQ(reviewed.at("policy"), json::parse(R"({"robots":"x"})"));
  EXPECT_EQ(ok("get_site_audit", {{"auditId", "empty-review"}}).at("ai"), nullptr);

  EXPECT_EQ(error("get_site_audit", {{"auditId", "nope"}}), "体检记录不存在");
}

TEST_F(AuditReadsTest, ComparisonFollowsTheFirstAuditAndSkipsChecksTheSecondLacks) {
  put("own", 100, "[" + check("robots", "pass") + "," + check("llms", "warn") + "," + check("faq", "fail") + "]",
      std::nullopt, std::nullopt, "default", R"([{"key":"g","score":50}])");
  // Another order, a duplicate id (the first wins), no "llms", an id that is not a string.
  put("comp", 200,
      "[" + check("faq", "pass", "first") + "," + check("faq", "fail", "second") + "," + check("robots", "fail") +
          R"(,{"id":5,"status":"pass"}])",
      std::nullopt, std::nullopt, "default", "not json");
  put("broken", 300, "not json");

  json cmp = ok("compare_audits", {{"ownAuditId", "own"}, {"competitorAuditId", "comp"}});
  EXPECT_EQ(cmp.at("own").dump(),
            R"({"createdAt":100,"groups":[{"key":"g","score":50}],"score":71.5,"url":"https://own.example"})");
  EXPECT_EQ(cmp.at("competitor").at("groups"), nullptr);
  // robots comes before faq although the second audit stores them the other way round, and the
  // detail "first" shows which of its two faq entries was taken.
  EXPECT_EQ(cmp.at("checks").dump(),
            R"([{"competitor":{"detail":"d","status":"fail"},"group":"g","id":"robots",)"
            R"("own":{"detail":"d","status":"pass"},"title":"Trobots"},)"
            R"({"competitor":{"detail":"first","status":"pass"},"group":"g","id":"faq",)"
            R"("own":{"detail":"d","status":"fail"},"title":"Tfaq"}])");

  EXPECT_EQ(ok("compare_audits", {{"ownAuditId", "own"}, {"competitorAuditId", "own"}}).at("checks").size(), 3u);
  // Unreadable checks on either side leave nothing to pair: the answer is an empty array, not null
  // and not an error.
  EXPECT_EQ(ok("compare_audits", {{"ownAuditId", "broken"}, {"competitorAuditId", "own"}}).at("checks"),
            json::array());
  EXPECT_EQ(ok("compare_audits", {{"ownAuditId", "own"}, {"competitorAuditId", "broken"}}).at("checks"),
            json::array());

  // With both ids unknown, the first audit is the one reported.
  const struct {
    const char* own;
    const char* competitor;
    const char* text;
  } refusals[] = {
      {"nope", "nope", "自己的体检记录不存在"},
      {"nope", "own", "自己的体检记录不存在"},
      {"own", "nope", "竞品体检记录不存在"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(error("compare_audits", {{"ownAuditId", r.own}, {"competitorAuditId", r.competitor}}), r.text);
  }
}

TEST_F(AuditReadsTest, ACheckWithoutTitleOrStatusComparesWithNulls) {
  put("a", 1, R"([{"id":"x"}])");
  put("b", 2, R"([{"id":"x","status":"pass"}])");
  json cmp = ok("compare_audits", {{"ownAuditId", "a"}, {"competitorAuditId", "b"}});
  // The shared id is enough to pair the two; fields that a check lacks appear as null instead of
  // being left out.
  EXPECT_EQ(cmp.at("checks").dump(),
            R"([{"competitor":{"detail":null,"status":"pass"},"group":null,"id":"x",)"
            R"("own":{"detail":null,"status":null},"title":null}])");
}

}  // namespace
}  // namespace veltora::testing
