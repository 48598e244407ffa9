// Writes the keys of each read command's answer on a filled fixture database, for the page's contract
// test (frontend/src/api/commandContract.test.ts), which compares them with the types its wrappers
// declare. Each answer is reduced to its shape: an object to its keys and their shapes, an array to
// the shape of its first element, anything else to its JSON type; a failed command to its error text.
// Usage: command_answers_json <output file>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "auth/vault.h"
#include "database/pool.h"
#include "database/repos/site_audits.h"
#include "database/settings.h"
#include "database/startup.h"
#include "probe/live_rounds.h"
#include "reports/report_jobs.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "scheduler/activities.h"
#include "scheduler/scheduler.h"
#include "shell/command_table.h"
#include "siteaudit/checks.h"
#include "siteaudit/fetcher.h"
#include "siteaudit/llm_review.h"
#include "siteaudit/policy.h"
#include "traffic/panel_settings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A project with competitors, questions in groups, two platforms' runs with cited answers and their
// verdicts, knowledge, a spot check, a registered article, the content factory's assets, automation
// tasks with a run, a verified site and a stored brand portrait: every list a read answers has an item.
constexpr const char* kFixture = R"sql(
  UPDATE projects SET competitors = '["Rival"]', aliases = '["Al"]', website = 'https://w.example',
    description = 'd', competitor_sites = '{"Rival":"https://rival.example"}' WHERE id = 'default';
  INSERT INTO question_pool(id, project_id, question, question_type, enabled, category, created_at, updated_at) VALUES
    ('q1', 'default', 'Q1', 'brand', 1, 'general', 1, 1),
    ('q2', 'default', 'Q2', 'competitor', 1, 'G1', 2, 2);
  INSERT INTO question_groups(id, project_id, name, created_at) VALUES ('g1', 'default', 'G1', 2);
  INSERT INTO probe_runs(id, project_id, provider, model, status, created_at) VALUES
    ('r0', 'default', 'deepseek', 'm', 'completed', 900),
    ('r1', 'default', 'deepseek', 'm', 'completed', 1000),
    ('r2', 'default', 'kimi', 'm', 'completed', 1001);
  INSERT INTO answer_snapshots(id, run_id, question_id, question_text, content, citations, created_at) VALUES
    ('s0', 'r0', 'q1', 'Q1', 'Brand only', '["https://a.example/x"]', 900),
    ('s1', 'r1', 'q1', 'Q1', 'Brand first, then Rival', '["https://a.example/x","https://b.example/y","https://w.example/about"]', 1000),
    ('s2', 'r1', 'q2', 'Q2', 'Rival only', '["https://a.example/x"]', 1000),
    ('s3', 'r2', 'q1', 'Q1', 'Rival, then Brand', '["https://rival.example/p"]', 1001);
  INSERT INTO analysis_results(id, snapshot_id, brand_mentioned, mention_rank, sentiment, cited_urls, details_json,
      created_at) VALUES
    ('v0', 's0', 1, 1, 'positive', '["https://a.example/x"]', '{"competitors":[]}', 900),
    ('v1', 's1', 1, 1, 'positive', '["https://a.example/x","https://b.example/y","https://w.example/about"]',
      '{"competitors":["Rival"],"aspects":{"价格":"正面"}}', 1000),
    ('v2', 's2', 0, NULL, 'negative', '["https://a.example/x"]', '{"competitors":["Rival"]}', 1000),
    ('v3', 's3', 1, 2, 'neutral', '["https://rival.example/p"]', '{"competitors":["Rival"]}', 1001);
  INSERT INTO brand_knowledge(id, project_id, category, title, content, sort_order, created_at, updated_at) VALUES
    ('k1', 'default', 'FAQ', 'T', 'C', 0, 1, 1);
  INSERT INTO calibration_runs(id, project_id, provider, question_count, agree_count, agreement_pct, details_json,
      created_at) VALUES ('c1', 'default', 'deepseek', 2, 1, 50.0, '[]', 1002);
  INSERT INTO content_items(id, project_id, url, title, note, domain, added_at) VALUES
    ('i1', 'default', 'https://a.example/x', 'A', 'n', 'a.example', 3);
  INSERT INTO cf_brand_profiles(project_id, name, platforms, forbidden_phrases) VALUES ('default', 'B', '["web"]', '["x"]');
  INSERT INTO cf_internal_links(id, project_id, title, path, kind) VALUES ('l1', 'default', 'A', '/a', 'learn');
  INSERT INTO cf_materials(id, project_id, content, source, verified) VALUES ('m1', 'default', 'fact', 'site', 1);
  INSERT INTO cf_concept_cards(id, project_id, term, definition) VALUES ('t1', 'default', 'GEO', 'def');
  INSERT OR IGNORE INTO automation_tasks(id, project_id, kind, cron, enabled, config_json, created_at) VALUES
    ('at1', 'default', 'probe', '0 0 9 * * 1', 1, '{}', 1);
  INSERT INTO automation_tasks(id, project_id, kind, cron, enabled, config_json, last_run_at, last_status, created_at)
    VALUES ('at2', 'default', 'audit', '0 0 8 1 * *', 1, '{"url":"https://w.example"}', 1003, 'success', 1);
  INSERT INTO automation_runs(id, task_id, status, summary, detail_json, cost, started_at, finished_at) VALUES
    ('ar1', 'at2', 'success', 's', '{}', 0.5, 1003, 1004);
  INSERT INTO site_verifications(id, domain, token, verified_at, created_at) VALUES
    ('sv1', 'w.example', 'tok', 1005, 1005);
  INSERT INTO app_settings(key, value) VALUES ('brand_insights:default',
    '{"insights":{"tags":[{"dimension":"价格","verdict":"正面","quote":"q","platform":"deepseek"}],' ||
    '"comparisons":[{"quote":"q","platform":"kimi"}],"misconceptions":[{"claim":"c","quote":"q","platform":"kimi"}]},' ||
    '"provider":"deepseek","trend":{"changes":[{"dimension":"价格","from":"中性","to":"正面","direction":"up"}],' ||
    '"misconceptionsDelta":0,"hasPrevious":true},"generatedAt":1006,"samples":3}');
  -- Classes of the third-party hosts, so the source map has none to ask the parser model about.
  INSERT INTO app_settings(key, value) VALUES ('dclass:a.example', '新闻媒体'), ('dclass:b.example', '行业垂直');
)sql";

