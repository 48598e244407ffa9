#pragma once
// Small helpers shared by the database tests: a pool on a temp file, a database stopped at some
// schema version, and one-value queries.

#include <cstdint>
#include <span>
#include <string>

#include "database/migrator.h"
#include "database/pool.h"
#include "support/test_support.h"

namespace veltora::db::test {

inline DbPool open_pool(const veltora::testing::TempDir& dir, const char* name = "corvane.db") {
  return DbPool::open(PoolOptions::read_write(dir.path() / name));
}

// Applies versions 1..version only.
inline void migrate_to(DbPool& pool, std::int64_t version) {
  auto conn = pool.acquire();
  run_migrations(*conn, std::span(embedded_migrations()).first(static_cast<std::size_t>(version)));
}

inline void migrate_all(DbPool& pool) { migrate_to(pool, kSchemaVersion); }

// The first column of the first row as text ("" for NULL or no row).
template <typename... Args>
std::string scalar(DbPool& pool, const std::string& sql, const Args&... args) {
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  st.bind_all(args...);
  return st.step() ? st.text(0) : std::string();
}

template <typename... Args>
std::int64_t count(DbPool& pool, const std::string& sql, const Args&... args) {
  return std::stoll(scalar(pool, sql, args...));
}

// "ok" / "" when the file is sound: integrity_check and foreign_key_check.
inline std::string integrity(DbPool& pool) { return scalar(pool, "PRAGMA integrity_check"); }
inline std::string foreign_key_problems(DbPool& pool) {
  return scalar(pool, "SELECT group_concat(\"table\" || ':' || rowid || '->' || parent) FROM pragma_foreign_key_check");
}

}  // namespace veltora::db::test
