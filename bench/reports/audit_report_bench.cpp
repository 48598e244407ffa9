// The audit report of a 23-check audit built in memory (the disk write left out): goal under 20 ms.
// The font's Base64 is made once per process, before the timed loop. Counters: document bytes.
//   build/bench/bench/bench_reports --benchmark_filter=AuditReport

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/repos/site_audits.h"
#include "reports/audit_frame.h"
#include "reports/audit_report.h"

namespace {

using nlohmann::json;

// Times how long two HTML documents take to render from fixed in-memory data: the report of one
// audit, and a comparison of two. Both benchmarks start from the same row, whose groups, checks
// and AI parts are held as JSON text. The report takes that row as it stands, while the comparison
// first parses the text back and pairs each check with a competitor entry. All of this input, and
// the font, is prepared before the timed loops, so only rendering is measured.
veltora::db::SiteAuditRow audit_of_23_checks() {
  static const char* kStatuses[] = {"pass", "warn", "fail"};
  json checks = json::array();
  for (int i = 0; i < 23; ++i) {
    // Pairs that begin with a string make nlohmann build an object. Statuses cycle by i % 3,
    // giving 8 pass, 8 warn and 7 fail; the title's angle brackets and the detail's ampersand are
    // characters with meaning in HTML.
    checks.push_back({{"id", fmt::format("c{}", i)},
                      {"group", i < 8 ? "crawler" : (i < 16 ? "content" : "structure")},
                      {"title", fmt::format("检查项 {} <llms.txt>", i)},
                      {"status", kStatuses[i % 3]},
                      {"detail", fmt::format("页面标题「示例 & 公司 {}」共 {} 处", i, i * 3)},
                      {"fix", "补上 llms.txt 并在 robots.txt 放行 GPTBot、ClaudeBot"}});
  }
  veltora::db::SiteAuditRow row;
  row.url = "https://www.example.com/";
  row.score = 72.5;
  // The adjacent literals join into one array, which must stay valid JSON because BM_AuditCompare
  // parses it.
  row.groups_json = R"([{"key":"crawler","label":"抓取","score":80,"weight":30},)"
                    R"({"key":"content","label":"内容","score":62.5,"weight":40},)"
                    R"({"key":"structure","label":"结构","score":70,"weight":30}])";
  row.checks_json = checks.dump();
  row.ai_json = R"({"score":70,"strengths":["结构清晰","FAQ 完整"],"fixes":["补充案例","补充价格"]})";
  row.created_at = 1700000000;
  return row;
}

void BM_AuditReport(benchmark::State& state) {
  const veltora::db::SiteAuditRow row = audit_of_23_checks();
  veltora::reports::report_font_base64();  // made once per process
  size_t bytes = 0;
  for (auto _ : state) {
    std::string html = veltora::reports::render_audit_report_html(row, "示例项目", "Veltora", "页脚", "2026-01-01 00:00");
    bytes = html.size();
    benchmark::DoNotOptimize(html);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AuditReport)->Unit(benchmark::kMillisecond);

void BM_AuditCompare(benchmark::State& state) {
  const veltora::db::SiteAuditRow row = audit_of_23_checks();
  json own_checks = json::parse(row.checks_json);
  json rows = json::array();
  for (const auto& c : own_checks) {
    // The competitor passes every check, so the two sides differ on the 15 checks that are warn or
    // fail in the row.
    rows.push_back({{"id", c["id"]}, {"title", c["title"]}, {"group", c["group"]},
                    {"own", {{"status", c["status"]}, {"detail", c["detail"]}}},
                    {"competitor", {{"status", "pass"}, {"detail", c["detail"]}}}});
  }
  json cmp = {{"own", {{"url", row.url}, {"score", 72.5}, {"createdAt", 1}, {"groups", json::parse(row.groups_json)}}},
              {"competitor", {{"url", row.url}, {"score", 80}, {"createdAt", 2}, {"groups", json::parse(row.groups_json)}}},
              {"checks", rows}};
  // Repeated here because a filter can run this benchmark alone, and the first encoding would then
  // fall inside the timing.
  veltora::reports::report_font_base64();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string html = veltora::reports::render_audit_compare_html("Veltora", "页脚", "示例项目", cmp, "2026-01-01 00:00");
    bytes = html.size();
    benchmark::DoNotOptimize(html);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AuditCompare)->Unit(benchmark::kMillisecond);

}  // namespace
