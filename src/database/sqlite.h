#pragma once
// A thin RAII layer over the SQLite C API: the error type, prepared statements, one connection
// with its statement cache, and transactions. Connections come from a DbPool (database/pool.h);
// nothing here is shared between threads: a connection and its statements belong to one thread
// at a time, for as long as that thread holds the pool's lease.
//
//   auto conn = pool.acquire();
//   auto st = conn->prepare("SELECT value FROM app_settings WHERE key = ?");
//   st.bind(1, key);
//   if (!st.step()) return std::nullopt;        // no row
//   return st.text(0);
//
//   conn->execute("UPDATE probe_runs SET status = ? WHERE id = ?", status, id);  // -> rows changed
//
//   Transaction tx(*conn);                       // BEGIN IMMEDIATE
//   conn->execute(...); conn->execute(...);
//   tx.commit();                                 // destroyed without commit: ROLLBACK

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace veltora::db {

// Every failure of the database layer. what() is the cause as SQLite words it ("UNIQUE constraint
// failed: projects.id", "database is locked", ...) or, for pool and migrator failures, our own text.
class DbError : public std::runtime_error {
 public:
  enum class Kind { Sqlite, PoolTimedOut, PoolClosed, Migration };

  DbError(Kind kind, int code, const std::string& message)
      : std::runtime_error(message), kind_(kind), code_(code) {}
  static DbError sqlite(int code, const std::string& message) { return {Kind::Sqlite, code, message}; }

  Kind kind() const noexcept { return kind_; }
  // SQLite's (extended) result code for Kind::Sqlite, 0 otherwise.
  int code() const noexcept { return code_; }

 private:
  Kind kind_;
  int code_;
};

class Connection;

// One prepared statement. Parameters are numbered from 1, result columns from 0. A statement taken
// from the connection's cache goes back there (reset, bindings cleared) when destroyed; it must not
// outlive the connection lease it came from.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  // A null pointer binds NULL.
  Statement& bind(int index, const char* value) {
    return value != nullptr ? bind(index, std::string_view(value)) : bind(index, nullptr);
  }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::span<const std::uint8_t> blob);
  Statement& bind(int index, const std::vector<std::uint8_t>& blob) {
    return bind(index, std::span<const std::uint8_t>(blob));
  }
  // Integers and flags (a bool is stored as 1 or 0).
  template <std::integral T>
  Statement& bind(int index, T value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  template <std::floating_point T>
  Statement& bind(int index, T value) {
    return bind_double(index, static_cast<double>(value));
  }
  // An empty optional binds NULL.
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds the arguments to parameters 1..n.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Runs to the next row: true when a row is available, false when the statement is done.
  bool step();
  // Runs to completion and returns the number of rows changed.
  std::int64_t run();
  // Rewinds for another execution; bindings stay.
  void reset();

  int column_count() const;
  bool is_null(int column) const;
  // NULL reads as "" / 0 / 0.0 / empty; the opt_ readers give nullopt for NULL.
  std::string text(int column) const;
  // The same without a copy: valid until the statement steps, resets or ends.
  std::string_view text_view(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  bool boolean(int column) const { return int64(column) != 0; }
  std::vector<std::uint8_t> blob(int column) const;
  std::optional<std::string> opt_text(int column) const;
  std::optional<std::int64_t> opt_int64(int column) const;
  std::optional<double> opt_real(int column) const;

  sqlite3_stmt* native_handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(Connection* owner, sqlite3_stmt* stmt, bool cached);
  Statement& bind_int64(int index, std::int64_t value);
  Statement& bind_double(int index, double value);
  [[noreturn]] void fail(int rc) const;
  void release() noexcept;

  Connection* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
};

// The settings of every connection a pool opens.
struct ConnectionOptions {
  std::filesystem::path path;
  bool read_only = false;
  bool create_if_missing = true;
  bool wal = true;           // sends PRAGMA journal_mode = WAL (never on a read-only connection)
  bool foreign_keys = true;  // sends PRAGMA foreign_keys = ON
  std::chrono::milliseconds busy_timeout{5000};
  std::size_t statement_cache_capacity = 100;
};

// One open SQLite connection with a cache of prepared statements (least recently used evicted).
class Connection {
 public:
  // Opens the file and applies the options; throws DbError.
  explicit Connection(const ConnectionOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A statement from the cache, or newly prepared. Throws DbError with SQLite's text.
  Statement prepare(std::string_view sql);
  // Runs a script of one or more statements without parameters.
  void exec_script(std::string_view sql);
  // Prepares (cached), binds the arguments to 1..n, runs to completion; returns rows changed.
  template <typename... Args>
  std::int64_t execute(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    st.bind_all(args...);
    return st.run();
  }

  std::int64_t changes() const;
  bool in_transaction() const;
  // A cheap round trip that fails when the connection is no longer usable.
  bool ping();
  std::string last_error() const;

  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }
  std::chrono::steady_clock::time_point last_used() const { return last_used_; }
  void touch() { last_used_ = std::chrono::steady_clock::now(); }
  std::size_t cached_statements() const { return lru_.size(); }

  sqlite3* native_handle() const { return db_; }

 private:
  friend class Statement;
  void give_back(sqlite3_stmt* stmt) noexcept;

  sqlite3* db_ = nullptr;
  std::size_t cache_capacity_;
  // Idle cached statements, most recently used first; a statement in use is not in here.
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
  std::unordered_map<std::string_view, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> index_;
  std::chrono::steady_clock::time_point opened_at_;
  std::chrono::steady_clock::time_point last_used_;
};

// BEGIN (IMMEDIATE by default: the write lock is taken at once, so a busy database fails here and
// not half-way through) ... COMMIT. Destroyed without commit(), it rolls back.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  explicit Transaction(Connection& conn, Mode mode = Mode::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  void rollback();

 private:
  Connection& conn_;
  bool open_ = true;
};

}  // namespace veltora::db
