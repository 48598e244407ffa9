#include "metrics/unchanged_memo.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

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

}  // namespace

std::string remembered(db::Connection& conn, const std::string& key,
                       const std::function<std::string(db::Connection&)>& compute) {
  int64_t data_version = 0;
  {
    auto st = conn.prepare("PRAGMA data_version");
    if (st.step()) data_version = st.int64(0);
  }
  ConnectionKey id{conn.native_handle(), conn.opened_at()};
  auto token_matches = [&](const ConnectionMemo& m) {
    return m.data_version == data_version && m.total_changes == sqlite3_total_changes64(conn.native_handle());
  };
  Memo& table = memo();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.by_connection.find(id);
    if (it != table.by_connection.end() && token_matches(it->second)) {
      auto value = it->second.values.find(key);
      if (value != it->second.values.end()) return value->second;
    }
  }
  std::string value = compute(conn);
  std::lock_guard lock(table.mutex);
  auto& connections = table.by_connection;
  if (connections.size() >= kMaxMemoConnections && !connections.count(id)) connections.clear();
  ConnectionMemo& entry = connections[id];
  if (!token_matches(entry)) {
    entry.values.clear();
    entry.data_version = data_version;
    entry.total_changes = sqlite3_total_changes64(conn.native_handle());
  }
  entry.values[key] = value;
  return value;
}

}  // namespace veltora::metrics
