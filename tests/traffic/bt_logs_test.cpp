// The classification of panel log files, the fingerprint of a list, the prompt and the fixed summary.

#include "traffic/bt_logs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace veltora::traffic {
namespace {

using nlohmann::json;

// Each row fixes one step in the order of the checks. The folder decides before the name:
// "a.com.log" would be a site's access log, yet under "WAF/" it is waf. Letter case does not
// matter, and sites are quoted in lower case.
TEST(BtLogs, EveryRowOfTheTableDecides) {
  struct Case {
    const char* name;
    const char* dir;
    const char* kind;
    const char* label;
    bool analyzable;
    const char* note;
  };
  // Neighbouring rows guard cases that are easy to swap. "tcp-error.log" goes to the panel and not
  // to the error logs, and "shop.com.error.log.1.gz" stays an error log although it is compressed.
  // "shop.com.log.1" is unknown while its .gz form is an archive. The day of "a.log_b_c" is the
  // text after the last underscore, "c".
  const Case cases[] = {
      {"a.com.log", "WAF/", "waf", "宝塔 WAF 防火墙日志", false,
       "WAF 拦截/审计记录（所在目录为防火墙日志目录），看攻击拦截用；不是访问日志"},
      {"x.txt", "sub/btWaf_logs/", "waf", "宝塔 WAF 防火墙日志", false,
       "WAF 拦截/审计记录（所在目录为防火墙日志目录），看攻击拦截用；不是访问日志"},
      {"Shop.COM.error.log", "", "site_error", "站点错误日志", false,
       "「shop.com」的报错记录（502、脚本异常等），排查网站故障时看它；不是访问日志，做 AI 流量分析没用"},
      {"shop.com.log.error.log", "", "site_error", "站点错误日志", false,
       "「shop.com」的报错记录（502、脚本异常等），排查网站故障时看它；不是访问日志，做 AI 流量分析没用"},
      {"error.log", "", "system", "默认站点错误日志", false, "默认站点的报错记录，不适合做访问分析"},
      {"ACCESS.log", "", "default", "默认站点访问日志", true,
       "宝塔默认站点的访问记录；如果网站都绑了域名，这里通常没什么数据"},
      {"tcp-error.log", "", "panel", "面板流量统计日志", false, "宝塔面板自身的流量统计，与你的网站无关，不用管"},
      {"tcp-access.log", "", "panel", "面板流量统计日志", false, "宝塔面板自身的流量统计，与你的网站无关，不用管"},
      {"nginx_error.log", "", "system", "Nginx 全局错误日志", false,
       "整个 Nginx 服务的启动/配置报错记录，排查服务器问题用；不是访问日志"},
      {"btwaf_debug.log", "", "waf", "宝塔 WAF 防火墙日志", false, "网站防火墙的拦截/调试记录，看安全攻击用；不是访问日志"},
      {"shop.com_error_2024-05-01.log.gz", "", "site_error", "历史错误日志（gzip）", false,
       "2024-05-01 的报错记录归档——排查历史故障用，不适合做访问分析"},
      {"shop.com.error.log.1.gz", "", "site_error", "历史错误日志（gzip）", false,
       "的报错记录归档——排查历史故障用，不适合做访问分析"},
      {"shop.com.log-20240501_2024-05-01.gz", "history/", "archive", "历史归档（gzip）", true,
       "2024-05-01 的历史访问记录（拉取时自动解压分析），回看那一天的 AI 爬虫来访"},
      {"shop.com.log.1.gz", "", "archive", "历史归档（gzip）", true,
       "的历史访问记录（拉取时自动解压分析），回看那一天的 AI 爬虫来访"},
      {"Shop.com.log_20240501", "", "site_access", "站点历史日志", true,
       "「shop.com」20240501 的访问记录存档——拉取分析即可回看那一天的 AI 爬虫来访"},
      {"a.log_b_c", "", "site_access", "站点历史日志", true, "「a」c 的访问记录存档——拉取分析即可回看那一天的 AI 爬虫来访"},
      {"shop.com.log", "", "site_access", "站点访问日志", true,
       "「shop.com」的每次访问记录（含 AI 爬虫来访），是 AI 流量分析的主数据源"},
      {"shop.com.log.1", "", "other", "其他文件", false, "未识别的文件类型"},
  };
  // The checks do not stop at the first failure, so one run shows every row that broke, each
  // labelled with its file name.
  for (const Case& c : cases) {
    LogFileClass got = classify_bt_log_file(c.name, c.dir);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.label, c.label) << c.name;
    EXPECT_EQ(got.analyzable, c.analyzable) << c.name;
    EXPECT_EQ(got.note, c.note) << c.name;
  }
}

