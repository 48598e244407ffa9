/*
 * Runs one site audit for a scheduled task and turns the result into an AutomationOutcome.
 * run_audit_task hands audit_body to the recording wrapper; audit_body picks the URL, runs the
 * audit, reads the two latest scores of that site and raises an alert when audit_score_dropped
 * says so. A missing URL ends as skipped and a failed audit as failed, while a failed history read
 * only costs the alert.
 */
#include "automation/audit_chain.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "database/repos/projects.h"
#include "database/repos/site_audit_history.h"
#include "process/panic_log.h"
#include "scheduler/webhook.h"
#include "siteaudit/audit_run.h"

namespace veltora::automation {
namespace {

using nlohmann::json;
using scheduler::AutomationOutcome;

constexpr const char* kTarget = "veltora_lib::automation";
constexpr long long kAlertTenths = 50;

AutomationOutcome outcome(std::string_view status, std::string summary, json detail = json::object()) {
  return {std::string(status), std::move(summary), std::move(detail), 0};
}

// The task's own URL wins when it is a non-empty string; otherwise the project's trimmed web site
// is used. A profile that cannot be read is logged and treated as no URL, so the run ends as
// skipped.
std::optional<std::string> audit_url(db::DbPool& pool, const std::string& project_id, const json& config) {
  if (const json* url = json_member(config, "url")) {
    if (auto text = json_str(*url); text && !text->empty()) return std::string(*text);
  }
  try {
    std::string website(trim_ws(db::get_project_profile(pool, project_id).website));
    if (!website.empty()) return website;
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 项目资料读取失败: {}", e.what());
  }
  return std::nullopt;
}

AutomationOutcome audit_body(db::DbPool& pool, const std::string& project_id, const json& config,
                             const AuditAlertNotifier& notify) {
  const std::optional<std::string> url = audit_url(pool, project_id, config);
  if (!url) {
    return outcome(scheduler::run_status::kSkippedEmpty, "未配置官网地址（任务配置或项目资料里都没有）");
  }
  json answer;
  try {
    answer = siteaudit::perform_site_audit(pool, project_id, *url, std::nullopt);
  } catch (const Refusal& e) {
    return outcome(scheduler::run_status::kFailed, fmt::format("官网体检失败：{}", e.what()));
  } catch (const db::DbError& e) {
    return outcome(scheduler::run_status::kFailed, fmt::format("官网体检失败：{}", e.what()));
  } catch (const std::exception& e) {
    // Not a text meant for the user: a fault, recorded as one, yet the run still says what failed.
    record_fault(fmt::format("官网体检异常：{}", e.what()));
    return outcome(scheduler::run_status::kFailed, fmt::format("官网体检失败：{}", e.what()));
  }

  const double score = json_f64(answer.value("score", json(nullptr))).value_or(0.0);
  // The history is looked up by the URL the audit reports, with the requested one as fallback when
  // that is missing or not a string.
  const json* site_value = json_member(answer, "url");
  const std::string site = site_value && site_value->is_string() ? site_value->get<std::string>() : *url;

  std::vector<db::AuditScoreRow> previous;
  try {
    previous = db::latest_site_audit_scores(pool, project_id, site, 2);
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 历史体检读取失败: {}", e.what());
  }
  std::string suffix;
  // Row 0 is taken as the newer score and row 1 as the one before it, so a site with a single
  // audit raises no alert.
  if (previous.size() == 2 && audit_score_dropped(previous[1].score, previous[0].score)) {
    const double drop = previous[1].score - previous[0].score;
    const std::string alert = fmt::format("官网体检分数下降 {:.0f} 分（{:.0f} → {:.0f}），请检查站点变更", drop,
                                          previous[1].score, previous[0].score);
    suffix = "；⚠ " + alert;
    if (notify) notify(pool, alert);
    automation::push_webhook(pool, "Veltora预警", alert);
  }

  size_t total = 0, passed = 0;
  if (const json* checks = json_member(answer, "checks"); checks && checks->is_array()) {
    total = checks->size();
    for (const json& check : *checks) {
      const json* status = json_member(check, "status");
      // A check without a status still counts in the total, just not as passed.
      if (status && json_str(*status) == std::optional<std::string_view>("pass")) ++passed;
    }
  }
  const json* id = json_member(answer, "id");
  json detail = {{"auditId", id ? *id : json(nullptr)}, {"score", score}};
  return outcome(scheduler::run_status::kSuccess,
                 fmt::format("官网 {} 体检 {:.0f} 分（{}/{} 项通过）{}", site, score, passed, total, suffix),
                 std::move(detail));
}

}  // namespace

// Rounds the fall to whole tenths: 80.04 to 75.08 is 4.96, times ten 49.6, rounded 50, which
// reaches the limit; 80.0 to 75.1 gives 49 and does not. A rise is negative and never alerts.
bool audit_score_dropped(double previous, double current) {
  return std::llround((previous - current) * 10) >= kAlertTenths;
}

AutomationOutcome run_audit_task(db::DbPool& pool, const std::string& task_id, const std::string& project_id,
                                 const json& config, const AuditAlertNotifier& notify) {
  // The lambda borrows this call's arguments, so it must not be kept beyond the call.
  return scheduler::run_recorded_chain(pool, task_id, "开始体检",
                                       [&] { return audit_body(pool, project_id, config, notify); });
}

}  // namespace veltora::automation