// What the reads name that the program's writes chose: ids, the rule pack and the writing assets as
// the page holds them, and an article file.
struct Written {
  std::string lint_id;
  std::string traffic_import;
  std::string own_audit;
  std::string rival_audit;
  json rule_pack;
  std::string rule_pack_text;
  std::string article_path;
  json assets;  // brandJson, internalLinksJson, materialsJson, conceptCardsJson
};

// The reads the page makes, with the arguments of the fixture's project and of what the program wrote.
// The page's contract test fails on a read it makes that is missing here.
std::vector<std::pair<const char*, json>> read_calls(const Written& w) {
  const json project = {{"projectId", "default"}};
  json pick = w.assets;
  pick["projectId"] = "default";
  pick["keywords"] = {"GEO", "fact"};
  return {
      {"ping", json::object()},
      {"get_diag_info", json::object()},
      {"reports_folder", json::object()},
      {"has_update_source", json::object()},
      {"openapi_status", json::object()},
      {"estimate_probe_cost", {{"platformIds", {"deepseek", "kimi"}}, {"questionCount", 2}, {"sampleCount", 1}}},
      {"get_diagnosis", project},
      {"get_brand_insights", project},
      {"get_site_verification", {{"url", "https://w.example"}}},
      {"list_report_jobs", json::object()},
      {"cf_get_lint_history", {{"projectId", "default"}, {"id", w.lint_id}}},
      {"cf_before_after_compare", {{"projectId", "default"}, {"questions", {"Q1"}}}},
      {"cf_topic_suggestions_for_project", project},
      {"list_projects", json::object()},
      {"get_project", project},
      {"list_questions", project},
      {"list_question_groups", project},
      {"get_parser_setting", json::object()},
      {"get_webhook_settings", json::object()},
      {"get_smtp_settings", json::object()},
      {"get_white_label_settings", json::object()},
      {"get_eula_accepted", json::object()},
      {"get_app_prefs", json::object()},
      {"count_pending_analysis", json::object()},
      {"get_platform_catalog", json::object()},
      {"get_provider_configs", json::object()},
      {"list_calibration", project},
      {"get_competitor_stats", project},
      {"get_home_overview", json::object()},
      {"get_metrics", project},
      {"get_question_detail", {{"projectId", "default"}, {"limit", 50}, {"offset", 0}}},
      {"get_question_matrix", project},
      {"top_cited_urls", project},
      {"get_competitor_sites", project},
      {"get_source_map", project},
      {"list_knowledge", project},
      {"list_running_probes", json::object()},
      {"get_automation_activity", json::object()},
      {"get_automation_budget", json::object()},
      {"get_automation_calendar", json::object()},
      {"list_automation", json::object()},
      {"get_update_config", json::object()},
      {"openapi_get_write_switch", json::object()},
      {"cf_get_brand_profile", project},
      {"cf_get_rulepack", json::object()},
      {"cf_list_concept_cards", project},
      {"cf_list_internal_links", project},
      {"cf_list_lint_history", project},
      {"cf_list_materials", project},
      {"get_resumable_round", project},
      {"get_calibration_questions", {{"projectId", "default"}, {"count", 8}}},
      {"get_citation_registry", project},
      {"get_source_authority", project},
      {"list_content_items", project},
      {"list_automation_runs", {{"taskId", "at2"}, {"limit", 20}}},
      {"get_site_audit", {{"auditId", w.own_audit}}},
      {"list_site_audits", {{"projectId", "default"}, {"limit", 20}}},
      {"compare_audits", {{"ownAuditId", w.own_audit}, {"competitorAuditId", w.rival_audit}}},
      {"get_site_scope", {{"url", "https://w.example"}}},
      {"get_bt_panel_config", json::object()},
      {"get_bt_panel_test_log", json::object()},
      {"list_traffic_imports", project},
      {"get_traffic_analysis", {{"importId", w.traffic_import}}},
      {"cf_list_drafts", {{"projectId", "default"}, {"limit", 20}}},
      {"cf_gap_topics", project},
      {"cf_default_rulepack", json::object()},
      {"cf_platform_tones", json::object()},
      {"cf_rulepack_to_json", {{"pack", w.rule_pack}}},
      {"cf_rulepack_from_json", {{"json", w.rule_pack_text}}},
      {"cf_lint_text", {{"body", "最好的品牌，没有之一。"}}},
      {"cf_lint_file", {{"path", w.article_path}}},
      {"cf_topic_suggestions", {{"missingQuestions", {"Q2"}}, {"hijackedQuestions", {"Q1"}}}},
      {"cf_pick_materials", pick},
  };
}

