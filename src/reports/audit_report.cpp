/*
 * Renders the two audit pages as single HTML strings and exports them. Both exports follow one
 * path: read the stored data, look up the project name and white label, render, then write, so a
 * refusal while reading leaves no file. The renderers go through the small lenient readers at the
 * top, which turn odd stored data into blanks and zeros. Stored text is escaped where it is
 * inserted, while badge labels and classes come from fixed literals. In a comparison, "own" is the
 * baseline and "competitor" the target throughout.
 */
#include "reports/audit_report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <vector>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/numfmt.h"
#include "core/refusal.h"
#include "core/version.h"
#include "reports/audit_frame.h"
#include "siteaudit/audit_reads.h"

namespace veltora::reports {

namespace {

using nlohmann::json;

// Stands for an empty detail, for the advice of a passed check and for an unchanged group score.
constexpr std::string_view kEmDash = "—";

// Field reading shared by both documents: a missing or mistyped text reads "", a number 0.
std::string text_of(const json& value, std::string_view key) {
  const json* member = json_member(value, key);
  std::optional<std::string_view> text = member ? json_str(*member) : std::nullopt;
  return text ? std::string(*text) : std::string();
}

double number_of(const json& value, std::string_view key) {
  const json* member = json_member(value, key);
  return member ? json_f64(*member).value_or(0) : 0;
}

// The result refers either into `value` or to one shared null, so lookups can be chained without
// null tests. `value` must outlive the reference, so do not pass a temporary and keep the result.
const json& member_or_null(const json& value, std::string_view key) {
  static const json kNull;
  const json* member = json_member(value, key);
  return member ? *member : kNull;
}

// A score or weight with no decimals, ties to even.
std::string whole(double x) { return format_fixed(x, 0); }

struct StatusBadge {
  std::string_view css_class;
  std::string_view label;
};

StatusBadge status_badge(std::string_view status) {
  if (status == "pass") return {"pass", "通过"};
  if (status == "warn") return {"warn", "待优化"};
  // Any status other than pass or warn, an empty one included, gets the failed badge. The failed
  // count in the report header follows the same rule.
  return {"fail", "未通过"};
}

// The title goes in unescaped, so callers pass literals. The style text is an argument and not
// part of the format string, so its braces are not taken for placeholders. The body opened here is
// closed by each renderer.
std::string head(std::string_view title, const std::string& project) {
  return fmt::format(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>{} - {}</title><style>{}</style>"
      "</head><body>",
      title, xml_escape(project), audit_report_css());
}

std::string footer(const std::string& wl_name, const std::string& wl_footer) {
  return fmt::format("<p class=\"meta\">{} · {}</p>", xml_escape(wl_name), xml_escape(wl_footer));
}

// d = round((target - base) * 10) / 10, halves away from zero; zero gives `zero_text`.
std::string change_text(double base, double target, std::string_view zero_text) {
  // Rounding comes before the sign test, so 70 to 70.04 counts as unchanged. The change keeps one
  // decimal while scores are printed whole: 70.2 to 70.4 shows "70 → 70" with a change of +0.2. A
  // negative number brings its own minus sign, so only the plus is written out.
  const double d = round_half_away(target - base, 1);
  if (d > 0) return fmt::format("<span class=\"up\">▲ +{}</span>", plain_number(d));
  if (d < 0) return fmt::format("<span class=\"down\">▼ {}</span>", plain_number(d));
  return std::string(zero_text);
}

int64_t created_at_of(const json& side) {
  const json* member = json_member(side, "createdAt");
  // A missing time reads as 0, which format_audit_time prints as "1970-01-01 00:00".
  return member ? json_i64(*member).value_or(0) : 0;
}

// `order` is both the sort rank and the index into the four counters of the comparison, so its
// values must stay within 0 to 3.
struct Verdict {
  std::string_view text;
  std::string_view css_class;
  int order;
};

// Only pass or not pass matters here, so a check going from warn to fail is still open, not new.
// The tests depend on their order: the second line is reached only when the target fails too, and
// the third only when the baseline passes.
Verdict verdict_of(bool base_passes, bool target_passes) {
  if (!base_passes && target_passes) return {"已修复", "pass", 2};
  if (!base_passes) return {"仍待整改", "warn", 1};
  if (!target_passes) return {"新增问题", "fail", 0};
  return {"维持通过", "", 3};
}

std::string detail_or_dash(const std::string& detail) {
  return detail.empty() ? std::string(kEmDash) : xml_escape(detail);
}

// UTC in the same layout as format_audit_time, so the audit time and the generation time on a page
// can be compared directly.
std::string generated_now() { return format_unix_seconds(unix_now(), false, "%Y-%m-%d %H:%M").value_or(""); }

}  // namespace

std::string render_audit_report_html(const db::SiteAuditRow& audit, const std::string& project,
                                     const std::string& wl_name, const std::string& wl_footer,
                                     const std::string& generated) {
  // Text that does not parse becomes null, and the array tests below then leave the score table
  // without rows and the check groups without labels.
  const json groups = parse_json(audit.groups_json).value_or(nullptr);
  std::vector<json> checks;
  // Text that does not parse, or is not an array, gives an empty list, so the page still renders
  // with zero checks.
  if (std::optional<json> parsed = parse_json(audit.checks_json); parsed && parsed->is_array()) {
    checks.assign(parsed->begin(), parsed->end());
  }
  std::optional<json> review;
  // No stored review and an unreadable one both leave this empty, and the whole review section is
  // then dropped.
  if (audit.ai_json) review = parse_json(*audit.ai_json);

  size_t passed = 0;
  size_t to_improve = 0;
  for (const json& check : checks) {
    const std::string status = text_of(check, "status");
    if (status == "pass") ++passed;
    if (status == "warn") ++to_improve;
  }
  // Taken as the remainder, so the three counts always add up to the total: pass, warn, fail and
  // an empty status give 1, 1 and 2. It cannot wrap, since a check raises at most one of the two
  // counters.
  const size_t failed = checks.size() - passed - to_improve;

  std::string html = head("官网 GEO 体检报告", project);
  // `generated` is inserted as given, so callers must pass text that needs no escaping, such as a
  // formatted time.
  html += fmt::format(
      "<h1>{} 官网 GEO 体检报告</h1><p class=\"meta\">项目：{}｜站点：{}｜{}｜体检时间：{}｜生成时间：{}（Veltora v{}）</p>",
      xml_escape(wl_name), xml_escape(project), xml_escape(audit.url), audit.is_competitor ? "竞品官网" : "本项目官网",
      format_audit_time(audit.created_at), generated, kVersion);
  html += fmt::format(
      "<div class=\"score\"><div class=\"num\">{}</div><div><b>官网 GEO 体检总分</b>（满分 100）<br>"
      "<span style=\"font-size:11px;color:#64748b\">检查 {} 项：通过 {} / 待优化 {} / 未通过 {}</span></div></div>",
      whole(audit.score), checks.size(), passed, to_improve, failed);

  html += "<h2>分组得分</h2><table><tr><th>检查组</th><th>得分</th><th>权重</th></tr>";
  if (groups.is_array()) {
    for (const json& group : groups) {
      html += fmt::format("<tr><td>{}</td><td><b>{}</b> / 100</td><td>{} 分</td></tr>",
                          xml_escape(text_of(group, "label")), whole(number_of(group, "score")),
                          whole(number_of(group, "weight")));
    }
  }
  html += "</table><p class=\"meta\">计分口径：每项检查通过记满分、待优化记一半、未通过记零；组内加权后按组权重汇总为总分。</p>";

  if (review) {
    html += fmt::format(
        "<h2>AI 内容评审（内容可引用度 {} / 100）</h2><p class=\"meta\">解析模型只基于实际抓取到的官网正文评价，仅供参考；"
        "无 AI 评审不影响上方规则检查。</p><h3>亮点</h3><ul>{}</ul><h3>改进建议</h3><ul>{}</ul>",
        whole(number_of(*review, "score")), json_list_items(*review, "strengths"), json_list_items(*review, "fixes"));
  }

  // These point into `checks`, which must not change from here on while they are in use.
  std::vector<const json*> repairs;
  for (const json& check : checks) {
    if (text_of(check, "status") != "pass") repairs.push_back(&check);
  }
  // Failed checks move to the front and the stored order is kept within both parts: warn A, fail
  // B, fail C becomes B, C, A.
  std::stable_partition(repairs.begin(), repairs.end(),
                        [](const json* check) { return text_of(*check, "status") == "fail"; });
  if (repairs.empty()) {
    html += "<h2>整改清单</h2><p class=\"meta\">本次体检没有待整改项，全部检查通过。</p>";
  } else {
    html += fmt::format("<h2>整改清单（{} 项）</h2><table><tr><th>状态</th><th>检查项</th><th>说明</th><th>整改建议</th></tr>",
                        repairs.size());
    for (const json* check : repairs) {
      const StatusBadge badge = status_badge(text_of(*check, "status"));
      html += fmt::format(
          "<tr><td><span class=\"badge {}\">{}</span></td><td><b>{}</b></td><td>{}</td><td>{}</td></tr>",
          badge.css_class, badge.label, xml_escape(text_of(*check, "title")), xml_escape(text_of(*check, "detail")),
          xml_escape(text_of(*check, "fix")));
    }
    html += "</table>";
  }

  html += fmt::format(
      "<h2>检查项明细（共 {} 项）</h2><table><tr><th>检查组</th><th>检查项</th><th>状态</th><th>说明</th><th>整改建议</th></tr>",
      checks.size());
  for (const json& check : checks) {
    const std::string status = text_of(check, "status");
    // Starts as the group's key and is replaced by its label when one is found, so a check of an
    // unknown group shows the raw key.
    std::string group = text_of(check, "group");
    if (groups.is_array()) {
      for (const json& candidate : groups) {
        if (text_of(candidate, "key") != group) continue;
        if (std::optional<std::string_view> label = json_str(member_or_null(candidate, "label"))) {
          group = std::string(*label);
        }
        // The first group with the key decides, even when it has no usable label.
        break;
      }
    }
    const StatusBadge badge = status_badge(status);
    html += fmt::format(
        "<tr><td>{}</td><td>{}</td><td><span class=\"badge {}\">{}</span></td><td>{}</td><td>{}</td></tr>",
        xml_escape(group), xml_escape(text_of(check, "title")), badge.css_class, badge.label,
        xml_escape(text_of(check, "detail")),
        status == "pass" ? std::string(kEmDash) : xml_escape(text_of(check, "fix")));
  }
  html += "</table>";

  html += footer(wl_name, wl_footer);
  html += "<p class=\"meta\">规则检查全部本地执行，只读公开页面；AI 评审由模型基于抓取正文生成，仅供参考。报告仅供内部参考使用。</p>";
  html += "</body></html>";
  return html;
}

std::string render_audit_compare_html(const std::string& wl_name, const std::string& wl_footer,
                                      const std::string& project, const json& comparison,
                                      const std::string& generated) {
  // Both sides refer into `comparison` or to the shared null, so a missing side renders with
  // blanks and zeros.
  const json& base = member_or_null(comparison, "own");
  const json& target = member_or_null(comparison, "competitor");
  const double base_score = number_of(base, "score");
  const double target_score = number_of(target, "score");

  std::string html = head("官网 GEO 体检对比报告", project);
  html += fmt::format(
      "<h1>{} 官网 GEO 体检对比报告</h1><p class=\"meta\">项目：{}｜基线：{}（{}）｜对比对象：{}（{}）｜生成时间：{}"
      "（Veltora v{}）</p>",
      xml_escape(wl_name), xml_escape(project), xml_escape(text_of(base, "url")),
      format_audit_time(created_at_of(base)), xml_escape(text_of(target, "url")),
      format_audit_time(created_at_of(target)), generated, kVersion);
  html += fmt::format(
      "<div class=\"score\"><div class=\"num\">{} → {}</div><div><b>总分对比</b>（基线 → 对比对象）<br>"
      "<span style=\"font-size:11px;color:#64748b\">变化 {}</span></div></div>",
      whole(base_score), whole(target_score), change_text(base_score, target_score, "（持平）"));

  html += "<h2>分组得分对比</h2><table><tr><th>检查组</th><th>基线</th><th>对比对象</th><th>变化</th></tr>";
  const json& base_groups = member_or_null(base, "groups");
  const json& target_groups = member_or_null(target, "groups");
  // Without both arrays there is nothing to pair, and the table keeps only its heading row.
  if (base_groups.is_array() && target_groups.is_array()) {
    std::map<std::string, const json*> by_key;  // a later group with the same key wins
    for (const json& group : target_groups) by_key[text_of(group, "key")] = &group;
    for (const json& group : base_groups) {
      auto match = by_key.find(text_of(group, "key"));
      // The baseline sets which groups appear, their order and their labels. A group found on only
      // one side gives no row, because no change can be worked out for it.
      if (match == by_key.end()) continue;
      const double before = number_of(group, "score");
      const double after = number_of(*match->second, "score");
      html += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>", xml_escape(text_of(group, "label")),
                          whole(before), whole(after), change_text(before, after, kEmDash));
    }
  }
  html += "</table>";

