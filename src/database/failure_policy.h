#pragma once
// How the programs' borders — the page's command router, the MCP server and `cv` — answer an
// exception that ends a call. One policy for all three:
//   Refusal            the user's to act on: its text, nothing recorded
//   db::DbError        SQLite's own text (what callers and agents have always been shown), after a
//                      Chinese sentence when the disk or the file failed (full, read-only, I/O error,
//                      cannot open) or another program holds the database, or a readable text for
//                      the pool's and the migrator's own failures; recorded (a held database in the
//                      log only: it is no fault of the program)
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

namespace db {
class DbError;
}

enum class FailureKind { Refusal, Database, Internal };

struct Failure {
  FailureKind kind = FailureKind::Internal;
  std::string text;   // what the user or agent is shown
  std::string cause;  // what the log and the fault record keep
  bool record = false;  // logged by record_failure
  bool fault = false;   // and added to the fault record
  std::optional<std::source_location> raised_at;  // a Panic's own position
};

Failure classify_failure(std::exception_ptr caught);

// Another connection kept the write lock beyond the busy time-out: an agent in the middle of a write,
// a backup tool, a database shell left open.
bool held_by_another_program(const db::DbError& e) noexcept;

// What a held database is answered with: this sentence, "：" and SQLite's text.
inline constexpr std::string_view kDatabaseHeldSentence = "另一个程序正占用数据库，请等它完成后重试";
std::string held_database_text(const db::DbError& e);

// Where a failure ended a call.
struct FailureSite {
  std::string_view log_target;
  std::string label;    // starts the log line: "[App] 命令 get_metrics"
  std::string subject;  // starts the fault record's message: "command get_metrics"
};

// Logs "{label} 数据库操作失败: {cause}" or "{label} 因内部错误中止: {cause}" at error level and, for a
// fault, adds "{subject}: {cause}" to the fault record, at the Panic's position, else at `where`.
// Never throws.
void record_failure(const Failure& failure, const FailureSite& site,
                    std::source_location where = std::source_location::current()) noexcept;

}  // namespace veltora
