#pragma once
// Values computed on a connection, reused on that same connection while nobody has written to the
// database file since: a connection's (data_version, total_changes) pair stays the same exactly as
// long as no connection has committed a change. Counts over every answer are far too slow for a
// cache hit or a home page; this makes repeating them free until the next write.
//
//   std::string signature = metrics::remembered(*conn, "sig:" + project_id,
//                                               [&](db::Connection& c) { return count_signature(c, project_id); });

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace veltora::db {
class Connection;
class DbPool;
}

namespace veltora::metrics {

// The value stored under `key` for this connection when the file is unchanged since it was
// stored; otherwise `compute(conn)`, stored and returned. Throws what `compute` throws (nothing is
// stored then) and the database error of reading the data version.
std::string remembered(db::Connection& conn, const std::string& key,
                       const std::function<std::string(db::Connection&)>& compute);

// The value stored under `key` for this connection when the file is unchanged since it was stored.
std::optional<std::string> recall(db::Connection& conn, const std::string& key);

// The connection's view of the file now: taken before a value is read, it lets remember() keep
// the value only when nothing was written in between.
struct MemoToken {
  int64_t data_version = -1;
  int64_t total_changes = -1;
};
MemoToken memo_token(db::Connection& conn);

// Keeps `value` under `key` for this connection, as remembered() would have, when the file is
// unchanged since `token`; otherwise keeps nothing. Returns whether it was kept.
bool remember(db::Connection& conn, const MemoToken& token, const std::string& key, const std::string& value);

// Keeps `value`, read on `first` (taken from `pool`) in views no older than `before`, on `first` and
// on every idle connection of `pool` when nothing was written since `before`: it is then the value
// of the file as it is now, whichever connection the next caller gets. Returns whether it was kept.
bool remember_on_pool(db::DbPool& pool, db::Connection& first, const MemoToken& before, const std::string& key,
                      const std::string& value);

// remembered() for every connection of `pool` at once: taken from an idle connection that keeps it
// for the file as it still is, or else computed on `conn` (outside a transaction), and kept on the
// idle ones too.
std::string remembered_on_pool(db::DbPool& pool, db::Connection& conn, const std::string& key,
                               const std::function<std::string(db::Connection&)>& compute);

}  // namespace veltora::metrics
