/*
 * Finds the console programs' database file, opens it read-only and checks its schema version,
 * then hands out a context from which a read-write pool can be opened later. The checks run from
 * the folder to the file to its content, so each failure is reported by the first step that can
 * name it. The write pool lives in a cell reached through the context and is opened only on
 * demand.
 */
#include "cli/bootstrap.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>
#include <optional>
#include <vector>

#include "core/data_dir.h"
#include "database/migrator.h"
#include "database/startup.h"

namespace veltora::cli {

// Held through a shared_ptr, so copies of a context share one cell and therefore one write pool;
// the mutex also keeps the cell itself from being copied.
struct WritePoolCell {
  std::mutex mutex;  // held while opening, so a second caller waits and gets the same pool
  std::optional<db::DbPool> pool;
};

namespace {

namespace fs = std::filesystem;

// Any entry at all, a dangling link included: what stands there is the open's business.
bool entry_exists(const fs::path& path) {
  // lstat does not follow a link, which is why a dangling one counts; any lstat failure, not just
  // a missing entry, reads as absent.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

Unexpected<BootstrapError> failure(BootstrapErrorKind kind, std::string message) {
  return unexpected(BootstrapError{kind, std::move(message)});
}

}  // namespace

Expected<DatabaseContext, BootstrapError> bootstrap_database(FILE* warn) {
  std::optional<fs::path> base = console_data_base();
  if (!base) return failure(BootstrapErrorKind::NoAppDataFolder, "无法定位系统应用数据目录");
  std::optional<fs::path> found = find_console_data_dir();
  if (!found) {
    // The desktop program moves the legacy folder at its next start; nothing is moved here.
    if (entry_exists(*base / kLegacyDataDirName / db::kDatabaseFileName)) {
      return failure(BootstrapErrorKind::LegacyDataFolder,
                     "检测到旧版数据目录（corvane）——请先启动一次Veltora主程序，完成自动迁移后再使用本工具");
    }
    // The same candidates are listed with the file name added, so the message shows full file
    // paths rather than folders.
    std::vector<std::string> looked_at;
    for (const fs::path& place : console_data_dir_candidates()) {
      looked_at.push_back((place / db::kDatabaseFileName).string());
    }
    return failure(BootstrapErrorKind::DatabaseNotFound,
                   fmt::format("未找到数据库（{}）——请先启动Veltora主程序完成初始化", fmt::join(looked_at, "、")));
  }
  fs::path data_dir = std::move(*found);
  fs::path db_path = data_dir / db::kDatabaseFileName;

  // A folder, FIFO or device there is no database being upgraded: say what stands there.
  if (struct stat st{}; ::stat(db_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // stat follows links, so a link to a regular file passes; when stat itself fails, the open
    // below reports the problem.
    return failure(BootstrapErrorKind::DatabaseNotRegular,
                   fmt::format("数据库文件不是普通文件（{}）——请检查数据目录中的 corvane.db", db_path.string()));
  }

  // Optional so that the pool can be assigned inside the try block and still be used after it.
  std::optional<db::DbPool> pool;
  try {
    pool = db::DbPool::open(db::PoolOptions::read_only(db_path));
  } catch (const db::DbError& e) {
    return failure(BootstrapErrorKind::ReadOnlyOpenFailed,
                   fmt::format("数据库只读打开失败（主程序可能正在升级数据库，请稍后再试）：{}", e.what()));
  }

  std::int64_t version = db::read_schema_version(*pool);
  // With 22 required, version 21 is refused here, 22 passes silently and 23 goes on with the
  // warning below.
  if (version < kRequiredSchemaVersion) {
    pool->close();
    return failure(BootstrapErrorKind::SchemaTooOld,
                   fmt::format("数据库版本落后（库 {} < 工具 {}）——请先启动Veltora主程序完成自动升级", version,
                               kRequiredSchemaVersion));
  }
  // A null `warn` drops the line but still accepts the newer schema.
  if (version > kRequiredSchemaVersion && warn != nullptr) {
    std::string line = fmt::format("[cv] 提示：数据库版本（{}）新于本工具内嵌口径（{}），建议升级Veltora后重新分发本工具。\n",
                                   version, kRequiredSchemaVersion);
    std::fwrite(line.data(), 1, line.size(), warn);
    std::fflush(warn);
  }
  // The cell starts empty: no write connection exists until open_write_pool is called.
  return DatabaseContext{std::move(data_dir), std::move(db_path), std::move(*pool), std::make_shared<WritePoolCell>()};
}

Expected<db::DbPool, std::string> open_write_pool(DatabaseContext& context) {
  if (!context.write_cell) context.write_cell = std::make_shared<WritePoolCell>();
  WritePoolCell& cell = *context.write_cell;
  std::lock_guard lock(cell.mutex);
  if (cell.pool) return *cell.pool;
  db::PoolOptions options = db::PoolOptions::read_write(context.db_path);
  options.connection.create_if_missing = false;
  options.max_connections = 2;
  try {
    // The cell is assigned only once the open has returned, so a throw leaves it empty for a later
    // call.
    cell.pool = db::DbPool::open(std::move(options));
  } catch (const db::DbError& e) {
    return unexpected(fmt::format("数据库读写连接失败：{}", e.what()));
  }
  return *cell.pool;
}

}  // namespace veltora::cli
