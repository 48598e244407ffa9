/*
 * Classifies the panel's log files by name and folder, then explains the classified list in plain
 * language. The listing from list_bt_log_dir goes through classify_listed_files first, because the
 * prompt and the rule summary read the labels it adds. explain_bt_logs_ai runs the whole path: it
 * looks up the cache by fingerprint, takes the rule summary as the default result, and lets a long
 * enough model text replace it. One setting holds the state shared between calls, and a rule
 * summary is not written to it.
 */
#include "traffic/bt_logs.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "database/settings.h"
#include "traffic/bt_client.h"
#include "traffic/bt_panel.h"

namespace veltora::traffic {

namespace {

using nlohmann::json;
namespace keys = db::setting_keys;

constexpr std::string_view kWafLabel = "宝塔 WAF 防火墙日志";
constexpr float kExplainTemperature = 0.4f;
constexpr uint32_t kExplainMaxTokens = 700;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first "dddd-dd-dd" in the name followed by one blank, or "".
std::string date_prefix(std::string_view n) {
  if (n.size() < 10) return "";
  for (size_t i = 0; i + 10 <= n.size(); ++i) {
    const std::string_view s = n.substr(i, 10);
    if (is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) && s[4] == '-' && is_digit(s[5]) &&
        is_digit(s[6]) && s[7] == '-' && is_digit(s[8]) && is_digit(s[9])) {
      // The blank is included so that callers can put the date straight before their text:
      // "a.com_2024-05-01.gz" gives "2024-05-01 ". The check is on shape alone, so "9999-99-99"
      // passes too.
      return std::string(s) + " ";
    }
  }
  return "";
}

// The result is a view into `text` and must not outlive the string behind it.
std::string_view without_suffix(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

// The fallback covers a missing member as well as one that json_str cannot read as text.
std::string text_or(const json& file, std::string_view key, std::string_view fallback) {
  const json* member = json_member(file, key);
  std::optional<std::string_view> text = member ? json_str(*member) : std::nullopt;
  return std::string(text ? *text : fallback);
}

int64_t integer_of(const json& file, std::string_view key) {
  const json* member = json_member(file, key);
  return member ? json_i64(*member).value_or(0) : 0;
}

// Below 1 MiB the size is in whole KB, from there on in MB with one decimal: 2048 gives "2KB" and
// 1572864 gives "1.5MB".
std::string size_text(int64_t size) {
  constexpr double kMiB = 1048576;
  if (static_cast<double>(size) < kMiB) return format_fixed(static_cast<double>(size) / 1024, 0) + "KB";
  return format_fixed(static_cast<double>(size) / kMiB, 1) + "MB";
}

// The cached explanation when it matches the fingerprint; a missing or unreadable entry is no entry.
std::optional<json> cached_explanation(db::DbPool& pool, const std::string& fingerprint) {
  std::optional<std::string> stored;
  try {
    stored = db::get_setting(pool, keys::kBtLogsAiExplain);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::traffic::bt", "[BtPanel] 日志解读缓存读取失败，重新生成: {}", e.what());
    return std::nullopt;
  }
  if (!stored) return std::nullopt;
  std::optional<json> entry = parse_json(*stored);
  if (!entry || !entry->is_object()) return std::nullopt;
  const json* stored_print = json_member(*entry, "fingerprint");
  // A fingerprint that is not text gives an empty optional, which never equals the filled one on
  // the right, so a damaged entry counts as a miss.
  if (stored_print == nullptr || json_str(*stored_print) != std::optional<std::string_view>(fingerprint)) {
    return std::nullopt;
  }
  // An absent member is copied as null, so the returned object has the same keys whatever the
  // stored entry lacks.
  auto copy = [&](std::string_view key) {
    const json* member = json_member(*entry, key);
    return member ? *member : json(nullptr);
  };
  return json{{"cached", true},         {"fingerprint", fingerprint}, {"generatedAt", copy("generatedAt")},
              {"provider", copy("provider")}, {"source", copy("source")},     {"text", copy("text")}};
}

}  // namespace

// The first match returns, so the order of the tests is part of the rules. The special names must
// stay above the general ".log" test: "nginx_error.log" would otherwise become an analyzable
// site_access file. Site names in the notes come out in lower case because they are cut from `n`.
LogFileClass classify_bt_log_file(std::string_view name, std::string_view rel_dir) {
  const std::string n = lower_full(name);
  const std::string r = lower_full(rel_dir);
  // The folder outranks the name: "a.com.log" below a folder with "waf" in its path is a firewall
  // log, not an access log.
  if (r.find("waf") != std::string::npos) {
    return {"waf", std::string(kWafLabel), false, "WAF 拦截/审计记录（所在目录为防火墙日志目录），看攻击拦截用；不是访问日志"};
  }
  if (n.ends_with(".error.log")) {
    // The inner call removes ".error.log" and the outer one a ".log" left before it, so
    // "a.com.log.error.log" and "a.com.error.log" both give "a.com".
    const std::string_view site = without_suffix(without_suffix(n, ".error.log"), ".log");
    return {"site_error", "站点错误日志", false,
            fmt::format("「{}」的报错记录（502、脚本异常等），排查网站故障时看它；不是访问日志，做 AI 流量分析没用", site)};
  }
  if (n == "error.log") return {"system", "默认站点错误日志", false, "默认站点的报错记录，不适合做访问分析"};
  if (n == "access.log") {
    return {"default", "默认站点访问日志", true, "宝塔默认站点的访问记录；如果网站都绑了域名，这里通常没什么数据"};
  }
  if (n == "tcp-error.log" || n == "tcp-access.log") {
    return {"panel", "面板流量统计日志", false, "宝塔面板自身的流量统计，与你的网站无关，不用管"};
  }
  if (n == "nginx_error.log") {
    return {"system", "Nginx 全局错误日志", false, "整个 Nginx 服务的启动/配置报错记录，排查服务器问题用；不是访问日志"};
  }
  if (n.starts_with("btwaf")) {
    return {"waf", std::string(kWafLabel), false, "网站防火墙的拦截/调试记录，看安全攻击用；不是访问日志"};
  }
  // This has to come before the plain ".gz" test, which would mark compressed error logs as
  // analyzable archives.
  if (n.ends_with(".gz") && (n.find("_error") != std::string::npos || n.find(".error") != std::string::npos)) {
    return {"site_error", "历史错误日志（gzip）", false,
            date_prefix(n) + "的报错记录归档——排查历史故障用，不适合做访问分析"};
  }
  if (n.ends_with(".gz")) {
    return {"archive", "历史归档（gzip）", true,
            date_prefix(n) + "的历史访问记录（拉取时自动解压分析），回看那一天的 AI 爬虫来访"};
  }
  // For "a.com.log_2024-05-01" the site is "a.com" and the date "2024-05-01". The date starts
  // after the last underscore, which surely exists because ".log_" was found.
  if (const size_t at = n.find(".log_"); at != std::string::npos) {
    const std::string_view site = std::string_view(n).substr(0, at);
    const std::string_view date = std::string_view(n).substr(n.rfind('_') + 1);
    return {"site_access", "站点历史日志", true,
            fmt::format("「{}」{} 的访问记录存档——拉取分析即可回看那一天的 AI 爬虫来访", site, date)};
  }
  if (n.ends_with(".log")) {
    return {"site_access", "站点访问日志", true,
            fmt::format("「{}」的每次访问记录（含 AI 爬虫来访），是 AI 流量分析的主数据源", without_suffix(n, ".log"))};
  }
  return {"other", "其他文件", false, "未识别的文件类型"};
}

json classify_listed_files(const json& files) {
  json out = json::array();
  for (const json& file : files) {
    // An item that is not an object is replaced by an empty one instead of being skipped, so
    // output and input have equal length; without a name and folder it is classified as "other".
    json item = file.is_object() ? file : json::object();
    const LogFileClass c = classify_bt_log_file(text_or(file, "name", ""), text_or(file, "relPath", ""));
    item["kind"] = c.kind;
    item["label"] = c.label;
    item["analyzable"] = c.analyzable;
    item["note"] = c.note;
    out.push_back(std::move(item));
  }
  return out;
}

Expected<json, std::string> classify_bt_log_files(db::DbPool& pool) {
  Expected<json, std::string> listed = list_bt_log_dir(pool);
  if (!listed) return unexpected(listed.error());
  return json{{"files", classify_listed_files(*listed)}};
}

std::string bt_logs_fingerprint(const json& files) {
  std::vector<std::string> parts;
  for (const json& file : files) {
    // The modification time is left out, so a changed time alone keeps a cached explanation valid,
    // while a log that has grown makes it stale.
    parts.push_back(text_or(file, "name", "?") + "|" + std::to_string(integer_of(file, "size")));
  }
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += ';';
    joined += parts[i];
  }
  return md5_hex(joined);
}

