#pragma once
// A fresh database file with the full schema, for the repository tests.

#include <string>

#include "database/pool.h"
#include "support/test_support.h"

namespace veltora::db::testing {

class RepoDb {
 public:
  RepoDb();
  DbPool& pool() { return pool_; }
  // Adds a project row (name and brand "P"/"B").
  void add_project(const std::string& id);
  // One scalar of a query, as text ("" for NULL or no row).
  std::string scalar(const std::string& sql);
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  veltora::testing::TempDir dir_;
  DbPool pool_;
};

}  // namespace veltora::db::testing
