#include "database/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_dir.h"
#include "core/log.h"
#include "database/failure_policy.h"
#include "database/migrator.h"
#include "database/repos/automation.h"
#include "database/repos/projects.h"

namespace veltora::db {

namespace {

// The database start-up logs as part of the shell.
constexpr const char* kTarget = "veltora_lib";

std::shared_ptr<SchedulerObject> build_scheduler(const SchedulerFactory& new_scheduler) {
  try {
    return new_scheduler();
  } catch (const std::exception& e) {
    VLOG_ERROR(kTarget, "[App] 调度器创建失败: {}", e.what());
  }
  try {
    return new_scheduler();
  } catch (const std::exception& e) {
    throw SchedulerRebuildFailed(std::string("调度器重建失败: ") + e.what());
  }
}

void ensure_default_project(DbPool& pool) {
  const std::int64_t now = unix_now();
  try {
    insert_default_project(pool, now);
  } catch (const DbError& e) {
    VLOG_ERROR(kTarget, "[App] 默认项目创建失败: {}", e.what());
  }
}

// The database and its journal files hold everything the user keeps: only the owner may read them.
// SQLite gives the journal files the main file's mode, so the main file is created private.
void make_database_files_private(const std::filesystem::path& db_file) {
  int fd = ::open(db_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string path = db_file.string() + suffix;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);
  }
}

// Indexes that only serve speed. They live outside the migrations: the stored schema stays the one
// the migrations define, and a reader that does not know them ignores them. Covering indexes, so the
// figures never read the answer texts: the join from a run to its answers (with the question columns
// that per-question figures filter and group by) and their verdicts, the answers in time order with
// the columns of the detail pages and export, and the verdict columns every figure counts. Each one
// on the answers costs a pass over the whole table when first built, so they stay few and wide; the
// one narrow exception is a run's answer ids alone, which the run sets' completeness test scans and
// which is a fifth of the size of the wide join index. The runs of a platform newest first are where
// every run set begins; without their index each figure would read the project's whole history of runs.
struct SpeedIndex {
  const char* name;
  const char* columns;  // "table(column, ...)"
};
constexpr SpeedIndex kSpeedIndexes[] = {
    {"idx_answer_snapshots_run_question_cover",
     "answer_snapshots(run_id, id, created_at, citations, question_id, question_text, question_type)"},
    {"idx_answer_snapshots_time_cover",
     "answer_snapshots(created_at, run_id, id, question_id, question_text, sample_index)"},
    {"idx_answer_snapshots_run_id_cover", "answer_snapshots(run_id, id)"},
    {"idx_analysis_results_verdict_cover",
     "analysis_results(snapshot_id, brand_mentioned, mention_rank, sentiment, manual_override_json)"},
    {"idx_probe_runs_provider_time_cover", "probe_runs(project_id, provider, created_at, id)"},
};
// Speed indexes of earlier versions that a wider one above replaces; dropped so writes keep one copy.
constexpr const char* kRetiredSpeedIndexes[] = {"idx_answer_snapshots_run_cover", "idx_answer_snapshots_time",
                                                "idx_analysis_results_snapshot_cover"};

// Raises the connection's page cache and memory map and holds back its automatic checkpoint while
// it lives; puts back what it found. The connection goes back to the pool, so each setting is put
// back on its own: one that fails (the page cache size reads the schema) leaves no other raised, and
// a failure half-way through raising puts back what was already raised.
class BuildSettings {
 public:
  explicit BuildSettings(Connection& conn) : conn_(conn) {
    for (Setting& s : settings_) s.before = pragma_value(s.name);
    try {
      for (Setting& s : settings_) {
        conn_.exec_script(fmt::format("PRAGMA {} = {}", s.name, s.during));
        s.raised = true;
      }
    } catch (...) {
      restore();
      throw;
    }
  }
  ~BuildSettings() { restore(); }
  BuildSettings(const BuildSettings&) = delete;
  BuildSettings& operator=(const BuildSettings&) = delete;

