#pragma once
// Report generation: gathers a project's figures, has the four section commentaries and the
// cited-source analysis written side by side under their time limits, renders the full or brief
// page and writes it into the reports folder under a name no other report holds.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "reports/inputs.h"

namespace veltora::db {
class DbPool;
struct SiteAuditRow;
}  // namespace veltora::db

namespace veltora::reports {

class ReportJob;

// Writes the page and returns its path. Throws the metrics' or the profile's database error, or a
// Refusal with the data folder's or the operating system's text; everything else falls back.
// Waits first for one of the program's kMaxReportsAtOnce turns (report_jobs.h); `job`, when given, is
// listed as running once it has one and as done with the path before the turn is given up.
std::filesystem::path generate_report(db::DbPool& pool, const std::string& project_id, bool brief,
                                      ReportJob* job = nullptr);

// 16 lowercase hex digits: SipHash-1-3 (zero key) over "overall|samples|previousSamples|days|byProvider"
// and one 0xFF byte. Changes whenever the figures the commentaries describe change.
std::string metrics_fingerprint(const nlohmann::json& metrics);

// The page without its embedded font block (for mail); unchanged unless both markers are there in order.
std::string strip_report_font(std::string_view html);

// The newest audit as the pages show it.
ReportAuditSummary report_audit_summary(const db::SiteAuditRow& row, bool is_competitor);

// "%Y-%m-%d %H:%M" in UTC; "" for a time outside the years 1 to 9999.
std::string audit_time_text(int64_t unix_seconds);

// Per platform of the previous round (by id): the latest mention rate minus the previous one, in
// percentage points; platforms missing from `latest` are skipped.
std::vector<PlatformChange> platform_changes(const nlohmann::json& metrics);

// The brand as one safe file-name component: no control characters, "\"*/:<>?\\|" and runs of
// two or more "." as "-", at most 64 characters and 180 bytes.
std::string report_file_brand(std::string_view brand);

// Writes `html` to "report-<brand>-<stamp>.html" in `dir` (created when missing), or with "-2",
// "-3", ... before ".html" when that name is taken; never replaces a file. Returns the path.
std::filesystem::path write_report_file(const std::filesystem::path& dir, std::string_view brand, int64_t now,
                                        std::string_view html);

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: the limits of the commentaries' model calls and of the cited-source analysis.
void set_report_limits(std::chrono::milliseconds model_call, std::chrono::milliseconds source_analysis);
}  // namespace test_hooks
#endif

}  // namespace veltora::reports
