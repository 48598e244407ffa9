#pragma once
// The database of the console programs (`cv`, `cv_mcp`): the desktop program's own corvane.db,
// found through VLTR_DATA_DIR (the folder above `veltora`, or the data folder itself) or the
// per-user data folder and opened read-only. Neither program
// creates, migrates or repairs it; what is wrong is told with a fixed text that says what to do.
//
//   auto db = cli::bootstrap_database();
//   if (!db) return fail(db.error().message);          // kind decides cv's exit code
//   read(db->read_pool);
//   auto w = cli::open_write_pool(*db);                // MCP write tools only
//
// Threads: bootstrap_database keeps no state; open_write_pool may be called from any thread.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/expected.h"
#include "database/pool.h"

namespace veltora::cli {

// The newest schema version these programs know.
inline constexpr std::int64_t kRequiredSchemaVersion = 22;

enum class BootstrapErrorKind {
  NoAppDataFolder,
  LegacyDataFolder,
  DatabaseNotFound,  // the text names every place looked at
  DatabaseNotRegular,
  ReadOnlyOpenFailed,
  SchemaTooOld,
};

struct BootstrapError {
  BootstrapErrorKind kind;
  std::string message;  // the text shown to the user, unchanged
};

struct WritePoolCell;

struct DatabaseContext {
  std::filesystem::path data_dir;  // <base>/veltora
  std::filesystem::path db_path;   // <data_dir>/corvane.db
  db::DbPool read_pool;            // read-only, at most 2 connections
  // The read-write pool, opened by the first open_write_pool that succeeds and kept from then on.
  std::shared_ptr<WritePoolCell> write_cell;
};

// Finds, opens and checks the database. A schema newer than ours is used after a warning line on
// `warn` (standard error). Nothing of a failed attempt is kept.
Expected<DatabaseContext, BootstrapError> bootstrap_database(FILE* warn = stderr);

// The context's read-write pool (WAL, foreign keys, at most 2 connections), opened once. It never
// creates the file: one that vanished since the bootstrap gives the error text. A failed open keeps
// nothing, so the next call tries again.
Expected<db::DbPool, std::string> open_write_pool(DatabaseContext& context);

}  // namespace veltora::cli
