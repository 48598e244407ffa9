#include "database/failure_policy.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "core/refusal.h"
#include "database/sqlite.h"
#include "process/panic_log.h"

namespace veltora {
namespace {

// Faults of the disk or the file rather than of the call: what failed and what to do, then SQLite's text.
const char* storage_fault_sentence(int code) {
  switch (code & 0xff) {
    case SQLITE_FULL:
      return "磁盘空间不足，数据库无法写入，请清理磁盘后重试";
    case SQLITE_READONLY:
      return "数据库文件只读，无法写入，请检查数据目录的权限和所在磁盘后重试";
    case SQLITE_IOERR:
      return "数据库文件读写出错，请检查磁盘空间、文件大小限制和磁盘状态后重试";
    case SQLITE_CANTOPEN:
      return "数据库文件无法打开，请检查数据目录是否存在、是否可写后重试";
    default:
      return nullptr;
  }
}

std::string database_text(const db::DbError& e) {
  switch (e.kind()) {
    case db::DbError::Kind::Sqlite:
      if (const char* sentence = storage_fault_sentence(e.code())) return fmt::format("{}：{}", sentence, e.what());
      if (held_by_another_program(e)) return held_database_text(e);
      return e.what();
    case db::DbError::Kind::PoolTimedOut:
      return "数据库繁忙：等待可用连接超时，请稍后再试";
    case db::DbError::Kind::PoolClosed:
      return "数据库已关闭：程序正在退出";
    case db::DbError::Kind::Migration:
      return fmt::format("数据库升级失败：{}", e.what());
  }
  return e.what();
}

Failure internal(std::string cause) {
  Failure failure{FailureKind::Internal, fmt::format("内部错误：{}", cause), std::move(cause), true, true, std::nullopt};
  return failure;
}

}  // namespace

std::string held_database_text(const db::DbError& e) { return fmt::format("{}：{}", kDatabaseHeldSentence, e.what()); }

bool held_by_another_program(const db::DbError& e) noexcept {
  // The migrator keeps the code of the statement that failed in its own error.
  return (e.code() & 0xff) == SQLITE_BUSY;
}

Failure classify_failure(std::exception_ptr caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const Refusal& e) {
    return {FailureKind::Refusal, e.what(), e.what(), false, false, std::nullopt};
  } catch (const db::DbError& e) {
    std::string cause = e.code() != 0 ? fmt::format("{}（SQLite {}）", e.what(), e.code()) : std::string(e.what());
    return {FailureKind::Database, database_text(e), std::move(cause), true, !held_by_another_program(e), std::nullopt};
  } catch (const Panic& e) {
    Failure failure = internal(e.what());
    failure.raised_at = e.where();
    return failure;
  } catch (const std::exception& e) {
    return internal(e.what());
  } catch (...) {
    // An exception of no known type is a fault like any other.
    return internal("unknown exception");
  }
}

void record_failure(const Failure& failure, const FailureSite& site, std::source_location where) noexcept {
  try {
    if (failure.kind == FailureKind::Database) {
      VLOG_ERROR(site.log_target, "{} 数据库操作失败: {}", site.label, failure.cause);
    } else {
      VLOG_ERROR(site.log_target, "{} 因内部错误中止: {}", site.label, failure.cause);
    }
    if (failure.fault) record_fault(fmt::format("{}: {}", site.subject, failure.cause), failure.raised_at.value_or(where));
  } catch (...) {
    // Recording must never turn one failure into two.
  }
}

}  // namespace veltora