std::string build_bt_logs_explain_prompt(const json& files, int64_t now) {
  std::string prompt =
      "你是网站运维助手。一位不懂技术的站长在宝塔服务器 /www/wwwlogs/ 目录看到以下日志文件，程序已按命名规律自动分类：\n\n";
  for (const json& file : files) {
    const int64_t age = now - integer_of(file, "mtime");
    // Whole days, rounded down: 200000 seconds give 2. A file time ahead of `now` counts as 0
    // days, not as a negative age.
    const int64_t days = age > 0 ? age / 86400 : 0;
    prompt += fmt::format("- {} | {} | {}天前更新 | 程序判断：{}\n", text_or(file, "name", "?"),
                          size_text(integer_of(file, "size")), days, text_or(file, "label", "?"));
  }
  prompt +=
      "\n请用通俗中文解读这份清单：\n"
      "1. 每类日志是什么（每个类型一句话，同类型文件不要逐个重复）；\n"
      "2. 点名哪几个文件最值得拉取做「AI 爬虫来访/引荐流量」分析（结合大小和更新时间说理由）；\n"
      "3. 哪些不用管。\n"
      "要求：300 字内，直接给结论，语气平实，不用客套和开场白。";
  return prompt;
}

std::string bt_logs_rule_summary(const json& files) {
  // The pointers refer to elements of `files`, so sorting moves no JSON objects; they hold only
  // while `files` is unchanged.
  std::vector<const json*> access;
  for (const json& file : files) {
    if (text_or(file, "kind", "") == "site_access") access.push_back(&file);
  }
  // The stable sort keeps the listing order among files with equal times.
  std::stable_sort(access.begin(), access.end(),
                   [](const json* a, const json* b) { return integer_of(*a, "mtime") > integer_of(*b, "mtime"); });
  std::vector<std::string> lines;
  if (!access.empty()) {
    std::string names;
    for (size_t i = 0; i < access.size(); ++i) names += (i > 0 ? "、" : "") + text_or(*access[i], "name", "?");
    lines.push_back(fmt::format("共 {} 个日志文件，其中站点访问日志 {} 个：{}。这类记录每次访问（含 AI 爬虫来访），最适合拉取分析。",
                                files.size(), access.size(), names));
    lines.emplace_back("建议：先拉取最近更新的最大站点日志看整体情况，再逐个补齐其余站点。");
  } else {
    lines.emplace_back("没发现带域名的站点访问日志——确认宝塔里网站已开启日志（网站→设置→日志）。");
  }
  // `access` holds a subset of `files`, so the unsigned subtraction cannot wrap.
  if (const size_t others = files.size() - access.size(); others > 0) {
    lines.push_back(fmt::format("另有 {} 个系统/错误/WAF 类日志，记录报错或防火墙拦截，不适合做访问分析，可以不用管。", others));
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

json explain_bt_logs_ai(db::DbPool& pool, bool refresh) {
  Expected<json, std::string> listed = list_bt_log_dir(pool);
  if (!listed) throw Refusal(listed.error());
  const json files = classify_listed_files(*listed);
  if (files.empty()) throw Refusal(kNoLogList);
  const std::string fingerprint = bt_logs_fingerprint(files);
  // `refresh` skips only the reading of the cache; a usable model text still overwrites the stored
  // entry.
  if (!refresh) {
    if (std::optional<json> cached = cached_explanation(pool, fingerprint)) return std::move(*cached);
  }

  // This result stands if no provider or key is set or the model gives nothing usable. As it is
  // not stored, the next call tries the model again.
  json result = {{"text", bt_logs_rule_summary(files)}, {"source", "rule"}, {"generatedAt", unix_now()},
                 {"fingerprint", fingerprint}};
  const ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (std::optional<std::string> key = setup.trimmed_key(); setup.provider && key) {
    http::Client client;
    ai::ModelReply reply = ai::call_parser_model(pool, client, *setup.provider, *key,
                                                 build_bt_logs_explain_prompt(files, unix_now()), kExplainTemperature,
                                                 kExplainMaxTokens);
    // A failed or short answer keeps the fixed summary without a word.
    if (reply.is_text()) {
      const std::string_view text = trim_ws(reply.value);
      // The comparison is strict: a trimmed text of exactly kExplainMinChars is still rejected.
      if (scalar_len(text) > kExplainMinChars) {
        result = {{"text", text}, {"source", "llm"}, {"provider", *setup.provider}, {"generatedAt", unix_now()},
                  {"fingerprint", fingerprint}};
        db::set_setting(pool, keys::kBtLogsAiExplain, dump_compact(result));
      }
    }
  }
  // Set after the store, so the saved entry has no "cached" member; cached_explanation supplies
  // its own true value when it reads the entry back.
  result["cached"] = false;
  return result;
}

}  // namespace veltora::traffic
