#pragma once
// Saving a previewed report as a PDF: the suggested file name, the report's file URL and one run of a
// headless browser that prints the page.
//
//   auto browser = reports::find_pdf_browser();            // chromium, google-chrome, microsoft-edge on PATH
//   auto error = reports::print_pdf({*browser, report, "/home/u/报告.pdf"});
//   if (error) answer(reports::failed_answer(*error));
//
// The browser prints into a temporary file beside the target; only a real PDF ("%PDF-" … "%%EOF") is
// moved onto the target, so a failed run never leaves a stale or half file that passes for the new one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltora::reports {

inline constexpr std::string_view kNoBrowserText =
    "未找到 Edge 或 Chrome，无法直接生成 PDF；可用「打印」按钮在打印界面另存为 PDF";
inline constexpr std::string_view kPdfFailedText = "PDF 生成失败或超时，请改用「打印」按钮";
// One save of a report at a time; a second request while it runs gets this.
inline constexpr std::string_view kPdfBusyText = "这份报告正在另存为 PDF，请等当前保存完成后再试";
// A browser run starts a dozen processes and takes a few hundred MB: at most this many run at once in
// the whole program. A save beyond them waits for its turn, first come first served (each run ends
// within its wait), while the page that asked shows that it is saving.
inline constexpr int kMaxPdfBrowsers = 2;

// Control characters dropped, "\"*/:<>?\\|" as "-", blanks and trailing dots trimmed, at most 80
// characters; "GEO报告" when nothing is left.
std::string sanitize_pdf_file_name(std::string_view name);

// "<name>-<kind>-<date>.pdf" from the report's <title> ("GEO 报告" without one); `date` is "%Y-%m-%d".
std::string suggested_pdf_name(std::string_view html, std::string_view date);

// "file://" and the absolute path with each component percent-encoded; nullopt for a relative path.
std::optional<std::string> report_file_url(const std::filesystem::path& path);

// The first of chromium, google-chrome, microsoft-edge found as an executable file on PATH.
std::optional<std::filesystem::path> find_pdf_browser();

enum class PdfTarget {
  Replace,  // the chosen path (the dialog asked before replacing a file)
  Fresh,    // never over a file: "name-2.pdf", "name-3.pdf", … when the name is taken
};

struct PdfJob {
  std::filesystem::path browser;
  std::filesystem::path report;  // absolute
  std::filesystem::path target;
  PdfTarget mode = PdfTarget::Replace;
  int wait_rounds = 60;
  std::chrono::milliseconds round{500};
};

struct PdfResult {
  std::optional<std::filesystem::path> saved;  // set on success
  std::string error;                           // the text for the page otherwise
};

// Waits for a browser turn (kMaxPdfBrowsers), then runs the browser (output discarded) and waits for it
// at most wait_rounds × round; a browser still running then is killed with every process it started.
// The browser runs under a guard process that ends it and all it started when the browser ends, and
// when this program ends, even by kill -9; call it on a thread that lives until it returns. Never
// throws. The temporary PDF and the profile folder carry this program's process id in their names
// (see remove_crash_left_pdf_files).
PdfResult print_pdf(const PdfJob& job);

// On the program's stop: ends every browser run under way with every process it started, waits until
// they are gone, then removes its profile folder and temporary PDF; no browser starts afterwards (a
// save then fails). Never throws.
void stop_pdf_runs() noexcept;

// On start: removes the profile folders (in the temporary folder) and the temporary PDFs (in
// `reports_folder`) whose owning program is no longer running; those of a running one stay. Returns
// how many entries went. Never throws.
int remove_crash_left_pdf_files(const std::filesystem::path& reports_folder) noexcept;

}  // namespace veltora::reports
