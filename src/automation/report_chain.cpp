/*
 * Exports a project's report to a file and then mails that file if a recipient is set. The export
 * alone decides between failure and success in the body: a missing recipient, an unreadable file
 * or a failed mail still end in success and differ in log, summary or detail. The mail is built
 * from the text read back from disk.
 */
#include "automation/report_chain.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "automation/report_mail.h"
#include "core/log.h"
#include "core/unicode.h"
#include "database/settings.h"
#include "reports/generate.h"

namespace veltora::automation {

namespace {

using nlohmann::json;
using scheduler::AutomationOutcome;
namespace run_status = scheduler::run_status;

constexpr const char* kTarget = "veltora_lib::automation::report";

// A failed read counts as no recipient, so the report is still written and no mail is tried.
std::string recipient_setting(db::DbPool& pool) {
  try {
    return db::get_setting(pool, db::setting_keys::kReportEmailTo).value_or(std::string());
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 报告收件人读取失败: {}", e.what());
    return {};
  }
}

// The whole file; empty when it cannot be read or is no UTF-8 text.
std::string read_report(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::string whole = in.bad() ? std::string() : std::move(text).str();
  // The mail declares its parts as UTF-8, so text in another encoding is turned away here.
  return is_valid_utf8(whole) ? whole : std::string();
}

AutomationOutcome report_chain_body(db::DbPool& pool, const std::string& task_id, const std::string& project_id) {
  std::filesystem::path path;
  try {
    path = reports::generate_report(pool, project_id, false);
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 任务 {} 报告导出失败: {}", task_id, e.what());
    return AutomationOutcome{std::string(run_status::kFailed), fmt::format("报告导出失败：{}", e.what())};
  }
  const std::string path_text = path.string();
  // Shared by both endings without a mail attempt. Its detail has no "emailSent", while an
  // attempted mail sets that to true or false.
  AutomationOutcome written{std::string(run_status::kSuccess), fmt::format("报告已导出：{}", path_text),
                            json::object({{"path", path_text}})};

  const std::string recipient = recipient_setting(pool);
  if (recipient.empty()) return written;
  const std::string report = read_report(path);
  if (report.empty()) {
    VLOG_WARN(kTarget, "[Automation] 报告 {} 读取失败或为空，未发送邮件", path_text);
    return written;
  }

  // A returned text is the reason for failure; nullopt means the mail went out.
  if (auto failure = send_report_email(pool, report, path, recipient)) {
    return AutomationOutcome{std::string(run_status::kSuccess), fmt::format("报告已导出（邮件发送失败：{}）", *failure),
                             json::object({{"emailSent", false}, {"path", path_text}})};
  }
  return AutomationOutcome{std::string(run_status::kSuccess), fmt::format("报告已导出并发送至 {}", recipient),
                           json::object({{"emailSent", true}, {"path", path_text}})};
}

}  // namespace

// The body sets no cost. Exceptions it doesn't catch, for instance while the mail is put together,
// are left to run_recorded_chain.
AutomationOutcome run_report_chain(db::DbPool& pool, const std::string& task_id, const std::string& project_id) {
  return scheduler::run_recorded_chain(pool, task_id, "开始生成报告",
                                       [&] { return report_chain_body(pool, task_id, project_id); });
}

}  // namespace veltora::automation