 private:
  struct Setting {
    const char* name;
    int64_t during;
    int64_t before = 0;
    bool raised = false;
  };
  int64_t pragma_value(const char* name) {
    auto st = conn_.prepare(std::string("PRAGMA ") + name);
    return st.step() ? st.int64(0) : 0;
  }
  void restore() noexcept {
    for (Setting& s : settings_) {
      if (!s.raised) continue;
      try {
        conn_.exec_script(fmt::format("PRAGMA {} = {}", s.name, s.before));
        s.raised = false;
      } catch (const std::exception& e) {
        VLOG_ERROR(kTarget, "[App] 查询索引建立后恢复连接设置失败: {}", e.what());
      }
    }
  }
  Connection& conn_;
  // The two that matter most for later users of the connection come first.
  Setting settings_[3] = {{"wal_autocheckpoint", 0}, {"mmap_size", 2147418112}, {"cache_size", -262144}};
};

bool index_exists(Connection& conn, const char* name) {
  auto st = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
  st.bind(1, name);
  return st.step();
}

// Opens the pool and migrates; on failure logs and closes what was opened.
std::optional<DbPool> open_and_migrate(const std::filesystem::path& data_dir) {
  std::optional<DbPool> pool;
  make_database_files_private(data_dir / kDatabaseFileName);
  try {
    pool = DbPool::open(PoolOptions::read_write(data_dir / kDatabaseFileName));
    const auto& migrations = embedded_migrations();
    repair_migration_checksums(*pool, migrations);
    auto conn = pool->acquire();
    run_migrations(*conn, migrations);
    return pool;
  } catch (const DbError& e) {
    const bool held = held_by_another_program(e);
    const std::string reason = held ? held_database_text(e) : std::string(e.what());
    VLOG_ERROR(kTarget, "[App] 数据库初始化失败: {}", reason);
    if (pool) pool->close();
    if (held) throw DatabaseHeld(reason);
    return std::nullopt;
  } catch (const std::exception& e) {
    VLOG_ERROR(kTarget, "[App] 数据库初始化失败: {}", e.what());
    if (pool) pool->close();
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> speed_index_names() {
  std::vector<std::string> names;
  for (const auto& index : kSpeedIndexes) names.emplace_back(index.name);
  for (const char* name : kRetiredSpeedIndexes) names.emplace_back(name);
  return names;
}

int ensure_speed_indexes(Connection& conn) {
  std::vector<const char*> retired;
  for (const char* name : kRetiredSpeedIndexes) {
    if (index_exists(conn, name)) retired.push_back(name);
  }
  std::vector<const SpeedIndex*> missing;
  for (const auto& index : kSpeedIndexes) {
    if (!index_exists(conn, index.name)) missing.push_back(&index);
  }
  if (retired.empty() && missing.empty()) return 0;

  // Building reads every answer row once per index. For the build only: the whole file mapped (no
  // copy per page read), the sort kept in memory instead of spilled to temporary files, and one
  // transaction, so the new pages are written to the log once. Copying them into the file (two disk
  // syncs) is left to checkpoint_wal(), which the shell runs after the start-up, or to the next
  // write's automatic checkpoint.
  BuildSettings settings(conn);
  Transaction tx(conn);
  for (const char* name : retired) conn.execute(std::string("DROP INDEX IF EXISTS ") + name);
  for (const SpeedIndex* index : missing) {
    conn.execute(std::string("CREATE INDEX IF NOT EXISTS ") + index->name + " ON " + index->columns);
  }
  tx.commit();
  return static_cast<int>(missing.size());
}

void checkpoint_wal(DbPool& pool) {
  try {
    pool.acquire()->exec_script("PRAGMA wal_checkpoint(PASSIVE)");
  } catch (const DbError& e) {
    // Nothing is lost: the log keeps the pages and the next write's checkpoint copies them.
    VLOG_WARN(kTarget, "[App] 数据库日志写回失败: {}", e.what());
  }
}

std::optional<DatabaseState> init_database(const std::filesystem::path& data_dir,
                                          const SchedulerFactory& new_scheduler) {
  auto pool = open_and_migrate(data_dir);
  if (!pool) return std::nullopt;
  try {
    const auto started = std::chrono::steady_clock::now();
    int built = ensure_speed_indexes(*pool->acquire());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (built > 0) VLOG_INFO(kTarget, "[App] 已建立 {} 个查询索引，用时 {} ms", built, ms);
  } catch (const DbError& e) {
    // Only speed depends on them; the next start tries again.
    VLOG_ERROR(kTarget, "[App] 查询索引建立失败: {}", e.what());
  }
  ensure_default_project(*pool);
  auto scheduler = build_scheduler(new_scheduler);
  try {
    auto seeded = seed_default_probe_tasks(*pool, kDefaultProbeCron);
    if (seeded > 0) VLOG_INFO(kTarget, "[App] 已为 {} 个项目播种默认自动化任务", seeded);
  } catch (const DbError& e) {
    VLOG_ERROR(kTarget, "[App] 默认自动化任务播种失败: {}", e.what());
  }
  return DatabaseState{std::move(*pool), std::move(scheduler)};
}

std::optional<DatabaseState> init_database(const SchedulerFactory& new_scheduler) {
  auto dir = resolve_data_dir();
  if (!dir.ok()) {
    VLOG_ERROR(kTarget, "[App] 数据库初始化失败: {}", dir.error());
    return std::nullopt;
  }
  return init_database(*dir, new_scheduler);
}

}  // namespace veltora::db
