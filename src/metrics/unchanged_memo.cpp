#include "metrics/unchanged_memo.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "core/process_singleton.h"
#include "database/pool.h"

namespace veltora::metrics {
namespace {

// A connection by handle and opening time: a handle address may be reused by a later connection.
struct ConnectionKey {
  const sqlite3* handle;
  std::chrono::steady_clock::time_point opened_at;
  bool operator<(const ConnectionKey& o) const { return std::tie(handle, opened_at) < std::tie(o.handle, o.opened_at); }
};

struct ConnectionMemo {
  int64_t data_version = -1;
  int64_t total_changes = -1;
  std::map<std::string, std::string> values;  // by key
};

constexpr size_t kMaxMemoConnections = 32;

struct Memo {
  std::mutex mutex;
  std::map<ConnectionKey, ConnectionMemo> by_connection;
};

Memo& memo() { return process_singleton<Memo>(); }

int64_t data_version(db::Connection& conn) {
  auto st = conn.prepare("PRAGMA data_version");
  return st.step() ? st.int64(0) : 0;
}

// Stores `value` for the connection `id` as read at `token`.
void store(const ConnectionKey& id, const MemoToken& token, const std::string& key, const std::string& value) {
  Memo& table = memo();
  std::lock_guard lock(table.mutex);
  auto& connections = table.by_connection;
  if (connections.size() >= kMaxMemoConnections && !connections.count(id)) connections.clear();
  ConnectionMemo& entry = connections[id];
  if (entry.data_version != token.data_version || entry.total_changes != token.total_changes) {
    entry.values.clear();
    entry.data_version = token.data_version;
    entry.total_changes = token.total_changes;
  }
  entry.values[key] = value;
}

}  // namespace

MemoToken memo_token(db::Connection& conn) {
  return {data_version(conn), sqlite3_total_changes64(conn.native_handle())};
}

bool remember(db::Connection& conn, const MemoToken& token, const std::string& key, const std::string& value) {
  const MemoToken now = memo_token(conn);
  if (now.data_version != token.data_version || now.total_changes != token.total_changes) return false;
  store(ConnectionKey{conn.native_handle(), conn.opened_at()}, token, key, value);
  return true;
}

namespace {

std::optional<std::string> recall_at(db::Connection& conn, int64_t version, const std::string& key) {
  Memo& table = memo();
  std::lock_guard lock(table.mutex);
  auto it = table.by_connection.find(ConnectionKey{conn.native_handle(), conn.opened_at()});
  if (it == table.by_connection.end() || it->second.data_version != version ||
      it->second.total_changes != sqlite3_total_changes64(conn.native_handle())) {
    return std::nullopt;
  }
  auto value = it->second.values.find(key);
  if (value == it->second.values.end()) return std::nullopt;
  return value->second;
}

}  // namespace

std::optional<std::string> recall(db::Connection& conn, const std::string& key) {
  return recall_at(conn, data_version(conn), key);
}

bool remember_on_pool(db::DbPool& pool, db::Connection& first, const MemoToken& before, const std::string& key,
                      const std::string& value) {
  // The other connections' views are taken before `first` is checked, so they are views of the
  // same file.
  std::vector<std::pair<db::PooledConnection, MemoToken>> others;
  while (std::optional<db::PooledConnection> other = pool.try_acquire()) {
    const MemoToken token = memo_token(**other);
    others.emplace_back(std::move(*other), token);
  }
  if (!remember(first, before, key, value)) return false;
  for (auto& [conn, token] : others) remember(*conn, token, key, value);
  return true;
}

namespace {

// The value another connection of `pool` keeps under `key`, when one idle connection still sees the
// file as it was when the value was read there: nothing has been committed since, so it is the
// value of the file as it is now.
std::optional<std::string> recall_on_pool(db::DbPool& pool, const std::string& key) {
  std::vector<db::PooledConnection> looked_at;
  while (std::optional<db::PooledConnection> other = pool.try_acquire()) {
    std::optional<std::string> value = recall(**other, key);
    looked_at.push_back(std::move(*other));
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string remembered_on_pool(db::DbPool& pool, db::Connection& conn, const std::string& key,
                               const std::function<std::string(db::Connection&)>& compute) {
  if (std::optional<std::string> known = recall(conn, key)) return std::move(*known);
  const MemoToken before = memo_token(conn);
  // A connection that was lent out when the value was kept (to the figures of a start, say) finds it
  // on the others instead of counting again.
  std::optional<std::string> value = recall_on_pool(pool, key);
  if (!value) value = compute(conn);
  remember_on_pool(pool, conn, before, key, *value);
  return std::move(*value);
}

std::string remembered(db::Connection& conn, const std::string& key,
                       const std::function<std::string(db::Connection&)>& compute) {
  const int64_t version = data_version(conn);
  if (std::optional<std::string> known = recall_at(conn, version, key)) return std::move(*known);
  std::string value = compute(conn);
  store(ConnectionKey{conn.native_handle(), conn.opened_at()}, {version, sqlite3_total_changes64(conn.native_handle())},
        key, value);
  return value;
}

}  // namespace veltora::metrics