// The entries are turned into "name|size" pieces, sorted and joined with ";" before hashing, so a
// and b, which hold the same three files in opposite order, agree. A missing name counts as "?",
// which sorts before the letters.
TEST(BtLogs, FingerprintIgnoresOrderAndFollowsSizes) {
  json a = json::parse(R"([{"name":"a.log","size":10},{"name":"b.log","size":20},{"size":3}])");
  json b = json::parse(R"([{"size":3},{"name":"b.log","size":20},{"name":"a.log","size":10}])");
  EXPECT_EQ(bt_logs_fingerprint(a), bt_logs_fingerprint(b));
  // md5("?|3;a.log|10;b.log|20")
  EXPECT_EQ(bt_logs_fingerprint(a), "4073cf9d47e27460644b02c757c80406");
  // Only b.log changes, from 20 to 21 bytes; one byte must be enough to make it another list.
  b[1]["size"] = 21;
  EXPECT_NE(bt_logs_fingerprint(a), bt_logs_fingerprint(b));
  EXPECT_EQ(bt_logs_fingerprint(json::array()), "d41d8cd98f00b204e9800998ecf8427e");
}

// The current time is passed in, so the ages are fixed. Days are rounded down: a.log is exactly
// 86400 seconds old and gives 1, b.log is one second younger and gives 0, and c.log, 500 seconds
// in the future, also gives 0 and nothing negative.
TEST(BtLogs, PromptLinesCarrySizesAndWholeDays) {
  const int64_t now = 1700000000;
  json files = json::parse(R"([
    {"name":"a.log","size":1536,"mtime":1699913600,"label":"站点访问日志"},
    {"name":"b.log","size":1048575,"mtime":1699913601,"label":"X"},
    {"name":"c.log","size":1048576,"mtime":1700000500},
    {"size":5347737,"mtime":1690000000,"label":"Y"}])");
  // Below 1048576 bytes the size is in rounded KB, so 1536 becomes 2KB and 1048575 still reads
  // 1024KB. From there on it is MB with one decimal. A missing name or label prints as "?".
  const std::string prompt = build_bt_logs_explain_prompt(files, now);
  EXPECT_TRUE(prompt.starts_with("你是网站运维助手。一位不懂技术的站长在宝塔服务器 /www/wwwlogs/ 目录看到以下日志文件，"
                                 "程序已按命名规律自动分类：\n\n"
                                 "- a.log | 2KB | 1天前更新 | 程序判断：站点访问日志\n"
                                 "- b.log | 1024KB | 0天前更新 | 程序判断：X\n"
                                 "- c.log | 1.0MB | 0天前更新 | 程序判断：?\n"
                                 "- ? | 5.1MB | 115天前更新 | 程序判断：Y\n\n请用通俗中文解读这份清单：\n"))
      << prompt;
  EXPECT_TRUE(prompt.ends_with("3. 哪些不用管。\n要求：300 字内，直接给结论，语气平实，不用客套和开场白。"));
}

// Only site_access entries are named, by falling mtime (9 before 1). The archive and the default
// log fall into the closing count, 4 - 2 = 2.
TEST(BtLogs, SummaryNamesAccessLogsNewestFirstAndCountsTheRest) {
  json files = json::parse(R"([
    {"name":"old.com.log","kind":"site_access","mtime":1},
    {"name":"new.com.log","kind":"site_access","mtime":9},
    {"name":"a.gz","kind":"archive","mtime":5},
    {"name":"access.log","kind":"default","mtime":5}])");
  EXPECT_EQ(bt_logs_rule_summary(files),
            "共 4 个日志文件，其中站点访问日志 2 个：new.com.log、old.com.log。这类记录每次访问（含 AI 爬虫来访），最适合拉取分析。\n"
            "建议：先拉取最近更新的最大站点日志看整体情况，再逐个补齐其余站点。\n"
            "另有 2 个系统/错误/WAF 类日志，记录报错或防火墙拦截，不适合做访问分析，可以不用管。");
  // With no site log the total and the pulling advice give way to a hint about the panel's
  // settings. The entries have no mtime, which must not fail.
  files = json::parse(R"([{"name":"a.gz","kind":"archive"},{"name":"e.log","kind":"site_error"}])");
  EXPECT_EQ(bt_logs_rule_summary(files),
            "没发现带域名的站点访问日志——确认宝塔里网站已开启日志（网站→设置→日志）。\n"
            "另有 2 个系统/错误/WAF 类日志，记录报错或防火墙拦截，不适合做访问分析，可以不用管。");
  // When nothing is left to count the last sentence is dropped, along with the line break before
  // it.
  files = json::parse(R"([{"name":"a.log","kind":"site_access"}])");
  EXPECT_EQ(bt_logs_rule_summary(files),
            "共 1 个日志文件，其中站点访问日志 1 个：a.log。这类记录每次访问（含 AI 爬虫来访），最适合拉取分析。\n"
            "建议：先拉取最近更新的最大站点日志看整体情况，再逐个补齐其余站点。");
}

}  // namespace
}  // namespace veltora::traffic
