/*
 * Lends SQLite connections under one mutex, counting in `open` the connections that are idle, lent
 * or being opened. An acquire takes an idle connection, claims a free slot or queues a Waiter, and
 * then lend() tests or opens the connection with the lock released. A destroyed lease comes back
 * through release(), which serves the queue before refilling the idle list. A background thread
 * closes connections that have aged out. Whoever gives up a connection must lower `open` and offer
 * the slot to the queue, or a waiter could sleep until its deadline.
 */
#include "database/pool.h"
#include "core/thread_name.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>


namespace veltora::db {

using Clock = std::chrono::steady_clock;

PoolOptions PoolOptions::read_write(std::filesystem::path path) {
  PoolOptions o;
  o.connection.path = std::move(path);
  return o;
}

PoolOptions PoolOptions::read_only(std::filesystem::path path) {
  PoolOptions o;
  o.connection.path = std::move(path);
  o.connection.read_only = true;
  o.connection.create_if_missing = false;
  o.connection.wal = false;
  o.max_connections = 2;
  return o;
}

namespace {

// One caller queued for a connection: it is either handed a connection or given the right to open one.
struct Waiter {
  std::condition_variable cv;
  std::unique_ptr<Connection> conn;
  bool may_open = false;
};

}  // namespace

// State shared by the DbPool handles and the leases; `mu` guards idle, waiters, open and closed.
// While someone waits, idle stays empty, because returns go to the queue first.
struct PooledConnection::Shared {
  explicit Shared(PoolOptions o) : options(std::move(o)) {}
  ~Shared() {
    if (reaper.joinable()) {
      reaper.request_stop();
      reaper_cv.notify_all();
      reaper.join();
    }
  }

  bool expired(const Connection& c, Clock::time_point now) const {
    return now - c.opened_at() >= options.max_lifetime;
  }

  // Gives a freed slot to the first waiter; caller holds the lock and has already decremented `open`.
  void pass_slot_locked() {
    // After close() the slot is not passed on, since no waiter may open a new connection then.
    if (waiters.empty() || closed) return;
    Waiter* w = waiters.front();
    waiters.pop_front();
    w->may_open = true;
    // The slot is counted again before the waiter wakes, so no other caller can claim it in
    // between.
    ++open;
    w->cv.notify_one();
  }

  // Takes back a lent connection: rollback runs before the lock is taken, so slow SQL does not
  // hold up other callers. The connection is then dropped, handed to the first waiter or made
  // idle.
  void release(std::unique_ptr<Connection> conn) noexcept {
    bool keep = true;
    if (conn->in_transaction()) {
      try {
        conn->exec_script("ROLLBACK");
      } catch (...) {
        // A connection that cannot roll back is dropped, not reused.
        keep = false;
      }
    }
    auto now = Clock::now();
    if (expired(*conn, now)) keep = false;
    std::unique_lock lock(mu);
    if (closed) keep = false;
    if (!keep) {
      --open;
      pass_slot_locked();
      lock.unlock();
      conn.reset();
      return;
    }
    conn->touch();
    if (!waiters.empty()) {
      Waiter* w = waiters.front();
      waiters.pop_front();
      w->conn = std::move(conn);
      // Notified under the lock because the Waiter lives on its caller's stack; once unlocked,
      // that caller could return and destroy the condition variable.
      w->cv.notify_one();
      return;
    }
    idle.push_back(std::move(conn));
  }

