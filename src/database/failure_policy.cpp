#include "database/failure_policy.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/refusal.h"
#include "database/sqlite.h"
#include "process/panic_log.h"

namespace veltora {
namespace {

std::string database_text(const db::DbError& e) {
  switch (e.kind()) {
    case db::DbError::Kind::Sqlite:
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
  Failure failure{FailureKind::Internal, fmt::format("内部错误：{}", cause), std::move(cause), true, std::nullopt};
  return failure;
}

}  // namespace

Failure classify_failure(std::exception_ptr caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const Refusal& e) {
    return {FailureKind::Refusal, e.what(), e.what(), false, std::nullopt};
  } catch (const db::DbError& e) {
    std::string cause = e.code() != 0 ? fmt::format("{}（SQLite {}）", e.what(), e.code()) : std::string(e.what());
    return {FailureKind::Database, database_text(e), std::move(cause), true, std::nullopt};
  } catch (const Panic& e) {
    Failure failure = internal(e.what());
    failure.raised_at = e.where();
    return failure;
  } catch (const std::exception& e) {
    return internal(e.what());
  } catch (...) {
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
    record_fault(fmt::format("{}: {}", site.subject, failure.cause), failure.raised_at.value_or(where));
  } catch (...) {
    // Recording must never turn one failure into two.
  }
}

}  // namespace veltora
