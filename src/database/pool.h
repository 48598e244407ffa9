#pragma once
// DbPool: the shared connection pool over one SQLite file.
//
// Every repository function is a plain synchronous free function that takes `DbPool&` first, runs on
// a worker thread of the async runtime, returns std::optional for a missing row and lets DbError
// through unchanged:
//
//   std::optional<std::string> get_setting(DbPool& pool, std::string_view key) {
//     auto conn = pool.acquire();                  // waits up to 30 s, first come first served
//     auto st = conn->prepare("SELECT value FROM app_settings WHERE key = ?");
//     st.bind(1, key);
//     if (!st.step()) return std::nullopt;
//     return st.text(0);
//   }                                              // statement, then lease, go back to the pool
//
// Opening:
//   DbPool pool = DbPool::open(PoolOptions::read_write(data_dir / "corvane.db"));  // desktop, 5 connections
//   DbPool ro = DbPool::open(PoolOptions::read_only(db_path));                     // cv / cv_mcp, 2 connections
//
// A DbPool is a cheap handle: copies share the same pool (the shell keeps one in its managed state and
// a second one in AppState). The connections close when the last handle and the last lease are gone,
// or at close().

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "database/sqlite.h"

namespace veltora::db {

struct PoolOptions {
  ConnectionOptions connection;
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};  // an idle connection is closed after this long unused
  std::chrono::milliseconds max_lifetime{1'800'000};  // a connection is replaced after this long open
  bool test_before_acquire = true;                  // ping an idle connection before handing it out

  // The desktop program: read-write, creates the file, WAL, foreign keys, 5 connections. (The MCP
  // server's write pool is this with max_connections = 2.)
  static PoolOptions read_write(std::filesystem::path path);
  // cv and cv_mcp: read-only, never creates the file, journal mode left as the file has it,
  // foreign keys on, 2 connections.
  static PoolOptions read_only(std::filesystem::path path);
};

class DbPool;

// A connection lent by the pool; goes back when destroyed. A transaction left open is rolled back
// on return. Statements prepared on it must be destroyed before the lease.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  Connection& get() const { return *conn_; }

  struct Shared;

 private:
  friend class DbPool;
  PooledConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn);
  void give_back() noexcept;

  std::shared_ptr<Shared> pool_;
  std::unique_ptr<Connection> conn_;
};

struct PoolStats {
  std::size_t open = 0;     // connections open (idle + lent) or being opened
  std::size_t idle = 0;     // connections waiting in the pool
  std::size_t waiting = 0;  // callers queued for a connection
};

class DbPool {
 public:
  // Opens the first connection at once (creating the file if allowed) and keeps it idle, so an
  // unusable file fails here. Throws DbError.
  static DbPool open(PoolOptions options);

  // A connection within the acquire time-out, waiters served in arrival order. Throws DbError
  // (Kind::PoolTimedOut, Kind::PoolClosed, or SQLite's error when a new connection cannot be opened).
  PooledConnection acquire();
  // A connection only when one is idle or may be opened now and nobody is queued; never waits.
  // Throws as acquire() does when opening a new connection fails.
  std::optional<PooledConnection> try_acquire();

  // One statement on a pooled connection; returns rows changed.
  template <typename... Args>
  std::int64_t execute(std::string_view sql, const Args&... args) {
    auto conn = acquire();
    return conn->execute(sql, args...);
  }

  // Closes the idle connections now and the lent ones when they come back; later acquires fail.
  void close();
  bool is_closed() const;

  PoolStats stats() const;
  const PoolOptions& options() const;
  const std::filesystem::path& path() const { return options().connection.path; }

 private:
  explicit DbPool(std::shared_ptr<PooledConnection::Shared> shared) : shared_(std::move(shared)) {}
  // Checks an idle connection (or opens one in the slot taken) and lends it.
  PooledConnection lend(std::unique_ptr<Connection> conn, bool may_open);
  std::shared_ptr<PooledConnection::Shared> shared_;
};

}  // namespace veltora::db
