#include "database/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

namespace veltora::db {

namespace {

std::string errmsg(sqlite3* db, int rc) {
  if (db != nullptr) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

}  // namespace

// ---------------------------------------------------------------- Statement

Statement::Statement(Connection* owner, sqlite3_stmt* stmt, bool cached)
    : owner_(owner), stmt_(stmt), cached_(cached) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  if (cached_ && owner_ != nullptr) {
    owner_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

void Statement::fail(int rc) const {
  throw DbError::sqlite(rc, errmsg(sqlite3_db_handle(stmt_), rc));
}

Statement& Statement::bind(int index, std::string_view value) {
  // A default string_view has no data pointer, and sqlite binds NULL for one: keep it the empty text.
  const char* data = value.data() != nullptr ? value.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
  // A zero-length blob must stay a blob, not NULL: sqlite binds NULL for a null pointer.
  static const std::uint8_t kEmpty = 0;
  const void* data = blob.empty() ? &kEmpty : blob.data();
  int rc = sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

Statement& Statement::bind_double(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

std::int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const { return std::string(text_view(column)); }

std::string_view Statement::text_view(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  if (p == nullptr) return {};
  return {p, p + sqlite3_column_bytes(stmt_, column)};
}

std::optional<std::string> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::optional<double> Statement::opt_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

// ---------------------------------------------------------------- Connection

Connection::Connection(const ConnectionOptions& options) : cache_capacity_(options.statement_cache_capacity) {
  // Opening a FIFO or a device would wait for a writer forever: only a regular file (or none yet) is opened.
  if (struct stat st{}; ::stat(options.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw DbError::sqlite(SQLITE_CANTOPEN, "数据库文件不是普通文件：" + options.path.string());
  }
  int flags = SQLITE_OPEN_NOMUTEX;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  }
  int rc = sqlite3_open_v2(options.path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = errmsg(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DbError::sqlite(rc, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(options.busy_timeout.count()));
  try {
    if (options.wal && !options.read_only) exec_script("PRAGMA journal_mode = WAL");
    if (options.foreign_keys) exec_script("PRAGMA foreign_keys = ON");
    // In WAL mode NORMAL never corrupts the file; it only lets a power cut drop the last commits, and it
    // spares the per-commit disk sync that made one-row writes (one per analysed answer) cost ~3 ms.
    if (options.wal && !options.read_only) exec_script("PRAGMA synchronous = NORMAL");
    // Reads of whole answer tables (metrics, exports) go through the page cache without copying.
    exec_script("PRAGMA mmap_size = 268435456");
    // Reads the file header, so a file that is not a database fails the open, not a later query.
    exec_script("PRAGMA schema_version");
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
  opened_at_ = last_used_ = std::chrono::steady_clock::now();
}

Connection::~Connection() {
  for (auto& entry : lru_) sqlite3_finalize(entry.second);
  sqlite3_close_v2(db_);
}

Statement Connection::prepare(std::string_view sql) {
  if (auto it = index_.find(sql); it != index_.end()) {
    sqlite3_stmt* stmt = it->second->second;
    lru_.erase(it->second);
    index_.erase(it);
    return Statement(this, stmt, true);
  }
  sqlite3_stmt* stmt = nullptr;
  int flags = cache_capacity_ > 0 ? SQLITE_PREPARE_PERSISTENT : 0;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw DbError::sqlite(rc, errmsg(db_, rc));
  }
  if (stmt == nullptr) throw DbError::sqlite(SQLITE_MISUSE, "empty SQL statement");
  return Statement(this, stmt, cache_capacity_ > 0);
}

void Connection::give_back(sqlite3_stmt* stmt) noexcept {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  const char* sql = sqlite3_sql(stmt);
  // One idle copy per text is enough; a second one (from nested use) is dropped.
  if (sql == nullptr || index_.count(std::string_view(sql)) != 0) {
    sqlite3_finalize(stmt);
    return;
  }
  try {
    lru_.emplace_front(sql, stmt);
    index_.emplace(lru_.front().first, lru_.begin());
  } catch (...) {
    // No room to keep it: the statement is finalized instead.
    if (!lru_.empty() && lru_.front().second == stmt) lru_.pop_front();
    sqlite3_finalize(stmt);
    return;
  }
  while (lru_.size() > cache_capacity_) {
    index_.erase(lru_.back().first);
    sqlite3_finalize(lru_.back().second);
    lru_.pop_back();
  }
}

void Connection::exec_script(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string what = message != nullptr ? message : errmsg(db_, rc);
    sqlite3_free(message);
    throw DbError::sqlite(rc, what);
  }
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::ping() {
  try {
    auto st = prepare("SELECT 1");
    return st.step();
  } catch (const DbError&) {
    // A connection that cannot run a statement is no live one.
    return false;
  }
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Connection& conn, Mode mode) : conn_(conn) {
  conn_.exec_script(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    rollback();
  } catch (...) {
    // The pool rolls back any transaction still open when the connection comes back.
  }
}

void Transaction::commit() {
  conn_.exec_script("COMMIT");
  open_ = false;
}

void Transaction::rollback() {
  open_ = false;
  if (conn_.in_transaction()) conn_.exec_script("ROLLBACK");
}

}  // namespace veltora::db
