/*
 * Exercises the connection pool, its pooled connections and the prepared statement layer against
 * real SQLite files. Each test opens its own database in a TempDir, borrows through acquire or
 * try_acquire, and gives a connection back by letting its handle go out of scope, so the inner
 * braces and resets decide when a slot becomes free. The pool tests read stats() to watch open,
 * idle and waiting counts, and the later tests check binding, error text and statement reuse on
 * one borrowed connection. Timing is handled by polling or by very short timeouts set in the
 * options.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "database/pool.h"
#include "database/unmapped_reads.h"
#include "support/test_support.h"
#include "support/throws.h"

namespace veltora::db {
namespace {

using namespace std::chrono_literals;
using veltora::testing::TempDir;

// Steps the query once and returns the first column as text, so it suits any statement with a
// single value, including the plain SELECT used further down. A missing row is recorded as a
// failure, but the read still goes ahead because EXPECT_TRUE does not stop the function.
std::string pragma_text(Connection& c, const char* pragma) {
  auto st = c.prepare(pragma);
  EXPECT_TRUE(st.step());
  return st.text(0);
}

// Waits (without a time assertion) until `pred` holds.
template <typename Pred>
void wait_for(Pred pred) {
  while (!pred()) std::this_thread::sleep_for(1ms);
}

TEST(DbPool, ReadWritePoolCreatesTheFileWithWalForeignKeysAndBusyTimeout) {
  TempDir dir;
  auto path = dir.path() / "corvane.db";
  auto pool = DbPool::open(PoolOptions::read_write(path));
  EXPECT_TRUE(std::filesystem::exists(path));
  // Opening already makes one connection, which is why the file exists and one is idle before
  // anything is borrowed.
  EXPECT_EQ(pool.stats().open, 1u);
  EXPECT_EQ(pool.stats().idle, 1u);
  auto conn = pool.acquire();
  EXPECT_EQ(pragma_text(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma_text(*conn, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(pragma_text(*conn, "PRAGMA busy_timeout"), "5000");
}

TEST(DbPool, ReadOnlyPoolNeverCreatesTheFileAndRefusesWrites) {
  TempDir dir;
  auto path = dir.path() / "corvane.db";
  EXPECT_THROW(DbPool::open(PoolOptions::read_only(path)), DbError);
  EXPECT_FALSE(std::filesystem::exists(path));

  // The pool is a temporary that ends with this statement. It leaves behind a file with a table,
  // which the read-only pool needs because it cannot create either.
  DbPool::open(PoolOptions::read_write(path)).execute("CREATE TABLE t (x INTEGER)");
  auto ro = DbPool::open(PoolOptions::read_only(path));
  EXPECT_EQ(ro.options().max_connections, 2u);
  auto conn = ro.acquire();
  EXPECT_EQ(pragma_text(*conn, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(pragma_text(*conn, "PRAGMA journal_mode"), "wal");  // kept in the file
  EXPECT_TRUE(veltora::testing::throws_text<DbError>([&] { conn->execute("INSERT INTO t VALUES (1)"); },
                                                    "attempt to write a readonly database"));
}

TEST(DbPool, AFolderOrAForeignFileFailsTheOpen) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "corvane.db");
  EXPECT_THROW(DbPool::open(PoolOptions::read_only(dir.path() / "corvane.db")), DbError);
  // The 4096 bytes of 'x' do not form an SQLite header, so this is an existing regular file that
  // must be rejected, unlike the directory above.
  veltora::testing::write_file(dir.path() / "junk.db", std::string(4096, 'x'));
  EXPECT_TRUE(veltora::testing::throws_text<DbError>(
      [&] { DbPool::open(PoolOptions::read_write(dir.path() / "junk.db")); }, "file is not a database"));
}

TEST(DbPool, WaitersAreServedInArrivalOrder) {
  TempDir dir;
  auto opts = PoolOptions::read_write(dir.path() / "a.db");
  opts.max_connections = 1;
  auto pool = DbPool::open(opts);
  // Takes the only connection so that every thread below has to queue. The unique_ptr lets the
  // test choose the moment of release with reset().
  auto held = std::make_unique<PooledConnection>(pool.acquire());

  std::mutex mu;
  std::vector<int> order;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto c = pool.acquire();
      // The lock is declared after the connection and so is released first. The next waiter can
      // only be served once this index has been pushed, which makes the vector a true record of
      // serving order.
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    // Starts the next thread only when this one is counted as waiting. Without this step the
    // scheduler would decide the arrival order, and 0, 1, 2, 3 would prove nothing.
    wait_for([&] { return pool.stats().waiting == static_cast<std::size_t>(i + 1); });
  }
  held.reset();
  // Destroying the jthreads joins them, so order is complete and no longer shared when it is
  // compared.
  threads.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DbPool, AcquireTimesOutWhenEveryConnectionIsLent) {
  TempDir dir;
  auto opts = PoolOptions::read_write(dir.path() / "a.db");
  opts.max_connections = 2;
  opts.acquire_timeout = 30ms;
  auto pool = DbPool::open(opts);
  auto a = pool.acquire();
  auto b = pool.acquire();
  EXPECT_TRUE(veltora::testing::throws_if<DbError>([&] { pool.acquire(); },
                                                  [](const DbError& e) { return e.kind() == DbError::Kind::PoolTimedOut; }));
  // A waiter that gave up must leave the queue, otherwise a connection returned later could be
  // handed to nobody.
  EXPECT_EQ(pool.stats().waiting, 0u);
  { auto drop = std::move(a); }
  // The block above moved the first connection into a local that ended at once, freeing one of the
  // two slots. This acquire therefore succeeds within the same 30 ms limit that failed before.
  EXPECT_NO_THROW(pool.acquire());
}

TEST(DbPool, TryAcquireLendsOnlyWhatIsFreeAndNeverWaits) {
  TempDir dir;
  auto opts = PoolOptions::read_write(dir.path() / "a.db");
  opts.max_connections = 2;
  auto pool = DbPool::open(opts);
  std::optional<PooledConnection> a = pool.try_acquire();  // the idle one from the open
  std::optional<PooledConnection> b = pool.try_acquire();  // a new one in the second slot
  ASSERT_TRUE(a && b);
  // Both slots are lent, so the result is empty at once. The two counts below confirm that the
  // call neither queued nor opened a third connection.
  EXPECT_FALSE(pool.try_acquire());
  EXPECT_EQ(pool.stats().waiting, 0u);
  EXPECT_EQ(pool.stats().open, 2u);

  b.reset();
  std::optional<PooledConnection> again = pool.try_acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->execute("CREATE TABLE t (n INTEGER)"), 0);
  again.reset();
  a.reset();
  // Both connections have been returned by now, so the empty result that follows comes from the
  // closed state and not from a full pool.
  pool.close();
  EXPECT_FALSE(pool.try_acquire());
}

TEST(DbPool, NeverLendsMoreThanTheLimitUnderContention) {
  TempDir dir;
  auto pool = DbPool::open(PoolOptions::read_write(dir.path() / "a.db"));
  pool.execute("CREATE TABLE t (n INTEGER)");
  std::atomic<int> lent{0};
  std::atomic<int> peak{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto c = pool.acquire();
        int now = ++lent;
        int seen = peak.load();
        // Raises peak to now unless another thread has already stored a larger value. A failed
        // exchange reloads seen, so the loop ends as soon as the stored peak is at least now.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        c->execute("INSERT INTO t VALUES (?)", i);
        // Counts down while the connection is still held. Doing it after the return could let the
        // next borrower count itself first and push peak above the real number of loans.
        --lent;
      }
    });
  }
  threads.clear();
  // The options are used unchanged, so 5 is the limit expected from read_write itself. Eight
  // threads compete for it, and 8 times 25 inserts give the 200 rows counted below.
  EXPECT_LE(peak.load(), 5);
  EXPECT_LE(pool.stats().open, 5u);
  auto c = pool.acquire();
  auto st = c->prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.int64(0), 200);
}

TEST(DbPool, AnOpenTransactionIsRolledBackWhenTheConnectionReturns) {
  TempDir dir;
  auto opts = PoolOptions::read_write(dir.path() / "a.db");
  // With a single slot, a transaction left open by one borrower would be met by the next one.
  // SQLite refuses BEGIN inside a transaction, so the later blocks would fail as well.
  opts.max_connections = 1;
  auto pool = DbPool::open(opts);
  pool.execute("CREATE TABLE t (n INTEGER)");
  {
    auto c = pool.acquire();
    // Opens the transaction by raw SQL with no Transaction object to end it, so only the return to
    // the pool can undo row 1.
    c->exec_script("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
  }
  {
    auto c = pool.acquire();
    Transaction tx(*c);
    c->execute("INSERT INTO t VALUES (2)");
  }  // not committed
  {
    auto c = pool.acquire();
    Transaction tx(*c);
    c->execute("INSERT INTO t VALUES (3)");
    tx.commit();
  }
  auto c = pool.acquire();
  EXPECT_FALSE(c->in_transaction());
  auto st = c->prepare("SELECT group_concat(n) FROM t");
  ASSERT_TRUE(st.step());
  // Rows 1 and 2 were never committed, so the concatenation holds just the committed 3.
  EXPECT_EQ(st.text(0), "3");
}

TEST(DbPool, IdleConnectionsCloseAndOldOnesAreReplaced) {
  TempDir dir;
  auto opts = PoolOptions::read_write(dir.path() / "a.db");
  opts.idle_timeout = 20ms;
  auto pool = DbPool::open(opts);
  // Nothing is borrowed here, so the count can reach zero only if the pool closes its idle
  // connection by itself. The wait has no upper bound.
  wait_for([&] { return pool.stats().open == 0; });
  EXPECT_NO_THROW(pool.acquire());  // a fresh one opens on demand

  auto opts2 = PoolOptions::read_write(dir.path() / "b.db");
  opts2.max_lifetime = 1ms;
  // A long idle timeout leaves the lifetime of 1 ms as the sole limit in play. The 5 ms sleep then
  // makes the connection too old while it is still lent.
  opts2.idle_timeout = 600s;
  auto pool2 = DbPool::open(opts2);
  auto c = pool2.acquire();
  auto opened = c->opened_at();
  std::this_thread::sleep_for(5ms);
  { auto drop = std::move(c); }
  EXPECT_EQ(pool2.stats().idle, 0u);  // too old to go back
  auto again = pool2.acquire();
  EXPECT_GT(again->opened_at(), opened);
}

TEST(DbPool, CloseFailsLaterAcquires) {
  TempDir dir;
  auto pool = DbPool::open(PoolOptions::read_write(dir.path() / "a.db"));
  // Copies share one pool: closing through the copy has to show up in the original.
  DbPool copy = pool;
  copy.close();
  EXPECT_TRUE(pool.is_closed());
  EXPECT_EQ(pool.stats().open, 0u);
  EXPECT_TRUE(veltora::testing::throws_if<DbError>([&] { pool.acquire(); },
                                                  [](const DbError& e) { return e.kind() == DbError::Kind::PoolClosed; }));
}

// Both pools: the guarded pass reads without the map, and the connection gets its map back.
TEST(UnmappedReads, TurnsTheMapOffForThePassAndRestoresIt) {
  TempDir dir;
  auto path = dir.path() / "corvane.db";
  DbPool::open(PoolOptions::read_write(path)).execute("CREATE TABLE t (x INTEGER)");
  DbPool::open(PoolOptions::read_write(path)).execute("INSERT INTO t VALUES (7)");
  for (const PoolOptions& options : {PoolOptions::read_write(path), PoolOptions::read_only(path)}) {
    auto pool = DbPool::open(options);
    auto conn = pool.acquire();
    const std::string mapped = pragma_text(*conn, "PRAGMA mmap_size");
    // If the map were off from the start, the checks for "0" inside the block and for the restored
    // value after it would pass without testing anything.
    ASSERT_NE(mapped, "0");
    {
      const UnmappedReads unmapped(*conn);
      EXPECT_EQ(pragma_text(*conn, "PRAGMA mmap_size"), "0");
      EXPECT_EQ(pragma_text(*conn, "SELECT x FROM t"), "7");
    }
    EXPECT_EQ(pragma_text(*conn, "PRAGMA mmap_size"), mapped);
  }
}

TEST(Statement, BindsAndReadsEveryKind) {
  TempDir dir;
  auto pool = DbPool::open(PoolOptions::read_write(dir.path() / "a.db"));
  auto c = pool.acquire();
  // The columns have no declared type, so SQLite applies no conversion and typeof reports the kind
  // that was actually bound.
  c->exec_script("CREATE TABLE t (a, b, c, d, e, f, g, h, i)");
  std::optional<std::string> none;
  std::optional<std::int64_t> some = 7;
  std::vector<std::uint8_t> bytes{0, 1, 255};
  const char* no_text = nullptr;
  // The count of 7 covers two characters of three UTF-8 bytes each plus the NUL, so the text
  // survives only if its length is bound and read back explicitly. The value 1 << 40 would not fit
  // in 32 bits.
  c->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", std::string("文本\0x", 7), std::int64_t{1} << 40, 2.5,
             none, some, true, bytes, std::string_view(), no_text);
  auto st = c->prepare("SELECT a, b, c, d, e, f, g, typeof(f), typeof(g), typeof(h), typeof(i) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), std::string("文本\0x", 7));
  EXPECT_EQ(st.int64(1), std::int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(st.real(2), 2.5);
  // One NULL column is read four ways: the optional getter gives nullopt, while the plain getters
  // fall back to an empty text and 0.
  EXPECT_TRUE(st.is_null(3));
  EXPECT_EQ(st.opt_text(3), std::nullopt);
  EXPECT_EQ(st.text(3), "");
  EXPECT_EQ(st.int64(3), 0);
  EXPECT_EQ(st.opt_int64(4), 7);
  EXPECT_TRUE(st.boolean(5));
  EXPECT_EQ(st.blob(6), bytes);
  EXPECT_EQ(st.text(7), "integer");
  EXPECT_EQ(st.text(8), "blob");
  EXPECT_EQ(st.text(9), "text");  // an empty view is the empty text, not NULL
  EXPECT_EQ(st.text(10), "null");
  EXPECT_FALSE(st.step());
}

TEST(Statement, ErrorsCarrySqlitesText) {
  TempDir dir;
  auto pool = DbPool::open(PoolOptions::read_write(dir.path() / "a.db"));
  auto c = pool.acquire();
  c->exec_script("CREATE TABLE p (id TEXT PRIMARY KEY); CREATE TABLE ch (p TEXT REFERENCES p(id))");
  c->execute("INSERT INTO p VALUES ('x')");
  struct Case {
    const char* sql;
    const char* message;
  };
  // The first two statements break a constraint when they run, the third names a table SQLite
  // cannot find when it prepares the text. All three must surface as the same kind of error with
  // SQLite's message unaltered.
  for (const Case& k : {Case{"INSERT INTO p VALUES ('x')", "UNIQUE constraint failed: p.id"},
                        Case{"INSERT INTO ch VALUES ('nope')", "FOREIGN KEY constraint failed"},
                        Case{"SELECT * FROM missing", "no such table: missing"}}) {
    try {
      c->execute(k.sql);
      ADD_FAILURE() << k.sql;
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), DbError::Kind::Sqlite);
      EXPECT_STREQ(e.what(), k.message) << k.sql;
    }
  }
  // The failed statement went back to the cache reset: the connection stays usable.
  EXPECT_EQ(c->execute("INSERT INTO p VALUES ('y')"), 1);
}

TEST(Statement, CacheReusesStatementsAndAllowsNestedUseOfOneText) {
  TempDir dir;
  auto opts = PoolOptions::read_write(dir.path() / "a.db");
  opts.connection.statement_cache_capacity = 3;
  auto pool = DbPool::open(opts);
  auto c = pool.acquire();
  c->exec_script("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2)");
  const char* sql = "SELECT n FROM t ORDER BY n";
  {
    auto outer = c->prepare(sql);
    ASSERT_TRUE(outer.step());
    auto inner = c->prepare(sql);  // same text while the first is in use: a second statement
    ASSERT_TRUE(inner.step());
    EXPECT_EQ(outer.int64(0), 1);
    EXPECT_EQ(inner.int64(0), 1);
  }
  // Taken after both nested handles have gone back, so the loop below must reuse what is cached
  // without adding to it.
  auto before = c->cached_statements();
  for (int i = 0; i < 10; ++i) {
    auto st = c->prepare(sql);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 1);  // came back reset
  }
  EXPECT_EQ(c->cached_statements(), before);
  // Ten different texts pass through a cache with room for three, so older entries have to make
  // way.
  for (int i = 0; i < 10; ++i) c->prepare("SELECT " + std::to_string(i)).step();
  EXPECT_EQ(c->cached_statements(), 3u);
}

}  // namespace
}  // namespace veltora::db
