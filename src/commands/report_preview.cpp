// The report preview: opening it (a desktop window, or an address for a browser tab), serving its
// pages and saving the shown report as a PDF.

#include "commands/report_preview.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "commands/groups.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/text_file.h"
#include "core/thread_name.h"
#include "core/unicode.h"
#include "process/panic_log.h"
#include "reports/preview_pdf.h"

namespace veltora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "veltora_lib::reports";
constexpr std::string_view kOnlyReportsText = "仅支持预览 reports 目录下的探测报告";

struct PreviewWindowSlot {
  std::mutex mutex;
  std::optional<PreviewWindow> window;
};

std::optional<PreviewWindow> preview_window() {
  auto& slot = process_singleton<PreviewWindowSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.window;
}

struct PdfWait {
  std::mutex mutex;
  int rounds = 60;
  std::chrono::milliseconds round{500};
};

PdfWait& pdf_wait() { return process_singleton<PdfWait>(); }

// The reports being saved as PDF: each save starts a browser, so one per report at a time.
struct PdfJobs {
  std::mutex mutex;
  std::set<std::string> running;
};

// Holds a report's save slot while it lives; empty when another save of the report runs.
class PdfSlot {
 public:
  explicit PdfSlot(std::string name) : name_(std::move(name)) {
    auto& jobs = process_singleton<PdfJobs>();
    std::lock_guard lock(jobs.mutex);
    held_ = jobs.running.insert(name_).second;
  }
  ~PdfSlot() {
    if (!held_) return;
    auto& jobs = process_singleton<PdfJobs>();
    std::lock_guard lock(jobs.mutex);
    jobs.running.erase(name_);
  }
  PdfSlot(const PdfSlot&) = delete;
  PdfSlot& operator=(const PdfSlot&) = delete;
  bool held() const { return held_; }

 private:
  std::string name_;
  bool held_ = false;
};

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  const fs::path ca = fs::canonical(a, ec1);
  const fs::path cb = fs::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

std::string today_local() {
  return format_unix_seconds(unix_now(), true, "%Y-%m-%d").value_or("");
}

nlohmann::json open_report_preview(CommandContext&, const CommandArgs& args) {
  std::string raw = args.text("path");
  while (raw.size() > 1 && raw.ends_with('/')) raw.pop_back();
  const fs::path path(raw);
  const fs::path file = path.filename();
  if (file.empty() || file == "." || file == "..") throw CommandError("路径异常");
  const std::string name = sanitize_utf8(file.string());
  if (!reports::is_report_name(name)) throw CommandError(kOnlyReportsText);
  std::error_code ec;
  const fs::file_status entry = fs::status(path, ec);
  if (ec || !fs::exists(entry)) throw CommandError("报告文件不存在");
  // The preview serves files of the reports folder only, so a file elsewhere must not pass for one
  // of the same name there.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!same_folder(folder, reports_dir())) throw CommandError(kOnlyReportsText);

  const std::string cap = reports::preview_capabilities().mint(name);
  const std::string tail = "/" + cap + "/" + reports::encode_report_name(name);
  if (auto window = preview_window()) {
    const std::string error = window->show(std::string(kDesktopPreviewPrefix) + tail);
    if (!error.empty()) throw CommandError("打开预览窗失败: " + error);
    return nullptr;
  }
  // A browser tab opens the address on the page's own origin.
  return std::string(kBrowserPreviewPrefix) + tail;
}

const CommandEntry kReportPreviewCommands[] = {
    {"open_report_preview", RunMode::Task, Managed::None, open_report_preview, {{"path", ArgKind::Text}}},
};

}  // namespace

std::span<const CommandEntry> report_preview_commands() { return kReportPreviewCommands; }

void install_preview_window(PreviewWindow window) {
  auto& slot = process_singleton<PreviewWindowSlot>();
  std::lock_guard lock(slot.mutex);
  slot.window = std::move(window);
}

