// The brand profile, materials, internal links and concept cards through a real bridge over a
// database made by the program's start-up: exact round trips, the stored list text, strict argument
// types, byte-order listings and deletes that match exactly.

#include "database/pool.h"
#include "projects/project_bridge.h"

namespace {

using namespace veltora;
using nlohmann::json;

// Fixture that gives the bridge only the content-factory commands and adds a direct look at the
// database. The tests send arguments by name and compare the JSON that comes back. Where a listing
// could hide how a value is kept, they read the column itself through stored, and they use raw SQL
// to plant text that the save command was not asked to write. Rows are scoped by projectId, and
// most checks use project p.
class AssetCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  AssetCommands() : ProjectBridgeTest({content_factory_commands()}) {}

  // Reads the first column of the first row as text, so a COUNT comes back as "1". The SQL must
  // have exactly one placeholder, which receives the project. A query without a row fails the test
  // but does not stop it, because EXPECT is not fatal.
  std::string stored(const std::string& sql, const std::string& project) {
    auto conn = pool.acquire();
    auto st = conn->prepare(sql);
    st.bind(1, project);
    EXPECT_TRUE(st.step()) << sql;
    return st.text(0);
  }
};

// Chosen to expose any tidying: spaces around the name, empty strings, an empty list, a repeated
// platform, and an entry that needs both a quote and a backslash escaped.
const json kProfile = json::parse(R"({"name": " Veltora ", "product_boundary": "只做监测，不做投放",
  "disclaimer": "*口径说明：以官网为准", "pricing": "", "free_tier": "每月 3 次",
  "platforms": ["知乎", "CSDN", "知乎", "say \"hi\"\\"], "forbidden_phrases": []})");

TEST_F(AssetCommands, BrandProfileRoundTrip) {
  EXPECT_EQ(ok("cf_get_brand_profile", {{"projectId", "p"}}), nullptr);

  // An unknown key must not block the save, yet it must not come back either. Comparing with
  // kProfile instead of with_extra proves that it was dropped.
  json with_extra = kProfile;
  with_extra["id"] = "ignored";
  EXPECT_EQ(ok("cf_save_brand_profile", {{"projectId", "p"}, {"profile", with_extra}}), nullptr);
  const json got = ok("cf_get_brand_profile", {{"projectId", "p"}});
  EXPECT_EQ(got, kProfile);
  EXPECT_FALSE(got.contains("id"));

  // Compact list text with raw UTF-8, order and duplicates kept.
  EXPECT_EQ(stored("SELECT platforms FROM cf_brand_profiles WHERE project_id = ?", "p"),
            R"(["知乎","CSDN","知乎","say \"hi\"\\"])");
  // An empty list is stored as the two characters [], not as NULL or empty text.
  EXPECT_EQ(stored("SELECT forbidden_phrases FROM cf_brand_profiles WHERE project_id = ?", "p"), "[]");

  // Members in declared order, non-ASCII as itself.
  EXPECT_EQ(ok_text("cf_get_brand_profile", {{"projectId", "p"}}),
            R"({"name":" Veltora ","product_boundary":"只做监测，不做投放","disclaimer":"*口径说明：以官网为准",)"
            R"("pricing":"","free_tier":"每月 3 次","platforms":["知乎","CSDN","知乎","say \"hi\"\\"],)"
            R"("forbidden_phrases":[]})");

  // A missing key is refused and the stored row stays as it was.
  json missing = kProfile;
  // An empty list is acceptable but an absent one is not, and the error has to name the field.
  missing.erase("forbidden_phrases");
  EXPECT_NE(error("cf_save_brand_profile", {{"projectId", "p"}, {"profile", missing}}).find("forbidden_phrases"),
            std::string::npos);
  // The key is present this time, so only the strict type check can refuse it. The read two lines
  // down covers both refused saves.
  json null_name = kProfile;
  null_name["name"] = nullptr;
  EXPECT_NE(error("cf_save_brand_profile", {{"projectId", "p"}, {"profile", null_name}}), "");
  EXPECT_EQ(ok("cf_get_brand_profile", {{"projectId", "p"}}), kProfile);

  // A second save replaces everything; still one row.
  json second = kProfile;
  // One list shrinks to empty and the other grows, so a save that merged with the old row instead
  // of replacing it would show up here.
  second["platforms"] = json::array();
  second["forbidden_phrases"] = {"最好", "第一"};
  ok("cf_save_brand_profile", {{"projectId", "p"}, {"profile", second}});
  EXPECT_EQ(ok("cf_get_brand_profile", {{"projectId", "p"}}), second);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM cf_brand_profiles WHERE project_id = ?", "p"), "1");
  EXPECT_EQ(stored("SELECT forbidden_phrases FROM cf_brand_profiles WHERE project_id = ?", "p"), R"(["最好","第一"])");

  // A corrupt stored list reads as [] for that field only.
  pool.acquire()->execute("UPDATE cf_brand_profiles SET platforms = '', forbidden_phrases = ' [\"x\"] '");
  // Only the phrases change here, since second already has an empty platforms list. The stored
  // text has spaces around the array and still parses, giving ["x"].
  json expected = second;
  expected["forbidden_phrases"] = {"x"};
  EXPECT_EQ(ok("cf_get_brand_profile", {{"projectId", "p"}}), expected);
  // Valid JSON is not enough: one element that is not a string turns the whole list into [], while
  // the command still succeeds and the other fields keep their values.
  pool.acquire()->execute("UPDATE cf_brand_profiles SET forbidden_phrases = '[1]'");
  expected["forbidden_phrases"] = json::array();
  EXPECT_EQ(ok("cf_get_brand_profile", {{"projectId", "p"}}), expected);
}

