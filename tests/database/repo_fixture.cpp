/*
 * Opens a pool in the temporary directory, migrates it before a test can use it, and runs small
 * SQL helpers on it.
 */
#include "repo_fixture.h"

#include "db_fixture.h"

namespace veltora::db::testing {

RepoDb::RepoDb() : pool_(test::open_pool(dir_)) { test::migrate_all(pool_); }

void RepoDb::add_project(const std::string& id) {
  pool_.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, 'P', 'B', 1, 1)", id);
}

std::string RepoDb::scalar(const std::string& sql) { return test::scalar(pool_, sql); }

}  // namespace veltora::db::testing
