#include "shell/bridge_server.h"

#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/thread_name.h"
#include "core/uuid.h"
#include "process/panic_log.h"
#include "process/runtime.h"
#include "shell/bridge_files.h"
#include "shell/bridge_session.h"

namespace veltora {

using namespace bridge;

namespace {

// Descriptors kept back from connections for the rest of the program (database, log, downloads and
// uploads, outside requests): a quarter of the limit, between 32 and 256.
std::size_t connection_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto total = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = std::clamp<std::size_t>(total / 4, 32, 256);
  return total > reserve ? total - reserve : 1;
}

// Near the descriptor limit the connection that has waited longest without sending a whole request
// (an idle one, or one that trickles) is closed, so a caller with a real request gets in at once.
// Event streams, downloads and requests being answered are never chosen. Returns whether one was.
bool make_room(Core& core, const Session* newcomer) {
  std::shared_ptr<Session> oldest;
  // Let go only after the lock: a last owner ends its session, whose destructor takes the same lock.
  std::vector<std::shared_ptr<Session>> seen;
  {
    std::lock_guard lock(core.sessions_mutex);
    seen.reserve(core.sessions.size());
    for (const auto& [raw, weak] : core.sessions) {
      if (raw == newcomer) continue;
      auto session = weak.lock();
      if (!session) continue;
      seen.push_back(session);
      if (!session->may_give_way() || (oldest && oldest->serial() < session->serial())) continue;
      oldest = std::move(session);
    }
  }
  if (!oldest) return false;
  oldest->give_way();
  return true;
}

void accept_next(const std::shared_ptr<Core>& core, const std::shared_ptr<tcp::acceptor>& acceptor) {
  acceptor->async_accept(net::make_strand(core->ioc), [core, acceptor](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // Told once per streak: out of descriptors, this repeats until one is free.
      if (core->accept_failures++ == 0) VLOG_WARN(kTarget, "[App] 本地服务接受连接失败: {}", ec.message());
      const bool out_of_descriptors = ec == net::error::no_descriptors || ec.value() == ENFILE;
      const bool room = out_of_descriptors && make_room(*core, nullptr);
      core->made_room_after_failure = room;
      // Wait a moment instead of spinning; less when a connection is being closed for room.
      auto pause = std::make_shared<net::steady_timer>(core->ioc, std::chrono::milliseconds(room ? 5 : 100));
      pause->async_wait([core, acceptor, pause](beast::error_code) {
        if (acceptor->is_open()) accept_next(core, acceptor);
      });
      return;
    }
    if (core->made_room_after_failure) {
      core->made_room_after_failure = false;  // still short of descriptors: the streak goes on
    } else if (core->accept_failures > 0) {
      VLOG_WARN(kTarget, "[App] 本地服务已恢复接受连接（此前连续失败 {} 次）", core->accept_failures);
      core->accept_failures = 0;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(std::move(socket), core);
    session->start();
    if (core->connections.load() > core->budget) make_room(*core, session.get());
    accept_next(core, acceptor);
  });
}

}  // namespace

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string new_bridge_token() { return random_hex(32); }

bool token_matches(std::string_view presented, std::string_view expected) { return same_secret(presented, expected); }

struct BridgeServer::Impl {
  std::shared_ptr<Core> core = std::make_shared<Core>();
  std::shared_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  bool started = false;
};

BridgeServer::BridgeServer(BridgeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->core->options = std::move(options);
  if (impl_->core->options.token.empty()) impl_->core->options.token = new_bridge_token();
}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::start() {
  Impl& d = *impl_;
  if (d.started) return;
  raise_open_file_limit();  // the program did so at its start; a server in another program needs it too
  // Request bodies of up to 16 MiB come and go on the I/O threads: allocations this large are mapped
  // and given back when freed, instead of staying in a thread's heap after a burst of refusals.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeAllocation));
  Core& core = *d.core;
  core.budget = connection_budget();
  core.stream_cap = std::clamp<std::size_t>(core.budget / 2, 1, kMaxEventStreams);
  const int wanted = core.options.port;
  auto acceptor = std::make_shared<tcp::acceptor>(net::make_strand(core.ioc));
  beast::error_code ec;
  acceptor->open(tcp::v4(), ec);
  // Address reuse only skips the wait after an earlier run; a port another socket listens on still
  // fails to bind (no port sharing).
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(wanted)), ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    if (wanted == 0) throw std::runtime_error("无法在 127.0.0.1 上打开本地服务端口");
    throw std::runtime_error(fmt::format("端口 {} 已被占用或不可用", wanted));
  }
  core.port = acceptor->local_endpoint().port();
  if (core.options.data_dir) {
    net::post(file_workers(), [data_dir = *core.options.data_dir] { prune_old_uploads(data_dir); });
  }
  core.stopping.store(false);
  d.acceptor = acceptor;
  accept_next(d.core, acceptor);
  for (unsigned i = 0; i < kIoThreads; ++i) {
    d.threads.emplace_back([core = d.core] {
      set_current_thread_name("bridge-io");
      run_guarded("bridge", [&] { core->ioc.run(); });
    });
  }
  d.started = true;
}

void BridgeServer::stop() {
  Impl& d = *impl_;
  if (!d.started) return;
  Core& core = *d.core;
  core.stopping.store(true);
  net::post(d.acceptor->get_executor(), [acceptor = d.acceptor] {
    beast::error_code ignored;
    acceptor->close(ignored);
  });
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(core.sessions_mutex);
    for (auto& [raw, weak] : core.sessions) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  // Every connection is closed on its own strand before the threads are told to end.
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t left = open.size();
  for (auto& s : open) {
    s->shut([&] {
      std::lock_guard lock(mutex);
      if (--left == 0) cv.notify_all();
    });
  }
  open.clear();
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return left == 0; });
  }
  core.ioc.stop();
  for (auto& t : d.threads) t.join();
  // Completions of the closed connections, and answers queued before this point, run here, so their
  // sessions are freed; later answers are dropped (send_from_anywhere).
  {
    std::lock_guard lock(core.answers_mutex);
    core.answers_closed = true;
  }
  core.ioc.restart();
  core.ioc.poll();
  d.threads.clear();
  d.acceptor.reset();
  d.started = false;
  // A fresh context for a later start(); connections of this run keep the old one alive.
  auto fresh = std::make_shared<Core>();
  fresh->options = core.options;
  d.core = std::move(fresh);
}

int BridgeServer::port() const { return impl_->core->port; }
const std::string& BridgeServer::token() const { return impl_->core->options.token; }
std::string BridgeServer::ui_url() const {
  return fmt::format("http://127.0.0.1:{}/#token={}", impl_->core->port, impl_->core->options.token);
}

}  // namespace veltora