// Materials have no unique content: adding A twice leaves two rows with their own source and
// verified flag. The expected listing is the exact reverse of the four adds.
TEST_F(AssetCommands, MaterialsAreListedNewestFirstAndDeletedByExactContent) {
  const json p = {{"projectId", "p"}};
  EXPECT_EQ(ok("cf_list_materials", p), json::array());
  auto add = [&](const std::string& content, const std::string& source, bool verified) {
    EXPECT_EQ(ok("cf_add_material",
                 {{"projectId", "p"}, {"content", content}, {"source", source}, {"verified", verified}}),
              nullptr);
  };
  add("A", "", false);
  add("B", "官网", true);
  add("A", "again", true);
  // The trailing space makes this a different content from B, and it must survive storage
  // untouched.
  add("B ", "", true);
  EXPECT_EQ(ok("cf_list_materials", p),
            json::parse(R"([{"content":"B ","source":"","verified":true},{"content":"A","source":"again","verified":true},
              {"content":"B","source":"官网","verified":true},{"content":"A","source":"","verified":false}])"));

  // No coercion to boolean: 1, the text "true" and null are each refused. The size check below
  // shows that none of these attempts left a row behind.
  for (const json& bad : {json(1), json("true"), json(nullptr)}) {
    EXPECT_NE(error("cf_add_material", {{"projectId", "p"}, {"content", "x"}, {"source", ""}, {"verified", bad}}), "")
        << bad;
  }
  EXPECT_NE(error("cf_add_material", {{"projectId", "p"}, {"content", nullptr}, {"source", ""}, {"verified", true}}),
            "");
  EXPECT_EQ(ok("cf_list_materials", p).size(), 4u);

  // One delete removes both A rows, whatever their source, taking the list from four to two. The
  // next two calls match nothing, by project and by content, and must leave the remaining rows
  // alone.
  ok("cf_delete_material", {{"projectId", "p"}, {"content", "A"}});
  ok("cf_delete_material", {{"projectId", "other"}, {"content", "B"}});
  ok("cf_delete_material", {{"projectId", "p"}, {"content", "nothing"}});
  EXPECT_EQ(ok("cf_list_materials", p),
            json::parse(R"([{"content":"B ","source":"","verified":true},{"content":"B","source":"官网","verified":true}])"));
}