reports::PreviewResponse save_report_pdf(const std::string& name) {
  const std::optional<PreviewWindow> window = preview_window();
  if (window && !window->is_open()) return reports::failed_answer("预览窗已关闭");
  if (!reports::is_report_name(name)) return reports::failed_answer("未找到有效的报告文件");
  DataDirResult data_dir = resolve_data_dir();
  if (!data_dir.ok()) return reports::failed_answer("数据目录不可用");
  const fs::path folder = *data_dir / "reports";
  const fs::path report = folder / name;
  auto html = read_text_file(report);
  if (!html.ok()) return reports::failed_answer("报告文件读取失败");
  const std::string suggested = reports::suggested_pdf_name(*html, today_local());

  reports::PdfJob job;
  job.report = report;
  if (window) {
    const PdfChoice choice = window->choose_pdf_path(suggested);
    if (choice.cancelled) return reports::cancelled_answer();
    if (!choice.path || !choice.path->is_absolute()) return reports::failed_answer("保存路径无效");
    job.target = *choice.path;
    job.mode = reports::PdfTarget::Replace;
  } else {
    // No dialog in a browser tab: the PDF goes beside the report under the suggested name.
    job.target = folder / suggested;
    job.mode = reports::PdfTarget::Fresh;
  }
  const std::optional<fs::path> browser = reports::find_pdf_browser();
  if (!browser) return reports::failed_answer(reports::kNoBrowserText);
  job.browser = *browser;
  {
    std::lock_guard lock(pdf_wait().mutex);
    job.wait_rounds = pdf_wait().rounds;
    job.round = pdf_wait().round;
  }
  reports::PdfResult result = reports::print_pdf(job);
  if (!result.saved) return reports::failed_answer(result.error);
  return reports::saved_answer(*result.saved);
}

void handle_report_request(const PreviewRequest& request, std::function<void(reports::PreviewResponse)> reply) {
  const reports::PreviewRoute route = reports::route_preview_path(request.path, request.is_get, request.is_head);
  switch (route.kind) {
    case reports::PreviewRouteKind::NotFound:
      reply(reports::not_found_response());
      return;
    case reports::PreviewRouteKind::Page: {
      DataDirResult data_dir = resolve_data_dir();
      reply(data_dir.ok() ? reports::report_page_response(*data_dir / "reports", route.name)
                          : reports::not_found_response());
      return;
    }
    case reports::PreviewRouteKind::SavePdf:
      break;
  }
  if (!request.from_preview) {
    reply(reports::not_found_response());
    return;
  }
  auto slot = std::make_shared<PdfSlot>(route.name);
  if (!slot->held()) {
    reply(reports::failed_answer(reports::kPdfBusyText));
    return;
  }
  // The save waits for a dialog and a browser: a thread of its own, so neither the GTK loop nor the
  // bridge waits with it.
  auto shared = std::make_shared<std::function<void(reports::PreviewResponse)>>(std::move(reply));
  try {
    std::thread([shared, slot, name = route.name]() mutable {
      set_current_thread_name("report-pdf");
      std::optional<reports::PreviewResponse> answer;
      run_guarded("report-pdf", [&] { answer = save_report_pdf(name); });
      slot.reset();  // free before answering, so a save asked for right after the answer runs
      (*shared)(answer ? std::move(*answer) : reports::failed_answer(reports::kPdfFailedText));
    }).detach();
  } catch (const std::system_error& e) {
    VLOG_ERROR(kTarget, "[Report] 无法启动 PDF 保存线程: {}", e.what());
    (*shared)(reports::failed_answer(reports::kPdfFailedText));
  }
}

void stop_report_pdf_saves() noexcept { reports::stop_pdf_runs(); }

void remove_report_pdf_leftovers(const fs::path& data_dir) noexcept {
  const int removed = reports::remove_crash_left_pdf_files(data_dir / "reports");
  try {
    if (removed > 0) VLOG_INFO(kTarget, "[Report] 已清理上次异常退出留下的 {} 个 PDF 临时文件或浏览器目录", removed);
  } catch (...) {
    // Logging failed; the sweep is done either way.
  }
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
void set_pdf_wait(std::optional<std::pair<int, std::chrono::milliseconds>> wait) {
  std::lock_guard lock(pdf_wait().mutex);
  pdf_wait().rounds = wait ? wait->first : 60;
  pdf_wait().round = wait ? wait->second : std::chrono::milliseconds(500);
}
}  // namespace test_hooks
#endif

}  // namespace veltora