  // Closes idle connections past their idle time or lifetime.
  void reap() {
    // Declared outside the locked block so that the connections close after the mutex is released.
    std::vector<std::unique_ptr<Connection>> doomed;
    {
      std::lock_guard lock(mu);
      auto now = Clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - (*it)->last_used() >= options.idle_timeout || expired(**it, now)) {
          doomed.push_back(std::move(*it));
          it = idle.erase(it);
          --open;
          pass_slot_locked();
        } else {
          ++it;
        }
      }
    }
  }

  void start_reaper() {
    auto period = std::min(options.idle_timeout, options.max_lifetime) / 4;
    // With the default 600 s idle time the quarter is 150 s, cut to 60 s; an idle time of 2 s
    // gives 500 ms.
    period = std::clamp(period, std::chrono::milliseconds(10), std::chrono::milliseconds(60'000));
    // The thread holds a plain `this`, not a shared_ptr, so it does not keep the pool alive; the
    // destructor stops and joins it before the members go.
    reaper = std::jthread([this, period](std::stop_token stop) {
      set_current_thread_name("db-reaper");
      while (!stop.stop_requested()) {
        {
          std::unique_lock lock(mu);
          reaper_cv.wait_for(lock, stop, period, [] { return false; });
        }
        if (stop.stop_requested()) break;
        reap();
      }
    });
  }

  PoolOptions options;
  mutable std::mutex mu;
  std::deque<std::unique_ptr<Connection>> idle;  // most recently returned at the back
  std::deque<Waiter*> waiters;
  std::size_t open = 0;
  bool closed = false;
  std::condition_variable_any reaper_cv;
  std::jthread reaper;
};

// ---------------------------------------------------------------- PooledConnection

PooledConnection::PooledConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

// Does nothing on a moved-from lease. The pool reference goes last, since dropping it may destroy
// Shared.
void PooledConnection::give_back() noexcept {
  if (conn_ && pool_) pool_->release(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

// ---------------------------------------------------------------- DbPool

DbPool DbPool::open(PoolOptions options) {
  // With a maximum of zero, no acquire could ever claim a new slot.
  if (options.max_connections == 0) options.max_connections = 1;
  auto shared = std::make_shared<PooledConnection::Shared>(std::move(options));
  // Opened before the reaper starts, so a failure here throws with no thread running. No lock is
  // needed because nobody else has the pool yet.
  auto first = std::make_unique<Connection>(shared->options.connection);
  shared->idle.push_back(std::move(first));
  shared->open = 1;
  shared->start_reaper();
  return DbPool(std::move(shared));
}

PooledConnection DbPool::acquire() {
  auto& s = *shared_;
  const auto deadline = Clock::now() + s.options.acquire_timeout;
  std::unique_lock lock(s.mu);
  if (s.closed) throw DbError(DbError::Kind::PoolClosed, 0, "attempted to acquire a connection on a closed pool");

  std::unique_ptr<Connection> conn;
  bool may_open = false;
  // Newcomers join the queue whenever others wait, which keeps arrival order. Idle connections are
  // taken from the back, so the least used ones age out at the front.
  if (s.waiters.empty() && !s.idle.empty()) {
    conn = std::move(s.idle.back());
    s.idle.pop_back();
  } else if (s.waiters.empty() && s.open < s.options.max_connections) {
    ++s.open;
    may_open = true;
  } else {
    Waiter w;
    s.waiters.push_back(&w);
    while (!w.conn && !w.may_open && !s.closed) {
      if (w.cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    // The grant is tested, not the time-out: a connection or slot given just as the deadline
    // passed is still used. A granted Waiter has already left the queue, so only an ungranted one
    // is erased.
    if (!w.conn && !w.may_open) {
      s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &w));
      if (s.closed) throw DbError(DbError::Kind::PoolClosed, 0, "attempted to acquire a connection on a closed pool");
      throw DbError(DbError::Kind::PoolTimedOut, 0, "pool timed out while waiting for an open connection");
    }
    conn = std::move(w.conn);
    may_open = w.may_open;
  }
  lock.unlock();
  return lend(std::move(conn), may_open);
}

std::optional<PooledConnection> DbPool::try_acquire() {
  auto& s = *shared_;
  std::unique_lock lock(s.mu);
  if (s.closed || !s.waiters.empty()) return std::nullopt;
  std::unique_ptr<Connection> conn;
  bool may_open = false;
  if (!s.idle.empty()) {
    conn = std::move(s.idle.back());
    s.idle.pop_back();
  } else if (s.open < s.options.max_connections) {
    ++s.open;
    may_open = true;
  } else {
    return std::nullopt;
  }
  lock.unlock();
  return lend(std::move(conn), may_open);
}

PooledConnection DbPool::lend(std::unique_ptr<Connection> conn, bool may_open) {
  auto& s = *shared_;
  // An idle connection is checked before it is handed out; a stale or dead one is replaced in its slot.
  if (conn) {
    bool usable = !s.expired(*conn, Clock::now()) &&
                  Clock::now() - conn->last_used() < s.options.idle_timeout &&
                  (!s.options.test_before_acquire || conn->ping());
    if (!usable) {
      // The old connection closes before its replacement opens; `open` stays unchanged because the
      // slot is reused.
      conn.reset();
      may_open = true;
    }
  }
  if (may_open) {
    try {
      conn = std::make_unique<Connection>(s.options.connection);
    } catch (...) {
      std::lock_guard relock(s.mu);
      // A failed open gives its slot back and wakes the next waiter, who may then try to open one.
      --s.open;
      s.pass_slot_locked();
      throw;
    }
  }
  conn->touch();
  return PooledConnection(shared_, std::move(conn));
}

void DbPool::close() {
  std::vector<std::unique_ptr<Connection>> doomed;
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    for (auto& c : shared_->idle) doomed.push_back(std::move(c));
    // Lent connections stay counted until release() sees `closed` and drops them.
    shared_->open -= shared_->idle.size();
    shared_->idle.clear();
    for (Waiter* w : shared_->waiters) w->cv.notify_one();
  }
}

bool DbPool::is_closed() const {
  std::lock_guard lock(shared_->mu);
  return shared_->closed;
}

PoolStats DbPool::stats() const {
  std::lock_guard lock(shared_->mu);
  return {shared_->open, shared_->idle.size(), shared_->waiters.size()};
}

const PoolOptions& DbPool::options() const { return shared_->options; }

}  // namespace veltora::db
