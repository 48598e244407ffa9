/*
 * Answers read requests by running SELECT statements or metric functions and shaping the results
 * into JSON documents. Missing values mostly go out as null or an empty list. Some optional parts
 * are logged and left empty when their read fails; other database errors leave as exceptions. The
 * writing brief takes the longest path: the project metrics decide whether there is anything to
 * say, per-provider rows are folded into one item per question, and the weakest and strongest
 * questions are joined with sources, competitors and the brand profile. Linting stands apart and
 * takes no pool.
 */
#include "cli/readapi.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "cli/bootstrap.h"
#include "cli/read_args.h"
#include "content_factory/lint.h"
#include "content_factory/lint_turn.h"
#include "content_factory/rule_pack.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/unicode.h"
#include "core/version.h"
#include "database/pool.h"
#include "database/repos/projects.h"
#include "database/settings.h"
#include "metrics/answers.h"
#include "metrics/insights.h"
#include "metrics/project_metrics.h"
#include "platforms/catalog.h"

namespace veltora::cli {

using nlohmann::json;

namespace {
// A part of a document left out for a failed read is said here, on standard error.
constexpr const char* kLogTarget = "veltora_lib::cli::readapi";
}  // namespace

json list_projects_tool(db::DbPool& pool) {
  auto conn = pool.acquire();
  std::vector<json> projects;
  auto rows = conn->prepare("SELECT id, name, brand_name FROM projects ORDER BY created_at, rowid");
  // The project rows are read to the end before the per-project queries start on the same
  // connection. The cost is one query plus two for each project.
  std::vector<ProjectRef> refs;
  while (rows.step()) refs.push_back({rows.text(0), rows.text(1), rows.text(2)});
  json list = json::array();
  for (const ProjectRef& p : refs) {
    auto questions = conn->prepare("SELECT COUNT(*) FROM question_pool WHERE project_id = ?");
    questions.bind(1, p.id);
    questions.step();
    std::int64_t question_count = questions.int64(0);
    // An aggregate without GROUP BY gives one row even when nothing matches, so the result of
    // step() needs no check. For a project without runs MAX is NULL, which goes out as a null
    // latestProbeAt.
    auto latest = conn->prepare("SELECT MAX(created_at) FROM probe_runs WHERE project_id = ?");
    latest.bind(1, p.id);
    latest.step();
    std::optional<std::int64_t> latest_at = latest.opt_int64(0);
    list.push_back({{"brandName", p.brand_name},
                    {"id", p.id},
                    {"latestProbeAt", latest_at ? json(*latest_at) : json()},
                    {"name", p.name},
                    {"questionCount", question_count}});
  }
  // Members of a braced list are evaluated from left to right, so the size is taken before the
  // list is moved away. `count` has to stay ahead of the moved member; the other documents here
  // that pair a count with a moved list rely on the same order.
  return {{"count", list.size()}, {"projects", std::move(list)}};
}

json get_meta(const DatabaseContext& context) {
  db::DbPool pool = context.read_pool;
  auto conn = pool.acquire();
  std::int64_t project_count = 0;
  {
    auto st = conn->prepare("SELECT id, name, brand_name FROM projects ORDER BY created_at, rowid");
    while (st.step()) ++project_count;
  }
  auto runs = conn->prepare("SELECT COUNT(*), MAX(created_at) FROM probe_runs");
  runs.step();
  std::int64_t run_count = runs.int64(0);
  // NULL when there are no runs at all, while COUNT in the same row is then 0.
  std::optional<std::int64_t> latest = runs.opt_int64(1);
  json platforms = json::array();
  for (const auto& platform : platforms::platform_catalog()) {
    platforms.push_back({{"id", platform.id}, {"name", platform.name}});
  }
  // The data directory is cleaned to valid UTF-8 because a file system path may hold other bytes,
  // and the JSON library's default dump throws on those.
  return {{"tool", "cv"},
          {"contractVersion", "1.0"},
          {"appVersion", kVersion},
          {"schemaVersion", kRequiredSchemaVersion},
          {"dataDir", sanitize_utf8(context.data_dir.string())},
          {"projectCount", project_count},
          {"probeRunCount", run_count},
          {"latestProbeAt", latest ? json(*latest) : json()},
          {"timeUnit", "unix-seconds"},
          {"platforms", std::move(platforms)}};
}

json get_trend(db::DbPool& pool, const std::string& project_id, std::uint32_t days, std::int64_t now) {
  json rows = metrics::metrics_by_day(pool, project_id);
  // A UTC date, like the days of the rows: a local date would hide today's rows east of UTC. A
  // start before 0001-01-01 (days up to 2^32 fit 64 bits) keeps every stored day.
  constexpr std::int64_t kFirstCalendarSecond = -62135596800;  // 0001-01-01T00:00:00Z
  // The cast comes before the multiplication: in 32 bits the product would wrap from 49,711 days
  // on. The start day itself is included, so 7 days asked on the 20th give the 13th to the 20th,
  // up to eight dates.
  const std::int64_t start = now - static_cast<std::int64_t>(days) * 86400;
  std::string first_day =
      start < kFirstCalendarSecond ? std::string() : format_unix_seconds(start, false, "%Y-%m-%d").value_or("");
  json kept = json::array();
  for (json& row : rows) {
    // Year-month-day text of fixed width sorts like the dates it names, so a plain text comparison
    // is enough. An empty first_day is not greater than any text and keeps every row. A row
    // without a date counts as empty text and is dropped whenever there is a real first day. There
    // is no upper bound.
    if (row.value("date", std::string()) >= first_day) kept.push_back(std::move(row));
  }
  return {{"days", days}, {"byDay", std::move(kept)}};
}

json get_problems(db::DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  json questions = json::array();
  std::int64_t enabled = 0;
  std::int64_t brand = 0;
  std::int64_t category = 0;
  std::int64_t competitor = 0;
  {
    auto st = conn->prepare(
        "SELECT id, question, question_type, enabled, category FROM question_pool WHERE project_id = ? "
        "ORDER BY created_at, rowid");
    st.bind(1, project_id);
    while (st.step()) {
      std::string type = st.text(2);
      // Only a stored 1 counts as enabled. The bool then adds 0 or 1 to the counter, as the three
      // comparisons below do.
      bool on = st.int64(3) == 1;
      enabled += on;
      brand += type == "brand";
      // Here "category" is a value of question_type; the column named category is the question's
      // group and goes out as `group`. A question of some other type is in `count` but in none of
      // the three figures: 5 questions with 2 brand, 1 category, 1 competitor and 1 other give a
      // count of 5 and a byType sum of 4.
      category += type == "category";
      competitor += type == "competitor";
      questions.push_back(
          {{"id", st.text(0)}, {"question", st.text(1)}, {"type", type}, {"enabled", on}, {"group", st.text(4)}});
    }
  }
  json groups = json::array();
  try {
    std::vector<std::string> names;
    auto defined = conn->prepare("SELECT name FROM question_groups WHERE project_id = ? ORDER BY created_at, rowid");
    defined.bind(1, project_id);
    while (defined.step()) names.push_back(defined.text(0));
    // Questions can carry a group name that has no row in question_groups. Such names are appended
    // after the defined ones, which keep their order of creation; the order among the appended
    // names is left to the database.
    auto used = conn->prepare(
        "SELECT DISTINCT category FROM question_pool WHERE project_id = ? AND category != 'general' "
        "AND category != '' AND category IS NOT NULL");
    used.bind(1, project_id);
    while (used.step()) {
      std::string name = used.text(0);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    // Assigned only after both queries have finished, so a failure in either leaves the empty
    // array and never half a list.
    groups = names;
  } catch (const db::DbError& e) {
    // The group list is an extra: the questions stand without it.
    VLOG_WARN(kLogTarget, "[Read] 项目 {} 的分组读取失败，groups 留空: {}", project_id, e.what());
  }
  return {{"count", questions.size()},
          {"enabledCount", enabled},
          {"byType", {{"brand", brand}, {"category", category}, {"competitor", competitor}}},
          {"groups", std::move(groups)},
          {"questions", std::move(questions)}};
}

json get_audits(db::DbPool& pool, const std::string& project_id, std::uint32_t limit) {
  // An out-of-range limit is moved to the nearest bound, not refused: 0 reads one audit and 500
  // reads 100.
  std::uint32_t bounded = std::clamp<std::uint32_t>(limit, 1, 100);
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, url, is_competitor, score, IFNULL(ai_json, ''), created_at FROM site_audits "
      "WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  st.bind_all(project_id, static_cast<std::int64_t>(bounded));
  json audits = json::array();
  while (st.step()) {
    // Stored AI text that does not parse makes only aiReview null; the audit stays in the list and
    // in the count.
    audits.push_back({{"id", st.text(0)},
                      {"url", st.text(1)},
                      {"isCompetitor", st.boolean(2)},
                      {"score", finite_or_null(st.real(3))},
                      {"createdAt", st.int64(5)},
                      {"aiReview", parse_cached_json(st.text(4))}});
  }
  return {{"count", audits.size()}, {"audits", std::move(audits)}};
}

Expected<json, std::string> get_audit(db::DbPool& pool, const std::string& audit_id, const ProjectRef& project) {
  auto conn = pool.acquire();
  {
    auto owner = conn->prepare("SELECT project_id FROM site_audits WHERE id = ?");
    owner.bind(1, audit_id);
    // A missing record and one owned by another project get the same text, so the answer does not
    // reveal that the id exists elsewhere.
    if (!owner.step() || owner.text(0) != project.id) {
      return unexpected(fmt::format("体检记录不存在或不属于项目「{}」", project.name));
    }
  }
  auto st = conn->prepare(
      "SELECT id, url, is_competitor, score, groups_json, checks_json, ai_json, created_at, policy_json "
      "FROM site_audits WHERE id = ?");
  st.bind(1, audit_id);
  // This is a statement of its own, separate from the ownership check, and the column reads below
  // need a current row.
  if (!st.step()) return unexpected(fmt::format("体检记录不存在：{}", audit_id));
  // Columns are read by their position in the SELECT, which differs from the order of the members:
  // created_at is 7 and policy_json is 8. Changing the column list means changing these numbers
  // too. Each stored JSON text is parsed separately, so one that does not read makes only its own
  // member null.
  json audit = {{"id", st.text(0)},
                {"url", st.text(1)},
                {"isCompetitor", st.boolean(2)},
                {"score", finite_or_null(st.real(3))},
                {"createdAt", st.int64(7)},
                {"groups", parse_cached_json(st.opt_text(4))},
                {"checks", parse_cached_json(st.opt_text(5))},
                {"aiReview", parse_cached_json(st.opt_text(6))},
                {"policy", parse_cached_json(st.opt_text(8))}};
  return json{{"audit", std::move(audit)}};
}

json get_insights(db::DbPool& pool, const std::string& project_id) {
  // Each key is read under its own catch, so a failed diagnosis read does not take the brand
  // insights with it. A failed read and a missing setting both end as null in the document; only
  // the log tells them apart.
  auto stored = [&](const std::string& key) -> std::optional<std::string> {
    try {
      return db::get_setting(pool, key);
    } catch (const db::DbError& e) {
      VLOG_WARN(kLogTarget, "[Read] {} 读取失败，按尚未生成: {}", key, e.what());
      return std::nullopt;
    }
  };
  json analyses = json::object();
  const std::string prefix = db::setting_keys::ai_source_analysis_prefix(project_id);
  try {
    for (auto& [key, value] : db::list_settings_like(pool, prefix)) {
      // LIKE lets "_" stand for any character and folds ASCII case: keys of a project whose id merely
      // looks alike must not leak in.
      if (!key.starts_with(prefix)) continue;
      // The prefix is cut off, so the member name is whatever follows it in the key. Text that
      // does not parse leaves its member out, unlike the two fixed members below, which turn null;
      // a stored literal null stays as a null member.
      if (auto parsed = parse_cached_json_opt(value)) analyses[key.substr(prefix.size())] = std::move(*parsed);
    }
  } catch (const db::DbError& e) {
    VLOG_WARN(kLogTarget, "[Read] 项目 {} 的信源解读读取失败，aiAnalysis 留空: {}", project_id, e.what());
    // Drops anything gathered before the failure, so the answer matches the warning and does not
    // pass off a partial set as complete.
    analyses = json::object();
  }
  return {{"diagnosis", parse_cached_json(stored(db::setting_keys::diagnosis_key(project_id)))},
          {"brandInsights", parse_cached_json(stored(db::setting_keys::brand_insights_key(project_id)))},
          {"aiAnalysis", std::move(analyses)},
          {"hint", "字段为 null 表示尚未在Veltora中生成对应解读（生成动作请在 App 内完成，本工具不发起 LLM 调用）"}};
}

json list_traffic_imports(db::DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, file_name, file_size, parsed_lines, crawler_hits, referrer_hits, created_at, last_ts "
      "FROM traffic_imports WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  st.bind_all(project_id, 50);
  json imports = json::array();
  while (st.step()) {
    std::string file_name = st.text(1);
    // Only the last path component goes out, for either kind of separator: "C:\logs\access.log"
    // and "/var/log/access.log" both become "access.log". A name without a separator stays whole.
    size_t cut = file_name.find_last_of("/\\");
    std::optional<std::int64_t> last = st.opt_int64(7);
    imports.push_back({{"id", st.text(0)},
                       {"fileName", cut == std::string::npos ? file_name : file_name.substr(cut + 1)},
                       {"fileSize", st.int64(2)},
                       {"parsedLines", st.int64(3)},
                       {"crawlerHits", st.int64(4)},
                       {"referrerHits", st.int64(5)},
                       {"createdAt", st.int64(6)},
                       {"lastTs", last ? json(*last) : json()}});
  }
  return {{"count", imports.size()}, {"imports", std::move(imports)}};
}

json cf_brand_profile(db::DbPool& pool, const ProjectRef& project) {
  auto conn = pool.acquire();
  // The answer for a project without a profile row. A found row replaces this object as a whole,
  // so both must list the same seven members; a new one has to be added in both places.
  json brand = {{"name", ""},          {"productBoundary", ""},       {"disclaimer", ""}, {"pricing", ""},
                {"freeTier", ""},      {"platforms", json::array()}, {"forbiddenPhrases", json::array()}};
  {
    auto st = conn->prepare(
        "SELECT name, product_boundary, disclaimer, pricing, free_tier, platforms, forbidden_phrases "
        "FROM cf_brand_profiles WHERE project_id = ?");
    st.bind(1, project.id);
    if (st.step()) {
      // The two list columns hold encoded text. One that cannot be read as a list of strings
      // becomes an empty list, and the rest of the profile still goes out.
      brand = {{"name", st.text(0)},
               {"productBoundary", st.text(1)},
               {"disclaimer", st.text(2)},
               {"pricing", st.text(3)},
               {"freeTier", st.text(4)},
               {"platforms", parse_string_list(st.text(5)).value_or(std::vector<std::string>{})},
               {"forbiddenPhrases", parse_string_list(st.text(6)).value_or(std::vector<std::string>{})}};
    }
  }
  json links = json::array();
  auto st = conn->prepare("SELECT title, path, kind FROM cf_internal_links WHERE project_id = ? ORDER BY kind, title");
  st.bind(1, project.id);
  while (st.step()) links.push_back({{"title", st.text(0)}, {"path", st.text(1)}, {"kind", st.text(2)}});
  return {{"project", project_json(project)},
          {"brand", std::move(brand)},
          {"internalLinks", std::move(links)},
          {"note", "写作前对齐此口径；禁表述一律不得出现在产出中。内容工场不含生成功能（备案红线），请自行创作后用 cf_lint_text 自查。"}};
}

json cf_gap_topics(db::DbPool& pool, const ProjectRef& project) {
  auto conn = pool.acquire();
  // The grouping spans all runs of the project, so a single mention at any time removes the
  // question: marks of 0, 0, 1 sum to 1 and drop out, while 0, 0, 0 stay. A NULL mark counts as
  // not mentioned. The inner joins leave out questions that have no analysed answer, so a question
  // never probed is not reported as a gap.
  auto st = conn->prepare(
      // Answers reach their project through their run: the answer table has no project column.
      "SELECT s.question_text FROM answer_snapshots s JOIN analysis_results a ON a.snapshot_id = s.id "
      "JOIN probe_runs r ON r.id = s.run_id WHERE r.project_id = ? GROUP BY s.question_id "
      "HAVING SUM(CASE WHEN a.brand_mentioned = 1 THEN 1 ELSE 0 END) = 0 ORDER BY s.question_text");
  st.bind(1, project.id);
  json topics = json::array();
  while (st.step()) {
    // A group whose question text is NULL has nothing to show and is skipped.
    if (auto text = st.opt_text(0)) topics.push_back(std::move(*text));
  }
  return {{"project", project_json(project)},
          {"missingTopics", std::move(topics)},
          {"hijackedTopics", json::array()},
          {"note", "缺席题=AI 回答中未提及品牌的问题，写内容补位；入监测池用现有 add_question。"}};
}

namespace {

// Accepts the null pointer that stands for an absent member, so lookups can be passed in
// unchecked.
double number_or_zero(const json* value) {
  if (value == nullptr) return 0;
  return json_f64(*value).value_or(0);
}

// Null when either step is missing. The result points into `root`, so it is usable only while that
// document lives and is not changed.
const json* path_member(const json& root, std::string_view object, std::string_view key) {
  const json* outer = json_member(root, object);
  return outer != nullptr ? json_member(*outer, key) : nullptr;
}

// Keeps a member in the document when its source is absent: the reader sees null instead of a
// missing key.
json copy_or_null(const json* value) { return value != nullptr ? *value : json(); }

// Only text that fails to parse becomes an empty array; whatever does parse goes through with its
// own type.
json parsed_list_or_empty(const std::string& text) {
  auto parsed = parse_json_strict(text);
  return parsed ? std::move(*parsed) : json::array();
}

// The running totals of one question over its providers, plus a rate for each provider by name.
struct BriefQuestionStat {
  std::string question;
  std::int64_t samples = 0;
  std::int64_t mentions = 0;
  json providers = json::object();
};

}  // namespace

Expected<json, std::string> lint_text_tool(std::string_view body) {
  // Taken before linting and held until the function returns, so it spans both the rule run and
  // the writing of the report.
  const content_factory::LintTurn turn(body.size());
  auto report = content_factory::lint_article(body, content_factory::official_rule_pack());
  if (!report) return unexpected(report.error());
  // Keys in byte order, as every generic object of the tools is written.
  return encoded_json(content_factory::write_lint_report_json(*report, content_factory::ReportKeys::Sorted));
}

json brief_score(const json& metrics) {
  double overall = number_or_zero(path_member(metrics, "score", "overall"));
  double previous = number_or_zero(path_member(metrics, "previousScore", "overall"));
  // The delta comes from the unrounded figures: 61.25 against 58 is 3.25 and goes out as 3.3, and
  // the reverse gives -3.3. With no previous score the previous figure is 0, so the delta equals
  // the current score rounded.
  return {{"overall", finite_or_null(overall)},
          {"previousOverall", finite_or_null(previous)},
          {"delta", finite_or_null(round_half_away(overall - previous, 1))}};
}

json brief_question_order(const json& items, bool ascending, std::size_t keep) {
  std::vector<json> sorted;
  if (items.is_array()) sorted.assign(items.begin(), items.end());
  auto rate = [](const json& item) { return number_or_zero(json_member(item, "mentionRate")); };
  // Both directions compare strictly, so equal rates count as equivalent and the stable sort
  // leaves them in input order. With rates A 0.5, B 0, C 0.5 and keep 2, ascending gives B, A and
  // descending gives A, C; reversing the ascending result would put C before A.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const json& a, const json& b) {
    return ascending ? rate(a) < rate(b) : rate(a) > rate(b);
  });
  if (sorted.size() > keep) sorted.resize(keep);
  return sorted;
}

