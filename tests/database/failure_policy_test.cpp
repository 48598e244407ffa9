#include "database/failure_policy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/refusal.h"
#include "database/pool.h"
#include "process/panic_log.h"
#include "support/test_support.h"

namespace veltora {
namespace {

using veltora::testing::TempDir;

Failure failure_of(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    return classify_failure(std::current_exception());
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

const int kPanicLine = __LINE__ + 1;
void raise_panic() { panic("broken invariant"); }

TEST(FailurePolicy, EachExceptionGetsItsTextAndOnlyTheUsersOwnGoUnrecorded) {
  TempDir dir;
  auto pool = db::DbPool::open(db::PoolOptions::read_write(dir.path() / "f.db"));
  pool.execute("CREATE TABLE p (id TEXT PRIMARY KEY)");
  pool.execute("CREATE TABLE c (p TEXT REFERENCES p(id))");
  auto read_only = db::DbPool::open(db::PoolOptions::read_only(dir.path() / "f.db"));
  auto held = db::DbPool::open(db::PoolOptions::read_write(dir.path() / "held.db"));
  held.execute("CREATE TABLE p (id TEXT PRIMARY KEY)");
  veltora::testing::WriteLockHolder holder(dir.path() / "held.db");
  ASSERT_TRUE(holder.held());
  auto closed = db::DbPool::open(db::PoolOptions::read_write(dir.path() / "closed.db"));
  closed.close();

  struct Case {
    const char* what;
    std::function<void()> body;
    FailureKind kind;
    std::string text;
    bool record;
    bool fault = record;  // a fault of the program, for the fault record
  };
  const Case cases[] = {
      {"refusal", [] { throw Refusal("项目名和品牌名不能为空"); }, FailureKind::Refusal, "项目名和品牌名不能为空",
       false},
      // SQLite's own words: what callers and agents are shown for a statement the database refused.
      {"foreign key", [&] { pool.execute("INSERT INTO c VALUES ('nope')"); }, FailureKind::Database,
       "FOREIGN KEY constraint failed", true},
      {"missing table", [&] { pool.execute("SELECT * FROM missing"); }, FailureKind::Database,
       "no such table: missing", true},
      // A fault of the disk or the file says what failed and what to do before SQLite's words.
      {"read-only database", [&] { read_only.execute("INSERT INTO p VALUES ('x')"); }, FailureKind::Database,
       "数据库文件只读，无法写入，请检查数据目录的权限和所在磁盘后重试：attempt to write a readonly database", true},
      {"full disk", [] { throw db::DbError::sqlite(SQLITE_FULL, "database or disk is full"); }, FailureKind::Database,
       "磁盘空间不足，数据库无法写入，请清理磁盘后重试：database or disk is full", true},
      {"write error", [] { throw db::DbError::sqlite(SQLITE_IOERR_WRITE, "disk I/O error"); }, FailureKind::Database,
       "数据库文件读写出错，请检查磁盘空间、文件大小限制和磁盘状态后重试：disk I/O error", true},
      {"cannot open", [] { throw db::DbError::sqlite(SQLITE_CANTOPEN, "unable to open database file"); },
       FailureKind::Database, "数据库文件无法打开，请检查数据目录是否存在、是否可写后重试：unable to open database file",
       true},
      // Another program's lock is no fault of ours: what to do, then SQLite's words, in the log only.
      {"held database", [&] { held.execute("INSERT INTO p VALUES ('x')"); }, FailureKind::Database,
       std::string(kDatabaseHeldSentence) + "：database is locked", true, false},
      {"closed pool", [&] { closed.acquire(); }, FailureKind::Database, "数据库已关闭：程序正在退出", true},
      {"pool time-out",
       [] { throw db::DbError(db::DbError::Kind::PoolTimedOut, 0, "pool timed out while waiting for an open connection"); },
       FailureKind::Database, "数据库繁忙：等待可用连接超时，请稍后再试", true},
      {"panic", raise_panic, FailureKind::Internal, "内部错误：broken invariant", true},
      {"other exception", [] { throw std::out_of_range("index 7 out of range"); }, FailureKind::Internal,
       "内部错误：index 7 out of range", true},
      {"not an exception", [] { throw 7; }, FailureKind::Internal, "内部错误：unknown exception", true},
  };
  for (const Case& c : cases) {
    const Failure got = failure_of(c.body);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.text, c.text) << c.what;
    EXPECT_EQ(got.record, c.record) << c.what;
    EXPECT_EQ(got.fault, c.fault) << c.what;
  }
}

TEST(FailurePolicy, ARecordKeepsTheCauseInTheLogAndTheFaultRecord) {
  TempDir dir;
  auto pool = db::DbPool::open(db::PoolOptions::read_write(dir.path() / "f.db"));
  const Failure database = failure_of([&] { pool.execute("SELECT * FROM missing"); });
  const Failure panicked = failure_of(raise_panic);
  const Failure held = failure_of([] { throw db::DbError::sqlite(SQLITE_BUSY, "database is locked"); });

  ::testing::internal::CaptureStderr();
  record_failure(database, {"veltora_lib", "[MCP] 工具 get_overview", "tool get_overview"});
  record_failure(panicked, {"veltora_lib", "[App] 命令 get_metrics", "command get_metrics"});
  record_failure(held, {"veltora_lib", "[App] 命令 create_project", "command create_project"});
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The cause carries SQLite's code, which the text shown to the user leaves out.
  EXPECT_NE(err.find("panic=tool get_overview: no such table: missing（SQLite 1）"), std::string::npos) << err;
  EXPECT_NE(err.find("[MCP] 工具 get_overview 数据库操作失败: no such table: missing"), std::string::npos) << err;
  EXPECT_NE(err.find("[App] 命令 get_metrics 因内部错误中止: broken invariant"), std::string::npos) << err;
  // A database another program holds goes to the log, never to the fault record.
  EXPECT_NE(err.find("[App] 命令 create_project 数据库操作失败: database is locked（SQLite 5）"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("panic=command create_project"), std::string::npos) << err;
  // A panic is recorded where it was raised, not where it was caught.
  EXPECT_NE(err.find("failure_policy_test.cpp:" + std::to_string(kPanicLine) + ":"), std::string::npos) << err;
}

}  // namespace
}  // namespace veltora
