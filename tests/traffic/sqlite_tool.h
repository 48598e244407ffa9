#pragma once
// Runs SQL through the `sqlite3` command-line tool on a database file, so stored rows are read by a
// program other than ours.

#include <stdio.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace veltora::testing {

// The rows of one query as a JSON array of objects keyed by column name ([] for no rows).
inline nlohmann::json sqlite_rows(const std::filesystem::path& db, const std::string& sql) {
  const std::string command = "sqlite3 -json " + shell_quote(db.string()) + " " + shell_quote(sql);
  const auto [out, status] = run_command(command);
  if (status != 0) throw std::runtime_error("sqlite3 failed: " + sql);
  if (out.find_first_not_of(" \n") == std::string::npos) return nlohmann::json::array();
  return nlohmann::json::parse(out);
}

}  // namespace veltora::testing
