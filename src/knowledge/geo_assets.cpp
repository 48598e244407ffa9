/*
 * Has the parser model draft two texts for a brand's web site, an llms.txt and an FAQ in JSON-LD,
 * and writes such texts to a reports directory. Generating and saving are separate:
 * generate_geo_assets returns the texts without writing a file, and save_geo_assets takes them
 * back as arguments. save_policy_assets does the same kind of saving for a site's robots and llms
 * texts, named by host instead of brand. All files go through write_file, and the names put into
 * them through file_name_safe.
 */
#include "knowledge/geo_assets.h"

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/projects.h"
#include "knowledge/fact_check.h"
#include "knowledge/texts.h"

namespace veltora::knowledge {

using nlohmann::json;

namespace {

constexpr uint32_t kGeoMaxTokens = 2000;
constexpr float kGeoTemperature = 0.3f;

// Gives at most six enabled questions, one per line without a final line break. With none the
// result is empty, and geo_prompt puts its own words in that place.
std::string pool_questions(db::DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT question FROM question_pool WHERE project_id = ? AND enabled = 1 ORDER BY rowid LIMIT 6");
  st.bind(1, project_id);
  std::string out;
  while (st.step()) {
    if (!out.empty()) out += '\n';
    out += st.text(0);
  }
  return out;
}

std::string string_member(const json& value, const char* key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// commit() comes last and returns the path, so a write that throws never gets that far.
std::filesystem::path write_file(const std::filesystem::path& dir, const std::string& name, std::string_view text) {
  StagedFile file(dir, name);
  file.write(text);
  return file.commit();
}

}  // namespace

std::string geo_prompt(const GeoPromptInput& in) {
  std::string s;
  s.append(texts::kGeo0).append(texts::kGeo1);
  // A missing website gets two different texts: a placeholder address inside the instructions
  // here, and a plain statement that there is no site in the data part below.
  s.append(in.website.empty() ? texts::kGeoPlaceholderSite : std::string_view(in.website));
  s.append(texts::kGeo2).append(texts::kGeo3);
  s.append(texts::kGeoBrand).append(in.brand_name);
  s.append(texts::kGeoDescription).append(in.description.empty() ? texts::kGeoNoDescription : std::string_view(in.description));
  s.append(texts::kGeoSite).append(in.website.empty() ? texts::kGeoNoSite : std::string_view(in.website));
  s.append(texts::kGeoQuestions).append("\n").append(in.questions.empty() ? texts::kGeoNoQuestions : std::string_view(in.questions));
  return s;
}

json generate_geo_assets(db::DbPool& pool, const std::string& project_id) {
  const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  GeoPromptInput input{profile.brand_name, std::string(trim_ws(profile.website)), std::string(trim_ws(profile.description)),
                       pool_questions(pool, project_id)};
  const ParserAnswer answer = run_parser_prompt(pool, geo_prompt(input), {kGeoMaxTokens, kGeoTemperature, texts::kGeoNoParser});
  const json value = parse_model_json(answer.text);
  std::string llms = string_member(value, "llms_txt");
  std::string faq = string_member(value, "faq_jsonld");
  // Both texts are required, so the caller never gets half a result. A member of another type
  // counts as missing, because string_member turns it into an empty text.
  if (llms.empty() || faq.empty()) throw Refusal(texts::kGeoIncomplete);
  json out = json::object();
  out["llmsTxt"] = std::move(llms);
  out["faqJsonld"] = std::move(faq);
  out["provider"] = answer.provider;
  return out;
}

// Replaces byte for byte, so the length stays the same: "A/B: C" becomes "A_B_ C".
std::string file_name_safe(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would count
    // as below 0x20; the cast keeps Chinese names intact.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|') {
      c = '_';
    }
  }
  return out;
}

// A time that cannot be formatted gives a fixed stamp, so the save still goes on.
std::string file_stamp(int64_t now) { return format_unix_seconds(now, false, "%Y%m%d-%H%M%S").value_or("00000000-000000"); }

GeoFiles save_geo_assets(db::DbPool& pool, const std::string& project_id, const std::filesystem::path& reports,
                         std::string_view llms_txt, std::string_view faq_jsonld, int64_t now) {
  const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  const std::string brand = file_name_safe(profile.brand_name);
  // One stamp serves both names, which lets the pair be recognised. The first file is already
  // committed when the second is written, so a failure there leaves it in place.
  const std::string stamp = file_stamp(now);
  GeoFiles files;
  files.llms = write_file(reports, "llms-" + brand + "-" + stamp + ".txt", llms_txt);
  files.faq = write_file(reports, "faq-" + brand + "-" + stamp + ".jsonld", faq_jsonld);
  return files;
}

// An absent or blank text produces no file, so the result holds zero to two paths, robots first.
// Trimming serves only that test; the text is written as given.
std::vector<std::filesystem::path> save_policy_assets(const std::filesystem::path& reports, std::string_view url,
                                                      const std::optional<std::string>& robots_txt,
                                                      const std::optional<std::string>& llms_txt, int64_t now) {
  // The host goes into a file name, so it gets the same treatment as a brand name.
  const std::string host = file_name_safe(normalize_domain(url).value_or("site"));
  const std::string stamp = file_stamp(now);
  std::vector<std::filesystem::path> paths;
  if (robots_txt && !trim_ws(*robots_txt).empty()) {
    paths.push_back(write_file(reports, "robots-" + host + "-" + stamp + ".txt", *robots_txt));
  }
  if (llms_txt && !trim_ws(*llms_txt).empty()) {
    paths.push_back(write_file(reports, "llms-" + host + "-" + stamp + ".txt", *llms_txt));
  }
  return paths;
}

}  // namespace veltora::knowledge