json shape_of(const json& value) {
  if (value.is_object()) {
    json keys = json::object();
    for (const auto& [key, member] : value.items()) keys[key] = shape_of(member);
    return {{"object", std::move(keys)}};
  }
  if (value.is_array()) return {{"array", value.empty() ? json() : shape_of(value.front())}};
  return value.type_name();
}

// The command's answer: its JSON, or {"error": text}.
json call_command(const std::string& name, const json& args, const std::shared_ptr<veltora::AppState>& state) {
  const veltora::CommandEntry* entry = veltora::command_router().find(name);
  if (entry == nullptr) return {{"error", "no such command"}};
  veltora::CommandAnswer answer;
  veltora::CommandCall call{name, veltora::json_payload(args), "main",
                            veltora::Responder([&](veltora::CommandAnswer a) { answer = std::move(a); })};
  veltora::run_command(*entry, call, state);
  const json body = json::parse(answer.body, nullptr, false);
  if (answer.kind != veltora::AnswerKind::Ok) return {{"error", body.is_string() ? body.get<std::string>() : answer.body}};
  return {{"value", body}};
}

json answer_of(const std::string& name, const json& args, const std::shared_ptr<veltora::AppState>& state) {
  json answer = call_command(name, args, state);
  if (answer.contains("error")) return answer;
  return {{"shape", shape_of(answer["value"])}};
}

