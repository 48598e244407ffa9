#include "shell/bridge_server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.h"
#include "shell/assets.h"
#include "shell/events.h"
#include "shell/plugins.h"

namespace veltora {

namespace {

constexpr const char* kTarget = "veltora_lib::shell::bridge";
constexpr std::size_t kServerThreads = 48;
constexpr auto kKeepAliveComment = std::chrono::seconds(15);
constexpr std::size_t kMaxBody = 64u * 1024 * 1024;

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_common_headers(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy", content_security_policy());
  res.set_header("Referrer-Policy", "no-referrer");
}

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content(json_string("forbidden"), "application/json; charset=utf-8");
}

bool accepts_brotli(const httplib::Request& req) {
  const std::string header = req.get_header_value("Accept-Encoding");
  std::string_view rest = header;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (coding != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    auto q = params.find("q=");
    if (q == std::string_view::npos) return true;
    return std::strtod(std::string(params.substr(q + 2)).c_str(), nullptr) > 0.0;
  }
  return false;
}

bool is_navigation_path(std::string_view path) {
  auto slash = path.rfind('/');
  return path.find('.', slash == std::string_view::npos ? 0 : slash) == std::string_view::npos;
}

// The library listens with a backlog of 5, which drops connections when many calls start at once;
// Linux lets a second listen() on the bound socket raise it.
class HttpServer : public httplib::Server {
 public:
  void raise_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

std::string new_bridge_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no cryptographic random source");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

bool token_matches(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

struct BridgeServer::Impl {
  BridgeOptions options;
  HttpServer server;
  std::thread thread;
  int port = 0;
  bool started = false;
  std::atomic<bool> stopping{false};

  std::mutex streams_mutex;
  std::vector<std::weak_ptr<EventSubscription>> streams;

  EventHub& hub() { return options.events ? *options.events : event_hub(); }

  bool host_allowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }

  // Requests that carry an Origin must come from a page of this server.
  bool origin_allowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }

  void install_routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      set_common_headers(res);
      if (!host_allowed(req) || !origin_allowed(req)) {
        forbid(res);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post(R"(/ipc/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handle_ipc(req, res); });
    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { handle_events(req, res); });
    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) { handle_asset(req, res); });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "unknown error";
      try {
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      VLOG_ERROR(kTarget, "[App] 本地服务处理请求出错: {}", what);
      res.status = 500;
      res.set_content(json_string("内部错误"), "application/json; charset=utf-8");
    });
  }

  void handle_ipc(const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Veltora-Token"), options.token)) {
      forbid(res);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    CommandCall call;
    call.name = req.matches[1];
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      call.payload = bytes_payload(req.body);
    } else if (req.body.empty()) {
      call.payload = json_payload(nlohmann::json::object());
    } else {
      auto parsed = nlohmann::json::parse(req.body, nullptr, false);
      if (parsed.is_discarded()) {
        res.status = 400;
        res.set_content(json_string("invalid JSON payload for command " + call.name), "application/json; charset=utf-8");
        return;
      }
      call.payload = json_payload(std::move(parsed));
    }
    // Only the main window's page holds the token, so every call that passed the check comes from it.
    call.window_label = std::string(kMainWindowLabel);

    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    call.responder = Responder([promise](CommandAnswer a) { promise->set_value(std::move(a)); });

    if (call.name.starts_with(kPluginPrefix)) {
      route_plugin_call(call, /*own_page=*/true);
    } else {
      bool handled = options.route ? options.route(call) : route_command(call);
      if (!handled) {
        std::string text = command_not_found_text(call.name);
        call.responder.answer({AnswerKind::Error, json_string(text)});
        res.status = 404;
        res.set_content(json_string(text), "application/json; charset=utf-8");
        return;
      }
    }
    CommandAnswer result = answer.get();
    res.status = result.kind == AnswerKind::Ok ? 200 : result.kind == AnswerKind::Error ? 400 : 500;
    res.set_content(std::move(result.body), "application/json; charset=utf-8");
  }

  void handle_events(const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_param_value("token"), options.token)) {
      forbid(res);
      return;
    }
    auto sub = hub().subscribe();
    {
      std::lock_guard lock(streams_mutex);
      streams.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          if (stopping.load() || sub->closed()) {
            sink.done();
            return true;
          }
          auto frame = sub->next(kKeepAliveComment);
          if (!frame) {
            if (stopping.load() || sub->closed()) {
              sink.done();
              return true;
            }
            static const std::string kPing = ": keep-alive\n\n";
            return sink.write(kPing.data(), kPing.size());
          }
          return sink.write(frame->data(), frame->size());
        },
        [sub](bool) {});
  }

  static void handle_asset(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    const EmbeddedAsset* asset = find_asset(path);
    if (asset == nullptr && is_navigation_path(path)) asset = find_asset(path = "/index.html");
    if (asset == nullptr) {
      res.status = 404;
      res.set_content("Not Found", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
    res.set_header("Vary", "Accept-Encoding");
    const std::string type(content_type_for(path));
    if (accepts_brotli(req)) {
      // A sized provider keeps the server from compressing the already compressed bytes a second time.
      res.set_header("Content-Encoding", "br");
      res.set_content_provider(asset->size, type, [asset](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(reinterpret_cast<const char*>(asset->data) + offset, length);
      });
    } else {
      res.set_content(decompress_asset(*asset), type);
    }
  }
};

BridgeServer::BridgeServer(BridgeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.token.empty()) impl_->options.token = new_bridge_token();
}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::start() {
  Impl& d = *impl_;
  if (d.started) return;
  d.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  d.server.set_payload_max_length(kMaxBody);
  // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
  d.server.set_tcp_nodelay(true);
  // Each open connection holds a server thread, so idle ones are let go soon.
  d.server.set_keep_alive_max_count(100);
  d.server.set_keep_alive_timeout(5);
  d.server.set_read_timeout(30);
  d.server.set_write_timeout(30);
  d.install_routes();
  if (d.options.port == 0) {
    d.port = d.server.bind_to_any_port("127.0.0.1");
    if (d.port <= 0) throw std::runtime_error("无法在 127.0.0.1 上打开本地服务端口");
  } else {
    if (!d.server.bind_to_port("127.0.0.1", d.options.port)) {
      throw std::runtime_error(fmt::format("端口 {} 已被占用或不可用", d.options.port));
    }
    d.port = d.options.port;
  }
  d.server.raise_backlog();
  d.started = true;
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  // A stop() that lands before the accept loop runs would be missed; wait until it is up.
  while (!d.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BridgeServer::stop() {
  Impl& d = *impl_;
  if (!d.started) return;
  d.stopping.store(true);
  {
    std::lock_guard lock(d.streams_mutex);
    for (auto& weak : d.streams) {
      if (auto sub = weak.lock()) sub->close();
    }
    d.streams.clear();
  }
  d.server.stop();
  if (d.thread.joinable()) d.thread.join();
  d.started = false;
}

int BridgeServer::port() const { return impl_->port; }
const std::string& BridgeServer::token() const { return impl_->options.token; }
std::string BridgeServer::ui_url() const {
  return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, impl_->options.token);
}

}  // namespace veltora
