#pragma once
// The schema migrations compiled into the program and the migrator that applies them.
//
// Each applied version is one row of `schema_migrations` (version, description, installed_on,
// success, checksum = SHA-384 of the script, execution_time in nanoseconds, -1 until measured).
// Every migration runs in its own transaction together with the insertion of its row.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltora::db {

class Connection;
class DbPool;

// The schema version this program writes and expects.
inline constexpr std::int64_t kSchemaVersion = 22;

struct EmbeddedMigration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;
  std::array<std::uint8_t, 48> checksum{};  // SHA-384 of the bytes of `sql`
};

// Versions 1..22 in ascending order.
const std::vector<EmbeddedMigration>& embedded_migrations();

// Rewrites the stored checksum of every applied version to the embedded one, so a script edited
// after it was applied is neither reported as modified nor run again. Failures (no table yet) are
// ignored, but for a lock another program holds beyond the busy time-out: that DbError is thrown at
// once, since each further statement would wait as long again.
void repair_migration_checksums(DbPool& pool, std::span<const EmbeddedMigration> migrations);

// Creates `schema_migrations` if missing and applies every migration of `migrations` that the
// database lacks, in ascending order. Fails (DbError, Kind::Migration) on a half-applied row, on an
// applied version that `migrations` does not know (a newer release wrote the database), on a checksum
// that differs, or when a script fails; that script's transaction is rolled back and the versions
// applied before it stay. Returns the versions applied by this call.
std::vector<std::int64_t> run_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations);

// The highest applied version, or 0 when it cannot be read (no migration table, an empty one, any
// error). What cv and cv_mcp compare with kSchemaVersion.
std::int64_t read_schema_version(DbPool& pool) noexcept;

}  // namespace veltora::db
