#pragma once
// Runs SQL through the `sqlite3` command-line tool on a database file, so stored rows are read by a
// program other than ours.

#include <stdio.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace veltora::testing {

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The rows of one query as a JSON array of objects keyed by column name ([] for no rows).
inline nlohmann::json sqlite_rows(const std::filesystem::path& db, const std::string& sql) {
  const std::string command = "sqlite3 -json " + shell_quote(db.string()) + " " + shell_quote(sql);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("sqlite3 failed: " + sql);
  if (out.find_first_not_of(" \n") == std::string::npos) return nlohmann::json::array();
  return nlohmann::json::parse(out);
}

}  // namespace veltora::testing