// A stored audit of a site as a run stores it, from a home page held in memory (a run would fetch it):
// the program's checks, its policy (own site only) and a model review, through the audit store.
std::string store_site_audit(veltora::db::DbPool& pool, const std::string& id, const std::string& base,
                             bool competitor) {
  namespace sa = veltora::siteaudit;
  sa::FetchedSite site;
  site.base_url = base;
  site.home = sa::FetchedPage{base + "/",
                              "<html><head><title>B</title><meta name=\"description\" content=\"d\">"
                              "<script type=\"application/ld+json\">{\"@type\":\"Organization\"}</script></head>"
                              "<body><h1>B</h1><p>B is a brand. Founded 2020.</p><a href=\"/faq\">FAQ</a>"
                              "</body></html>"};
  site.robots_txt = "User-agent: *\nAllow: /\nUser-agent: GPTBot\nDisallow: /private\n";
  site.llms_txt = "# B\n";
  site.sitemap_url_count = 3;
  site.home_fetched = true;
  const std::vector<sa::AuditCheck> checks = sa::run_site_checks(site, "B");
  veltora::db::SiteAudit row;
  row.id = id;
  row.project_id = "default";
  row.url = site.base_url;
  row.is_competitor = competitor;
  row.score = sa::overall_audit_score(checks);
  row.groups_json = sa::groups_json(checks);
  row.checks_json = sa::checks_json(checks);
  if (!competitor) {
    row.ai_json = sa::ai_review_text({80, {"clear"}, {"add a FAQ"}});
    row.policy_json = sa::geo_policy_text(sa::build_geo_policy(site, "B", "d"));
  }
  veltora::db::insert_site_audit(pool, row);
  return id;
}