json build_content_brief(db::DbPool& pool, const ProjectRef& project) {
  // This local shares its name with the metrics namespace. The calls below still compile because a
  // name in front of :: is looked up only among namespaces and types.
  json metrics = metrics::compute_project_metrics(pool, project.id);
  const json* samples = path_member(metrics, "score", "samples");
  // Absent, not an integer, or zero all mean there is nothing to brief on. Returning here skips
  // every later query and avoids a brief made of zero rates.
  if (samples == nullptr || !json_i64(*samples) || *json_i64(*samples) == 0) {
    return with_project_field(
        {{"empty", true}, {"hint", "该项目还没有探测数据——请先在Veltora主程序中完成一轮探测，再生成写作简报"}}, project);
  }
  db::ProjectProfile profile = db::get_project_profile(pool, project.id);

  // The map has no useful order, so the keys are kept beside it. This order decides which of
  // several questions with equal rates come first, and so which survive the cut.
  std::vector<std::string> keys;  // first-seen order
  std::unordered_map<std::string, BriefQuestionStat> stats;
  for (const auto& row : metrics::latest_question_stats(pool, project.id)) {
    auto [it, added] = stats.try_emplace(row.question_key);
    if (added) keys.push_back(row.question_key);
    BriefQuestionStat& stat = it->second;
    // Each row overwrites the text, so the wording of the last row for a key is the one shown,
    // while samples and mentions add up.
    stat.question = row.question_text;
    stat.samples += row.samples;
    stat.mentions += row.mentioned;
    double rate = row.samples < 1 ? 0 : static_cast<double>(row.mentioned) / static_cast<double>(row.samples);
    stat.providers[row.provider] = {{"rate", rate}};
  }
  json items = json::array();
  for (const std::string& key : keys) {
    const BriefQuestionStat& stat = stats.at(key);
    // The rate is pooled over all samples, not averaged over providers: 1 of 2 on one and 0 of 8
    // on another give 1/10 = 0.1, where the average of the two rates would be 0.25. Zero samples
    // give 0 and avoid a division by zero.
    double rate = stat.samples <= 0 ? 0 : static_cast<double>(stat.mentions) / static_cast<double>(stat.samples);
    items.push_back({{"question", stat.question},
                     {"mentionRate", rate},
                     {"samples", stat.samples},
                     {"providers", stat.providers}});
  }

  json competitors;
  // This part and the cited links below may fail alone and become null. The metrics, the profile
  // and the question figures are read outside any catch, so a failure there ends the whole brief.
  try {
    competitors = metrics::compute_competitor_stats(pool, project.id);
  } catch (const std::exception& e) {
    VLOG_WARN(kLogTarget, "[Read] 项目 {} 的竞品统计读取失败，competitorStats 为 null: {}", project.id, e.what());
    competitors = nullptr;  // the brief stands without it
  }
  json top_urls;
  try {
    json top = metrics::collect_top_cited_urls(pool, project.id, 8, std::nullopt, std::nullopt);
    // Copied out because `top` ends with this block.
    top_urls = copy_or_null(json_member(top, "items"));
  } catch (const std::exception& e) {
    VLOG_WARN(kLogTarget, "[Read] 项目 {} 的高被引链接读取失败，topUrls 为 null: {}", project.id, e.what());
    top_urls = nullptr;
  }

  // Both question lists are cut from the same items, so in a small project they overlap: with 12
  // questions, 10 gaps and 8 strengths share at least 6. Figures absent from the metrics appear as
  // null, so the members stay the same from one brief to the next.
  json brief = {
      {"score", brief_score(metrics)},
      {"byProvider", copy_or_null(path_member(metrics, "score", "byProvider"))},
      {"negative",
       {{"total", copy_or_null(path_member(metrics, "sentimentDist", "negative"))},
        {"perProvider", copy_or_null(path_member(metrics, "sentimentDist", "perProvider"))}}},
      {"questionGaps", brief_question_order(items, true, 10)},
      {"questionStrengths", brief_question_order(items, false, 8)},
      {"consensusSources", {{"topDomains", copy_or_null(json_member(metrics, "domains"))}, {"topUrls", top_urls}}},
      {"competitorStats", std::move(competitors)},
      {"brand",
       {{"name", profile.brand_name},
        {"aliases", parsed_list_or_empty(profile.aliases)},
        {"competitors", parsed_list_or_empty(profile.competitors)},
        {"website", profile.website},
        {"description", profile.description}}},
      {"usage",
       "本简报供 AI 写作参考：questionGaps=用户会问但 AI 少提及品牌的问题（写文优先覆盖，直接回答这些问题）；"
       "questionStrengths=已占优问题（内容保持与放大）；consensusSources=各平台高被引信源（内容选题与投放参考）；"
       "competitorStats=竞品截流情况；score/byProvider=当前可见性基线（写前写后对比）。写作时品牌命名以 brand 字段为准。"},
  };
  return with_project_field(std::move(brief), project);
}

}  // namespace veltora::cli