TEST_F(AssetCommands, LinksByKindThenTitleInByteOrder) {
  const json p = {{"projectId", "p"}};
  // The url key is not part of a link. It is sent on each add to show that it is accepted and then
  // left out of the listing.
  auto add = [&](const std::string& title, const std::string& path, const std::string& kind) {
    ok("cf_add_internal_link", {{"projectId", "p"}, {"link", {{"title", title}, {"path", path}, {"kind", kind}, {"url", "x"}}}});
  };
  add("b", "/learn/b", "learn");
  add("中文", "/blog/z", "blog");
  add("Zeta", "/blog/same", "blog");
  add("alpha", "/blog/a", "blog");
  // Same title, path and kind as an earlier add. Links are not merged, so the listing holds this
  // one twice.
  add("Zeta", "/blog/same", "blog");
  const json listed = ok("cf_list_internal_links", p);
  std::vector<std::string> titles;
  // Joins kind and title so that one comparison checks both sort keys.
  for (const auto& l : listed) titles.push_back(l.at("kind").get<std::string>() + ":" + l.at("title").get<std::string>());
  // Byte order puts Z (0x5A) before a (0x61), and the Chinese title, whose first UTF-8 byte is
  // 0xE4, after both. An order that ignored case would put alpha before Zeta.
  EXPECT_EQ(titles, (std::vector<std::string>{"blog:Zeta", "blog:Zeta", "blog:alpha", "blog:中文", "learn:b"}));
  EXPECT_FALSE(listed[0].contains("url"));

  // A missing kind is refused by name, and a number is not turned into a title. Neither attempt
  // may add a row, or the final count would be off.
  EXPECT_NE(error("cf_add_internal_link", {{"projectId", "p"}, {"link", {{"title", "t"}, {"path", "/x"}}}}).find("kind"),
            std::string::npos);
  EXPECT_NE(error("cf_add_internal_link", {{"projectId", "p"}, {"link", {{"title", 1}, {"path", "/x"}, {"kind", "k"}}}}),
            "");
  // Deleting by path takes both copies of /blog/same, so five links become three.
  ok("cf_delete_internal_link", {{"projectId", "p"}, {"path", "/blog/same"}});
  EXPECT_EQ(ok("cf_list_internal_links", p).size(), 3u);
}

TEST_F(AssetCommands, ConceptCardsUpsertByExactTerm) {
  const json p = {{"projectId", "p"}};
  auto upsert = [&](const std::string& term, const std::string& definition) {
    EXPECT_EQ(ok("cf_upsert_concept_card", {{"projectId", "p"}, {"term", term}, {"definition", definition}}), nullptr);
  };
  upsert("GEO", "旧");
  // Remembers the row's id before the second upsert. The lambda ends the statement and releases
  // the connection before the next command runs. No project filter is needed, as only one card
  // exists at this point.
  const std::string first_id = [&] {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT id FROM cf_concept_cards WHERE term = 'GEO'");
    EXPECT_TRUE(st.step());
    return st.text(0);
  }();
  upsert("GEO", "生成式引擎优化");
  // Terms are compared exactly: another case, a leading space and an empty term each make a new
  // card instead of updating GEO.
  upsert("geo", "小写");
  upsert(" GEO", "前导空格");
  upsert("", "空术语");
  // Four cards from five upserts, sorted by the bytes of the term: empty first, then space (0x20),
  // G (0x47) and g (0x67).
  EXPECT_EQ(ok("cf_list_concept_cards", p),
            json::parse(R"([{"term":"","definition":"空术语"},{"term":" GEO","definition":"前导空格"},
              {"term":"GEO","definition":"生成式引擎优化"},{"term":"geo","definition":"小写"}])"));
  // The same id shows that the row was updated in place, not deleted and inserted again.
  EXPECT_EQ(stored("SELECT id FROM cf_concept_cards WHERE term = 'GEO' AND project_id = ?", "p"), first_id);

  // Geo matches neither GEO nor geo. Of the three calls only the second removes a card, and
  // repeating it is no error, so three of four remain.
  ok("cf_delete_concept_card", {{"projectId", "p"}, {"term", "Geo"}});
  ok("cf_delete_concept_card", {{"projectId", "p"}, {"term", "geo"}});
  ok("cf_delete_concept_card", {{"projectId", "p"}, {"term", "geo"}});
  EXPECT_EQ(ok("cf_list_concept_cards", p).size(), 3u);
  EXPECT_EQ(ok("cf_list_concept_cards", {{"projectId", "q"}}), json::array());
}

}  // namespace
