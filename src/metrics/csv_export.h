#pragma once
// CSV files of a project's probe results in the `reports` folder of the data directory: UTF-8
// with a byte order mark, LF line ends, text fields quoted with their quotes doubled. Rows are
// streamed into a temporary file that is renamed into place once complete.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::metrics {

// The filters of the answer-detail view; empty texts and a non-positive time apply no filter.
struct DetailFilters {
  std::optional<std::string> provider;
  std::optional<std::string> sentiment;
  std::optional<std::string> mentioned;  // "yes" selects mentioned answers, any other text the rest
  std::optional<std::string> query;      // LIKE pattern body, "%" added on both sides
  std::optional<std::string> group;
  std::optional<double> since_ts;
};

// A CSV text field: in double quotes, every double quote doubled; a text that a spreadsheet would take
// for a formula (first character "=", "+", "-", "@", tab or CR) gets a leading single quote.
std::string csv_quoted(std::string_view text);

// Every verdict row of the project, newest first: "results-<UTC time>.csv". Returns the path.
// Throws the database error or the failure text of the folder or the file.
std::filesystem::path export_results_csv(db::DbPool& pool, const std::string& project_id,
                                         const std::filesystem::path& reports_dir);

// Every stored answer matching the filters, newest first: "detail-<local time>.csv".
std::filesystem::path export_detail_csv(db::DbPool& pool, const std::string& project_id,
                                        const DetailFilters& filters, const std::filesystem::path& reports_dir);

}  // namespace veltora::metrics
