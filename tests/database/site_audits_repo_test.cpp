/*
 * Tests how site audits are stored and listed, how their JSON is decoded, and how domain
 * verifications are looked up. Audits go in through insert_site_audit and come back singly by id
 * or as a list for one project, which must exist before the insert. Decoding is checked on a row
 * built by hand, with no database. Verification rows are written with raw SQL and only read
 * through the repository.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/repos/site_audit_parsed.h"
#include "database/repos/site_audits.h"
#include "repo_fixture.h"

namespace veltora::db {
namespace {

using testing::RepoDb;

// The defaults refer to project "p", so a test adds that project first. The two trailing nullopt
// values leave the review and the policy absent.
SiteAudit audit(const std::string& id, const std::string& project = "p") {
  return SiteAudit{id, project, "https://shop.example/", false, 71.5, "[]", "[]", std::nullopt, std::nullopt};
}

TEST(SiteAuditsRepo, AbsentReviewAndPolicyAreNull) {
  RepoDb db;
  db.add_project("p");
  SiteAudit plain = audit("a1");
  plain.is_competitor = true;
  plain.groups_json = R"([{"label":"g","score":50,"weight":1}])";
  insert_site_audit(db.pool(), plain);
  SiteAudit reviewed = audit("a2");
  // An empty review is not an absent one: a2 must read back as "", while a1 stays NULL.
  reviewed.ai_json = "";
  reviewed.policy_json = R"({"advice":[]})";
  insert_site_audit(db.pool(), reviewed);

  EXPECT_EQ(db.scalar("SELECT IFNULL(ai_json, 'NULL') || '/' || IFNULL(policy_json, 'NULL') FROM site_audits "
                      "WHERE id = 'a1'"),
            "NULL/NULL");
  auto row = get_site_audit_row(db.pool(), "a1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->url, "https://shop.example/");
  EXPECT_TRUE(row->is_competitor);
  EXPECT_EQ(row->score, 71.5);
  EXPECT_EQ(row->groups_json, plain.groups_json);
  EXPECT_EQ(row->ai_json, std::nullopt);
  EXPECT_EQ(row->policy_json, std::nullopt);
  EXPECT_GT(row->created_at, 0);
  auto row2 = get_site_audit_row(db.pool(), "a2");
  ASSERT_TRUE(row2);
  EXPECT_EQ(row2->ai_json, std::optional<std::string>(""));
  EXPECT_EQ(row2->policy_json, reviewed.policy_json);

  // The list gives an empty ai_json even for a1, where the read by id gives nullopt.
  for (const auto& listed : list_site_audit_rows(db.pool(), "p", 10)) EXPECT_EQ(listed.ai_json, "");
  EXPECT_EQ(get_site_audit_row(db.pool(), "missing"), std::nullopt);
  // An unknown project and an id already in use both end in a DbError.
  EXPECT_THROW(insert_site_audit(db.pool(), audit("a3", "no-such-project")), DbError);
  EXPECT_THROW(insert_site_audit(db.pool(), audit("a1")), DbError);
}

TEST(SiteAuditsRepo, ListIsNewestFirstWithTheLaterInsertFirstWithinASecond) {
  RepoDb db;
  db.add_project("p");
  db.add_project("q");
  for (const char* id : {"old", "same1", "same2", "new"}) insert_site_audit(db.pool(), audit(id));
  insert_site_audit(db.pool(), audit("elsewhere", "q"));
  // Sets the times afterwards, as the insert takes none. same1 and same2 share the value 20, so
  // only insertion order can separate them.
  db.pool().execute("UPDATE site_audits SET created_at = CASE id WHEN 'old' THEN 10 WHEN 'new' THEN 30 ELSE 20 END");
  auto ids = [&](int64_t limit) {
    std::string out;
    for (const auto& r : list_site_audit_rows(db.pool(), "p", limit)) out += r.id + " ";
    return out;
  };
  EXPECT_EQ(ids(10), "new same2 same1 old ");
  EXPECT_EQ(ids(2), "new same2 ");
  EXPECT_EQ(ids(0), "");
  // A negative limit means no limit, as in SQLite's LIMIT, while 0 returns nothing.
  EXPECT_EQ(ids(-1), "new same2 same1 old ");
  EXPECT_TRUE(list_site_audit_rows(db.pool(), "none", 10).empty());
}

TEST(SiteAuditsRepo, DecodingNeverFails) {
  // Broken text in groups_json turns into JSON null, while the mixed element types in checks_json
  // are kept.
  SiteAuditRow row{"id1", "u", false, 42.0, "not json", R"([1,"two",{"three":3}])", std::nullopt, 99, std::nullopt};
  ParsedSiteAudit parsed = decode_site_audit_row(row);
  EXPECT_EQ(parsed.id, "id1");
  EXPECT_TRUE(parsed.groups.is_null());
  ASSERT_EQ(parsed.checks.size(), 3u);
  EXPECT_EQ(parsed.checks[0], 1);
  EXPECT_EQ(parsed.checks[1], "two");
  EXPECT_EQ(parsed.checks[2]["three"], 3);
  EXPECT_EQ(parsed.score, 42.0);
  EXPECT_EQ(parsed.created_at, 99);

  // groups accepts any valid JSON, even an object, but checks must be an array: an object or
  // cut-off text gives an empty list.
  row.groups_json = R"({"any":"value"})";
  row.checks_json = R"({"not":"an array"})";
  parsed = decode_site_audit_row(row);
  EXPECT_EQ(parsed.groups["any"], "value");
  EXPECT_TRUE(parsed.checks.empty());
  row.checks_json = "[1,";
  EXPECT_TRUE(decode_site_audit_row(row).checks.empty());
}

TEST(SiteAuditsRepo, VerificationIsLookedUpByTheExactHost) {
  RepoDb db;
  db.pool().execute(
      "INSERT INTO site_verifications (id, domain, token, verified_at, created_at, scope_json) VALUES "
      "('v1', 'shop.example', '0123456789abcdef0123456789abcdef', NULL, 1, '{}'), "
      "('v2', 'done.example', 'ffffffffffffffffffffffffffffffff', 77, 1, '{\"maxPages\":5}')");
  auto pending = get_site_verification_row(db.pool(), "shop.example");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->domain, "shop.example");
  EXPECT_EQ(pending->token, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(pending->verified_at, std::nullopt);
  EXPECT_EQ(pending->scope_json, "{}");
  auto done = get_site_verification_row(db.pool(), "done.example");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->verified_at, 77);
  EXPECT_EQ(done->scope_json, "{\"maxPages\":5}");
  // The match is case-sensitive, so a caller must pass the host exactly as it was stored.
  EXPECT_EQ(get_site_verification_row(db.pool(), "Shop.Example"), std::nullopt);
  EXPECT_EQ(get_site_verification_row(db.pool(), "other.example"), std::nullopt);
}

}  // namespace
}  // namespace veltora::db