// What the fixture's SQL cannot hold, written the way the program writes it: the rule diagnosis (no
// parser model is set), a lint check saved as the page saves it, platform keys, the panel settings
// and a connection test's line, an imported access log, the crawl scope of the verified site, two
// stored audits, a stored authority scoring, and, in this process's registries, a running round, an
// automation activity with a platform's progress and a finished report export.
Written write_through_program(const std::shared_ptr<veltora::AppState>& state, const fs::path& dir) {
  auto must = [&](const std::string& name, const json& args) {
    json answer = call_command(name, args, state);
    if (answer.contains("error")) throw std::runtime_error(name + ": " + answer["error"].dump());
    return answer["value"];
  };
  auto write_file = [&](const std::string& name, const std::string& text) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  };
  Written w;
  must("generate_diagnosis", {{"projectId", "default"}});
  const json lint = must("cf_lint_text", {{"body", "最好的品牌，没有之一。"}});
  const json saved = must("cf_save_draft", {{"projectId", "default"},
                                            {"topicTitle", "T"},
                                            {"topicKind", "lint_check"},
                                            {"providerId", ""},
                                            {"body", "最好的品牌，没有之一。"},
                                            {"lintJson", lint.dump()},
                                            {"wordCount", 10}});
  if (!saved.is_string()) throw std::runtime_error("cf_save_draft answered " + saved.dump());
  w.lint_id = saved.get<std::string>();
  // After the diagnosis: with a key, that would ask the platform. Kimi's run of the fixture lacks
  // an answer to Q2, so with its key the round is one to resume. The keys' address is a closed local
  // port: a read that asks a model fails at once and nothing leaves this machine.
  for (const char* provider : {"deepseek", "kimi"}) {
    must("set_provider_key",
         {{"provider", provider}, {"apiKey", "sk-fixture"}, {"model", ""}, {"baseUrl", "http://127.0.0.1:9"}});
  }

  must("save_bt_panel_config", {{"url", "https://127.0.0.1:8888"}, {"key", "panel-key"}, {"insecure", true}});
  veltora::traffic::append_bt_panel_test_log(state->db, "https://127.0.0.1:8888", false, "连接失败");
  const std::string log = write_file(
      "access.log",
      "1.2.3.4 - - [10/Mar/2025:08:00:00 +0800] \"GET /docs/a?x=1 HTTP/1.1\" 200 512 \"-\" "
      "\"Mozilla/5.0 (compatible; GPTBot/1.0; +https://openai.com/gptbot)\"\n"
      "5.6.7.8 - - [11/Mar/2025:09:30:00 +0800] \"GET /pricing HTTP/1.1\" 404 128 \"https://chatgpt.com/\" "
      "\"Mozilla/5.0 (Windows NT 10.0)\"\n");
  const json imported = must("import_traffic_log", {{"projectId", "default"}, {"filePath", log}});
  w.traffic_import = imported.at("importId").get<std::string>();

  must("set_site_scope",
       {{"url", "https://w.example"}, {"allowPaths", {"/docs"}}, {"denyPaths", {"/admin"}}, {"maxPages", 10}});
  w.own_audit = store_site_audit(state->db, "sa1", "https://w.example", false);
  w.rival_audit = store_site_audit(state->db, "sa2", "https://rival.example", true);
  // The parser model's scoring as score_source_authority keeps it.
  veltora::db::set_setting(state->db, veltora::db::setting_keys::source_authority_key("default"),
                           R"({"scores":[{"domain":"a.example","authority":"high","reason":"r"}]})");

  w.rule_pack = must("cf_default_rulepack", json::object());
  w.rule_pack_text = must("cf_rulepack_to_json", {{"pack", w.rule_pack}}).get<std::string>();
  w.article_path = write_file("article.md", "# T\n\n最好的品牌，没有之一。\n");
  w.assets = {{"brandJson", must("cf_get_brand_profile", {{"projectId", "default"}}).dump()},
              {"internalLinksJson", must("cf_list_internal_links", {{"projectId", "default"}}).dump()},
              {"materialsJson", must("cf_list_materials", {{"projectId", "default"}}).dump()},
              {"conceptCardsJson", must("cf_list_concept_cards", {{"projectId", "default"}}).dump()}};

  static veltora::probe::LiveRound round("task-1", "default", "manual");
  veltora::probe::note_live_round_event(
      "task-1", {{"taskId", "task-1"}, {"platform", "deepseek"}, {"event", "platform_start"}, {"totalCalls", 2}});
  namespace sch = veltora::scheduler;
  sch::ActivityRegistry& activities = sch::automation_activities();
  sch::register_activity(activities, {"act-1", "at1", "default", "P", "probe", "probing", "", 1007, false, {}});
  sch::track_probe_progress(activities, "act-1", "at1")(
      {{"platform", "deepseek"}, {"event", "call_done"}, {"totalCalls", 2}, {"okCalls", 1}, {"failedCalls", 0},
       {"question", "Q1"}});
  veltora::reports::ReportJob job("export-1", "default", false);
  job.finish(fs::path("report.html"));
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: command_answers_json <output file>\n";
    return 2;
  }
  // A private data folder and key file: nothing of the user's is read or written.
  const fs::path dir = fs::temp_directory_path() / ("veltora-answers-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "veltora");
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("VLTR_KEYRING_SERVICE", "veltora-answers", 1);
  ::setenv("VLTR_LEGACY_KEY_FILE", (dir / "master.key").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("VLTR_DATA_DIR");
  int status = 0;
  try {
    veltora::auth::set_master_key_creation(true);
    auto db = veltora::db::init_database(dir / "veltora", veltora::scheduler::new_scheduler_object);
    if (!db) throw std::runtime_error("database start-up failed");
    db->pool.acquire()->exec_script(kFixture);
    auto state = std::make_shared<veltora::AppState>(
        veltora::AppState{db->pool, veltora::scheduler::built_scheduler(db->scheduler)});
    veltora::install_command_router(state);
    json commands = json::object();
    const Written written = write_through_program(state, dir);
    for (const auto& [name, args] : read_calls(written)) commands[name] = answer_of(name, args, state);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << json{{"commands", std::move(commands)}}.dump(1) << '\n';
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "command_answers_json: " << e.what() << '\n';
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::fflush(nullptr);
  // The scheduler and the runtime's threads are not wound down: the answers are written.
  std::_Exit(status);
}
