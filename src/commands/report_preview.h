#pragma once
// The report preview's commands and its one request handler, shared by the desktop's scheme `report`
// (addresses "report://preview/<cap>/<name64>") and the bridge's `/report/<cap>/<name64>` for browser
// tabs. The desktop installs its preview window at start-up; without one the preview is a browser tab.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "reports/preview.h"

namespace veltora {

struct PdfChoice {
  bool cancelled = false;
  std::optional<std::filesystem::path> path;  // unset and not cancelled: the entry is not a path
};

// What the desktop's preview window offers. Every function may be called from any thread and waits
// for the GTK thread where it must.
struct PreviewWindow {
  // Opens the window at `address` or re-targets the open one; "" on success, else the shell's text.
  std::function<std::string(const std::string& address)> show;
  std::function<bool()> is_open;
  // The save dialog over the preview ("PDF 文件", *.pdf, asks before replacing); blocks until it closes.
  std::function<PdfChoice(const std::string& suggested_name)> choose_pdf_path;
};

void install_preview_window(PreviewWindow window);

inline constexpr std::string_view kDesktopPreviewPrefix = "report://preview";
inline constexpr std::string_view kBrowserPreviewPrefix = "/report";

struct PreviewRequest {
  std::string path;  // after the prefix: "/<cap>/<name64>" or "/<cap>/__save_pdf__", query allowed
  bool is_get = true;
  bool is_head = false;
  // The desktop passes whether the preview's own web view asks; a save from any other view is refused.
  bool from_preview = true;
};

// Answers one request exactly once through `reply`: a page at once on this thread, a save later from a
// thread of its own (it waits for a dialog and a browser).
void handle_report_request(const PreviewRequest& request, std::function<void(reports::PreviewResponse)> reply);

// The save of `name` (a report the preview shows) as the print bar's JSON answer. Blocks.
reports::PreviewResponse save_report_pdf(const std::string& name);

// The program's stop: ends every PDF save's browser with its processes and removes its files.
void stop_report_pdf_saves() noexcept;

// A start: removes what the PDF saves of a crashed program left (its browser profiles, and temporary
// PDFs in the reports folder of `data_dir`). Never throws.
void remove_report_pdf_leftovers(const std::filesystem::path& data_dir) noexcept;

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: how long a save waits for the browser (rounds of `round`); nullopt restores 60 × 500 ms.
void set_pdf_wait(std::optional<std::pair<int, std::chrono::milliseconds>> wait);
}  // namespace test_hooks
#endif

}  // namespace veltora