  // Rows are rendered into strings first, because the heading above them needs the final counts
  // and the table needs them sorted by verdict.
  struct Row {
    Verdict verdict;
    std::string html;
  };
  std::vector<Row> rows;
  size_t counts[4] = {0, 0, 0, 0};
  const json& checks = member_or_null(comparison, "checks");
  if (checks.is_array()) {
    for (const json& check : checks) {
      const json& own = member_or_null(check, "own");
      const json& other = member_or_null(check, "competitor");
      // A side that is missing has no status and so counts as not passing: no baseline entry and a
      // passing target reads as fixed.
      const Verdict verdict = verdict_of(text_of(own, "status") == "pass", text_of(other, "status") == "pass");
      ++counts[verdict.order];
      rows.push_back({verdict, fmt::format("<tr><td><span class=\"badge {}\">{}</span></td><td><b>{}</b><br>"
                                           "<span class=\"meta\">{}</span></td><td>{}</td><td>{}</td></tr>",
                                           verdict.css_class, verdict.text, xml_escape(text_of(check, "title")),
                                           xml_escape(text_of(check, "group")), detail_or_dash(text_of(own, "detail")),
                                           detail_or_dash(text_of(other, "detail")))});
    }
  }
  // New problems (0) lead, then open ones (1), fixed ones (2) and kept passes (3). The stable sort
  // keeps the stored order within each verdict.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.verdict.order < b.verdict.order; });
  // The heading names fixed, open, new and kept in that order, which differs from the row order,
  // hence the indices 2, 1, 0, 3.
  html += fmt::format(
      "<h2>检查项对比（共 {} 项：已修复 {} · 仍待整改 {} · 新增问题 {} · 维持通过 {}）</h2><table><tr><th>结论</th>"
      "<th>检查项</th><th>基线说明</th><th>对比说明</th></tr>",
      rows.size(), counts[2], counts[1], counts[0], counts[3]);
  for (const Row& row : rows) html += row.html;
  html += "</table><p class=\"meta\">基线 = 整改前（或我方）记录；对比对象 = 整改后（或竞品）记录。</p>";

