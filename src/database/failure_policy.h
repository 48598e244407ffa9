#pragma once
// How the programs' borders — the page's command router, the MCP server and `cv` — answer an
// exception that ends a call. One policy for all three:
//   Refusal            the user's to act on: its text, nothing recorded
//   db::DbError        SQLite's own text (what callers and agents have always been shown), after a
//                      Chinese sentence when the disk or the file failed (full, read-only, I/O error,
//                      cannot open), or a readable text for the pool's and the migrator's own
//                      failures; recorded
//   anything else      "内部错误：" and the cause; recorded
//
//   } catch (...) {
//     Failure failure = classify_failure(std::current_exception());
//     if (failure.record) record_failure(failure, {kTarget, "[MCP] 工具 x", "tool x"});
//     answer(failure.text);
//   }

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace veltora {

enum class FailureKind { Refusal, Database, Internal };

struct Failure {
  FailureKind kind = FailureKind::Internal;
  std::string text;   // what the user or agent is shown
  std::string cause;  // what the log and the fault record keep
  bool record = false;
  std::optional<std::source_location> raised_at;  // a Panic's own position
};

Failure classify_failure(std::exception_ptr caught);

// Where a failure ended a call.
struct FailureSite {
  std::string_view log_target;
  std::string label;    // starts the log line: "[App] 命令 get_metrics"
  std::string subject;  // starts the fault record's message: "command get_metrics"
};

// Logs "{label} 数据库操作失败: {cause}" or "{label} 因内部错误中止: {cause}" at error level and adds
// "{subject}: {cause}" to the fault record, at the Panic's position, else at `where`. Never throws.
void record_failure(const Failure& failure, const FailureSite& site,
                    std::source_location where = std::source_location::current()) noexcept;

}  // namespace veltora
