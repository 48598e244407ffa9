// Saving GEO drafts and policy suggestions into the reports folder.

#include <time.h>

#include <fstream>
#include <sstream>

#include "knowledge/geo_assets.h"
#include "knowledge/knowledge_bridge.h"
#include "support/test_support.h"

namespace {

namespace k = veltora::knowledge;
namespace fs = std::filesystem;
using nlohmann::json;

// 2026-03-01 15:30:00 UTC, which is 23:30 in Shanghai.
constexpr int64_t kNow = 1772379000;

// Reads in binary so that the bytes are compared as written. A file that cannot be opened also
// gives "", which is why an expected empty file needs its own check for existence.
std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SavedFiles : public veltora::testing::KnowledgeBridge {
 protected:
  fs::path reports() const { return data_dir() / "reports"; }
};

TEST_F(SavedFiles, GeoFilesCarryTheBrandAndOneUtcStamp) {
  // Local time here would give 233000 in the file names, so the expected 153000 proves that the
  // stamp is in UTC.
  veltora::testing::ScopedEnv tz("TZ", "Asia/Shanghai");
  ::tzset();
  set_project("brand_name", "A/B:公司");
  // The empty FAQ text is deliberate: this call writes both files even when one has no content,
  // while save_policy_assets skips blank text.
  const k::GeoFiles files = k::save_geo_assets(pool, "p1", reports(), "# llms\n", "", kNow);
  EXPECT_EQ(files.llms, reports() / "llms-A_B_公司-20260301-153000.txt");
  EXPECT_EQ(files.faq, reports() / "faq-A_B_公司-20260301-153000.jsonld");
  EXPECT_EQ(content(files.llms), "# llms\n");
  EXPECT_TRUE(fs::exists(files.faq));
  EXPECT_EQ(content(files.faq), "");

  set_project("brand_name", "");
  // An empty brand leaves its place in the name empty, hence the two hyphens in a row.
  EXPECT_EQ(k::save_geo_assets(pool, "p1", reports(), "x", "y", kNow).llms.filename(), "llms--20260301-153000.txt");
  // Each reserved character or control byte becomes one underscore, and the Chinese character
  // stays.
  EXPECT_EQ(k::file_name_safe("a\\b/c:d*e?f\"g<h>i|j\x01k\x1f中"), "a_b_c_d_e_f_g_h_i_j_k_中");

  // Through the bridge: the data folder's reports, paths as text.
  const json saved = ok("save_geo_assets", {{"projectId", "p1"}, {"llmsTxt", "L"}, {"faqJsonld", "F"}});
  // The bridge stamps with the current time, so the folder is compared and not the whole name.
  EXPECT_EQ(fs::path(saved["llmsPath"].get<std::string>()).parent_path(), reports());
  EXPECT_EQ(content(saved["faqPath"].get<std::string>()), "F");
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(SavedFiles, PolicyFilesTable) {
  struct Case {
    std::string url;
    std::optional<std::string> robots, llms;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"https://www.Example.com/path", "User-agent: *\n", std::nullopt, {"robots-example.com-20260301-153000.txt"}},
      {"not a url", std::nullopt, "# l", {"llms-site-20260301-153000.txt"}},
      {"https://site.test", " \n ", std::nullopt, {}},
      {"https://site.test", "r", "l", {"robots-site.test-20260301-153000.txt", "llms-site.test-20260301-153000.txt"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& p : k::save_policy_assets(reports(), c.url, c.robots, c.llms, kNow)) {
      EXPECT_EQ(p.parent_path(), reports());
      names.push_back(p.filename().string());
    }
    EXPECT_EQ(names, c.names) << c.url;
  }
  EXPECT_EQ(content(reports() / "robots-site.test-20260301-153000.txt"), "r");

  // A null and a blank text both count as nothing to save, which gives an empty list and no error.
  // The next call leaves llmsTxt out entirely, with the same effect for that file.
  const json none = ok("save_policy_assets", {{"url", "https://www.x.test"}, {"robotsTxt", nullptr}, {"llmsTxt", "  "}});
  EXPECT_EQ(none, (json{{"paths", json::array()}}));
  const json one = ok("save_policy_assets", {{"url", "https://www.x.test"}, {"robotsTxt", "r"}});
  ASSERT_EQ(one["paths"].size(), 1u);
  EXPECT_TRUE(fs::path(one["paths"][0].get<std::string>()).filename().string().starts_with("robots-x.test-"));
}

}  // namespace
