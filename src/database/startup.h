#pragma once
// The database start-up of the desktop program: opens (creating it if missing) <data dir>/corvane.db,
// brings the schema to version 22, makes sure the `default` project exists, builds the scheduler
// object through the factory it is given and gives every project without one its weekly probe task.
// Logs its own failures.
//
//   if (auto db = veltora::db::init_database(dir, new_scheduler)) {
//     use(db->pool, db->scheduler);   // both live for the whole run
//   }                                 // nullopt: "[App] 数据库初始化失败: ..." was logged

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/data_dir.h"
#include "database/pool.h"

namespace veltora::db {

using ::veltora::kDatabaseFileName;

// The scheduler object as the start-up sees it: something built at one step of the order and then
// handed on. The automation layer implements it; the start-up never calls into it.
class SchedulerObject {
 public:
  virtual ~SchedulerObject() = default;
};
using SchedulerFactory = std::function<std::shared_ptr<SchedulerObject>()>;

struct DatabaseState {
  DbPool pool;
  std::shared_ptr<SchedulerObject> scheduler;  // what the factory built
};

// The scheduler object could not be built twice in a row; the caller lets this end the process
// through its panic path. what() is "调度器重建失败: " + the cause.
class SchedulerRebuildFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the indexes that only serve speed (covering indexes for the dashboard figures) when
// missing; returns how many it built. Not part of the schema's version: `schema_migrations` is
// untouched. The start-up runs it after the migrations. Throws DbError.
int ensure_speed_indexes(Connection& conn);

// Copies what the write-ahead log holds into the database file without waiting for readers or
// writers (a passive checkpoint). ensure_speed_indexes leaves the new pages in the log so the start-up
// does not wait for the disk; the shell runs this afterwards, in the background. Logs its failure.
void checkpoint_wal(DbPool& pool);

// The names of those indexes and of the ones earlier versions built (which the start-up drops).
std::vector<std::string> speed_index_names();

// Another program kept the database's write lock beyond the busy time-out while the pool opened or
// the migrations ran. Logged as "[App] 数据库初始化失败: {}" with what(): kDatabaseHeldSentence, "："
// and SQLite's text. The caller ends the start; the next one succeeds once the holder is done.
class DatabaseHeld : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the start-up on `data_dir`. nullopt after logging "[App] 数据库初始化失败: {}" when the pool
// cannot be opened or a migration fails (the pool is closed again); DatabaseHeld when either met a
// lock held by another program. Blocking; run it once.
std::optional<DatabaseState> init_database(const std::filesystem::path& data_dir,
                                          const SchedulerFactory& new_scheduler);

// The same on the data directory of resolve_data_dir(); when it cannot be resolved the start-up fails
// with its error text.
std::optional<DatabaseState> init_database(const SchedulerFactory& new_scheduler);

}  // namespace veltora::db
