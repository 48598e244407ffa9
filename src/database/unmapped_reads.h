#pragma once
// UnmappedReads: while alive, a connection reads the file through SQLite's own small page cache
// instead of its memory map, which is restored at the end. For one pass over a large table (every
// answer of a project): through the map each page it touched would stay resident in the process,
// up to the map's whole size, for as long as the connection lives, for no gain when no page is read
// twice. Create it on a fresh lease before any statement, so the statements end first:
//
//   auto conn = pool.acquire();
//   const db::UnmappedReads unmapped(*conn);
//   auto st = conn->prepare("SELECT content FROM answer_snapshots ...");

#include <cstdint>

#include "database/sqlite.h"

namespace veltora::db {

class UnmappedReads {
 public:
  explicit UnmappedReads(Connection& conn);
  // A failed restore is logged: the connection still works, only without its map.
  ~UnmappedReads();
  UnmappedReads(const UnmappedReads&) = delete;
  UnmappedReads& operator=(const UnmappedReads&) = delete;

 private:
  Connection& conn_;
  std::int64_t size_ = 0;  // the map's size before, restored at the end
};

}  // namespace veltora::db
