#pragma once
// The report preview: saved report pages served to a preview (the desktop's preview window through the
// scheme `report`, a browser tab under the bridge's `/report/`) with a print bar appended.
//
// An address is "<cap>/<name64>": a capability minted for one report name (128 random bits, 32 hex
// digits) and the file name in URL-safe Base64 without padding. The capability is what lets a page in,
// never the command token; "<cap>/__save_pdf__" asks to save that report as a PDF.
//
//   const std::string cap = reports::preview_capabilities().mint("report-acme-20260101-080000.html");
//   auto route = reports::route_preview_path("/" + cap + "/" + reports::encode_report_name(name), true);
//   if (route.kind == reports::PreviewRouteKind::Page) reply(reports::report_page_response(dir, route.name));
//
// Threads: everything here may be called from any thread.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltora::reports {

// One HTTP-like answer of the preview, the same for both adapters.
struct PreviewResponse {
  int status = 404;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

// A bare report file name: "report-" … ".html", no "..", no "/" or "\", no control characters.
bool is_report_name(std::string_view name);

// URL-safe Base64 without padding, and its strict reverse: "=", a foreign symbol, non-zero spare bits
// or bytes that are not UTF-8 give nullopt.
std::string encode_report_name(std::string_view name);
std::optional<std::string> decode_report_name(std::string_view name64);

// The live capabilities, one per report: opening a report's preview again gives the capability it
// already has (so its earlier tabs keep working) and makes it the newest. The least recently opened
// reports lose theirs once more than kMaxLive reports have one; forget_all() drops every one (the
// preview window closed).
class PreviewCapabilities {
 public:
  static constexpr std::size_t kMaxLive = 256;
  // Throws std::runtime_error when the random source fails.
  std::string mint(const std::string& name);
  // The report name a capability was minted for; compared in constant time.
  std::optional<std::string> lookup(std::string_view cap) const;
  void forget_all();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> live_;  // oldest first: capability, name
};

PreviewCapabilities& preview_capabilities();

enum class PreviewRouteKind { NotFound, Page, SavePdf };

struct PreviewRoute {
  PreviewRouteKind kind = PreviewRouteKind::NotFound;
  std::string name;  // the report of a live capability
};

// Reads "/<cap>/<name64>" or "/<cap>/__save_pdf__" (a query is ignored). The page needs a GET or HEAD,
// the save a GET; the capability must be live and, for a page, minted for the same name.
PreviewRoute route_preview_path(std::string_view path, bool is_get, bool is_head = false);

// The print bar appended to every page, and the page policy that lets only its script run.
const std::string& print_bar_block();
const std::string& report_page_policy();

// The report's bytes followed by the print bar (200), or the 404 answer when the file cannot be read
// as a regular file of `reports_dir`.
PreviewResponse report_page_response(const std::filesystem::path& reports_dir, const std::string& name);
// 404, "text/plain; charset=utf-8", "report not found"; the reason is never told.
PreviewResponse not_found_response();

// The answers of a save, as the print bar reads them.
PreviewResponse saved_answer(const std::filesystem::path& pdf);
PreviewResponse cancelled_answer();
PreviewResponse failed_answer(std::string_view message);

}  // namespace veltora::reports