  html += footer(wl_name, wl_footer);
  html += "<p class=\"meta\">规则检查全部本地执行，只读公开页面；对比结论仅供内部参考使用。</p>";
  html += "</body></html>";
  return html;
}

std::filesystem::path export_site_audit(db::DbPool& pool, const std::string& audit_id) {
  std::optional<db::SiteAuditRow> audit = db::get_site_audit_row(pool, audit_id);
  // Checked before anything else is read, so an unknown id ends here with its own message.
  if (!audit) throw Refusal("体检记录不存在");
  const std::string project = get_audit_project_name(pool, audit_id);
  const WhiteLabel label = load_white_label(pool);
  const std::string html = render_audit_report_html(*audit, project, label.name, label.footer, generated_now());
  return write_audit_report_file(audit->url, "audit", html);
}

// The baseline stands for the pair: the page's project name comes from its audit and the file name
// from its address. The kind "auditcmp" keeps these files apart from single reports of the same
// site.
std::filesystem::path export_audit_compare(db::DbPool& pool, const std::string& base_id, const std::string& target_id) {
  const json comparison = siteaudit::build_audit_comparison(pool, base_id, target_id);
  const std::string project = get_audit_project_name(pool, base_id);
  const WhiteLabel label = load_white_label(pool);
  const std::string html = render_audit_compare_html(label.name, label.footer, project, comparison, generated_now());
  const std::string address = text_of(member_or_null(comparison, "own"), "url");
  return write_audit_report_file(address, "auditcmp", html);
}

}  // namespace veltora::reports
