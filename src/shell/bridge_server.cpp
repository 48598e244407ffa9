#include "shell/bridge_server.h"

// Event-driven on purpose: an idle or slow connection, or an open event stream, costs a few buffers
// and never a thread, so nothing a local process does with sockets can hold the commands up.
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "commands/report_preview.h"
#include "core/json_depth.h"
#include "core/log.h"
#include "core/memory_return.h"
#include "core/process_singleton.h"
#include "core/thread_name.h"
#include "core/uuid.h"
#include "process/assets.h"
#include "process/events.h"
#include "process/panic_log.h"
#include "process/runtime.h"
#include "router/command_limits.h"
#include "router/plugins.h"
#include "shell/bridge_files.h"
#include "shell/command_table.h"

namespace veltora {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A request's body: kept whole, or, for an upload, taken piece by piece as it arrives (`streamed`:
// nothing is reserved for it, and each read leaves only its own bytes for the taker).
struct BodyText : std::string {
  bool streamed = false;
};

struct RequestBody {
  using value_type = BodyText;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (length && !body_.streamed) body_.reserve(static_cast<std::size_t>(*length));  // capped before
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t extra = net::buffer_size(buffers);
      const std::size_t size = body_.size();
      body_.resize(size + extra);
      net::buffer_copy(net::buffer(body_.data() + size, extra), buffers);
      return extra;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Request = http::request<RequestBody>;
using Response = http::response<http::string_body>;

constexpr const char* kTarget = "veltora_lib::shell::bridge";
constexpr unsigned kIoThreads = 2;
// A request's body must keep coming (no pause over the request time-out, BridgeOptions) and be whole
// within kBodyTimeout. A request that is too slow is answered 408, never just cut.
constexpr auto kBodyTimeout = std::chrono::seconds(120);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kKeepAliveComment = std::chrono::seconds(15);
// After a refusal the rest of the request is read and dropped for a while, so the peer reads the
// answer instead of a reset.
constexpr auto kLingerTimeout = std::chrono::seconds(5);
constexpr std::size_t kMaxLingerBytes = 64u * 1024 * 1024;
// Each route's body cap is set once the headers are in; this one only bounds what arrives with them.
constexpr std::size_t kMaxBody = std::max(kLargeCommandBody, kMaxUploadBytes);
constexpr std::uint32_t kMaxHeader = 16 * 1024;
constexpr std::size_t kLargeAllocation = 1024 * 1024;
// A download goes out in chunks of this size, the next read only once the last chunk is written.
constexpr std::size_t kDownloadChunk = 256 * 1024;
// Frames sent in one write of an event stream.
constexpr std::size_t kStreamBatch = 256 * 1024;

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_common_headers(http::fields& fields) {
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("Content-Security-Policy", content_security_policy());
  fields.set("Referrer-Policy", "no-referrer");
}

void set_json(Response& res, http::status status, std::string body) {
  res.result(status);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = std::move(body);
}

bool accepts_brotli(std::string_view header) {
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" sequences decoded (a malformed one stays as written); in a query "+" is a space.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
  }
  return out;
}

// The decoded value of one query parameter, empty when absent.
std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
  }
  return {};
}

// Downloads read and uploads write their files here, so a slow disk never holds an I/O thread; never
// destroyed, since a read may still be under way while the process ends.
struct FileWorkers {
  net::thread_pool pool{2};
};

net::thread_pool& file_workers() { return process_singleton<FileWorkers>().pool; }

// An open file being sent, closed with its last owner.
struct Download {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  std::vector<char> chunk;
  std::filesystem::path path;
  ~Download() {
    if (fd >= 0) ::close(fd);
  }
};

// The decoded path of a request's target, without its query.
std::string request_path(const Request& req) {
  std::string_view target = req.target();
  return percent_decode(target.substr(0, target.find('?')), false);
}

bool is_upload(const Request& req) { return req.method() == http::verb::post && request_path(req) == "/files"; }

// The body cap of a request, known from its method and target once the headers are in.
std::size_t body_limit_for(const Request& req) {
  const std::string path = request_path(req);
  if (req.method() == http::verb::post && path.starts_with("/ipc/")) return command_body_limit(path.substr(5));
  if (is_upload(req)) return kMaxUploadBytes;
  return kSmallCommandBody;
}

// Descriptors kept back from connections for the rest of the program (database, log, downloads and
// uploads, outside requests): a quarter of the limit, between 32 and 256.
std::size_t connection_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto total = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = std::clamp<std::size_t>(total / 4, 32, 256);
  return total > reserve ? total - reserve : 1;
}

class Session;

// What the connections share with the server; outlives the server while answers are still under way.
struct Core {
  BridgeOptions options;
  int port = 0;
  net::io_context ioc{static_cast<int>(kIoThreads)};
  std::atomic<bool> stopping{false};

  std::mutex sessions_mutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;

  // Open connections and how many may be open before the oldest one without a whole request is
  // closed to make room (connection_budget); sessions are numbered in the order they came.
  std::atomic<std::size_t> connections{0};
  std::size_t budget = SIZE_MAX;
  std::atomic<std::uint64_t> next_serial{0};
  // Failed accepts of the present streak (touched by the accepting handler only): the first is logged,
  // and the end of the streak: the first accept that needed no connection closed for room.
  std::uint64_t accept_failures = 0;
  bool made_room_after_failure = false;

  // Set by stop() before it runs the last handlers; answers from other threads are queued only before.
  std::mutex answers_mutex;
  bool answers_closed = false;

  EventHub& hub() { return options.events ? *options.events : event_hub(); }

  bool host_allowed(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  // Requests that carry an Origin must come from a page of this server.
  bool origin_allowed(const Request& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end()) return true;
    std::string_view origin = it->value();
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Core> core)
      : core_(std::move(core)), stream_(std::move(socket)), timer_(stream_.get_executor()) {
    core_->connections.fetch_add(1);
  }

  ~Session() {
    if (sub_) sub_->close();
    if (!closed_) core_->connections.fetch_sub(1);
    std::lock_guard lock(core_->sessions_mutex);
    core_->sessions.erase(this);
  }

  std::uint64_t serial() const { return serial_; }
  // Whether it may be closed to make room: it has not sent a whole request, and is not being closed
  // for room already.
  bool may_give_way() const { return awaiting_request_.load() && !giving_way_.load(); }

  // Closes the connection to make room for others, unless it has sent a whole request meanwhile.
  void give_way() {
    giving_way_.store(true);
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->awaiting_request_.load()) {
        self->close();
      } else {
        self->giving_way_.store(false);
      }
    });
  }

  void start() {
    {
      std::lock_guard lock(core_->sessions_mutex);
      core_->sessions.emplace(this, weak_from_this());
    }
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_request(); });
  }

  // Ends the connection from any thread (server stop); `done` runs once it is closed.
  void shut(std::function<void()> done) {
    net::post(stream_.get_executor(), [self = shared_from_this(), done = std::move(done)] {
      self->close();
      done();
    });
  }

 private:
  // Declared first so it goes last: the socket and its strand must close before the I/O context they
  // belong to, which this may be the last owner of (an answer that arrives after a stop).
  std::shared_ptr<Core> core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<RequestBody>> parser_;
  std::shared_ptr<Response> response_;
  const std::uint64_t serial_ = core_->next_serial.fetch_add(1);
  // From the accept, and again between requests, until a whole request is in.
  std::atomic<bool> awaiting_request_{true};
  std::atomic<bool> giving_way_{false};
  // An upload whose body is being streamed to its file.
  std::shared_ptr<IncomingUpload> upload_;
  // The request being answered is a HEAD: its answer goes out without a body.
  bool head_only_ = false;

  // Event stream state: once the headers are out the socket is written directly.
  std::shared_ptr<EventSubscription> sub_;
  net::steady_timer timer_;
  std::string out_;
  bool writing_ = false;
  bool keep_alive_due_ = false;
  bool closed_ = false;
  char probe_byte_ = 0;

  // Reading a request: its own deadline (see arm_read_deadline) and the end of its body's time.
  net::steady_timer read_deadline_{stream_.get_executor()};
  std::uint64_t read_generation_ = 0;
  bool read_timed_out_ = false;
  std::chrono::steady_clock::time_point body_deadline_;
  // After a refusal: the bytes still coming are dropped here.
  bool linger_ = false;
  std::unique_ptr<std::array<char, 16 * 1024>> drain_;
  std::size_t drained_ = 0;
  // A download in progress.
  std::shared_ptr<Download> download_;
  bool download_keep_alive_ = false;

  void close() {
    if (closed_) return;
    closed_ = true;
    core_->connections.fetch_sub(1);
    upload_.reset();
    if (sub_) sub_->close();
    timer_.cancel();
    read_deadline_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  void read_request() {
    if (closed_) return;
    stream_.expires_never();  // reads keep their own deadline; a write's must not cut them
    awaiting_request_.store(true);
    head_only_ = false;
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(kMaxHeader);
    arm_read_deadline(core_->options.request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  // Reads have a deadline of their own: when it passes, the pending read is cancelled and the request
  // answered 408 (the stream's own expiry would close the socket with no answer).
  void arm_read_deadline(std::chrono::steady_clock::duration after) {
    const std::uint64_t generation = ++read_generation_;
    read_timed_out_ = false;  // a deadline that fired just as the last read completed counts for nothing
    read_deadline_.expires_after(after);
    read_deadline_.async_wait([weak = weak_from_this(), generation](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->read_generation_ != generation) return;
      self->read_timed_out_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
  }

  void disarm_read_deadline() {
    ++read_generation_;
    read_deadline_.cancel();
  }

  void on_header(beast::error_code ec) {
    disarm_read_deadline();
    if (ec) {
      on_read_error(ec);
      return;
    }
    const std::size_t limit = body_limit_for(parser_->get());
    if (const auto length = parser_->content_length(); length && *length > limit) {
      refuse_too_large(limit);
      return;
    }
    parser_->body_limit(limit);
    body_deadline_ = std::chrono::steady_clock::now() + kBodyTimeout;
    if (is_upload(parser_->get())) {
      begin_upload();
      return;
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) {
      awaiting_request_.store(false);
      if (upload_) {
        finish_upload();
      } else {
        on_request();
      }
      return;
    }
    const auto left = body_deadline_ - std::chrono::steady_clock::now();
    arm_read_deadline(std::clamp<std::chrono::steady_clock::duration>(left, {}, core_->options.request_timeout));
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->disarm_read_deadline();
      if (ec) {
        self->on_read_error(ec);
        return;
      }
      if (self->upload_) {
        self->store_piece();
      } else {
        self->read_body();
      }
    });
  }

  // Work handed back from other threads runs on this connection's strand; once the server has stopped
  // it is dropped, as answers are (send_from_anywhere).
  template <class Work>
  void back_on_strand(Work work) {
    std::lock_guard lock(core_->answers_mutex);
    if (core_->answers_closed) return;
    net::post(stream_.get_executor(), std::move(work));
  }

  // An upload is judged from its headers: where it may come from, the token, and whether imports/ has
  // room for its declared length. Only then is its body read, straight into its file.
  void begin_upload() {
    const Request& head = parser_->get();
    auto host = head.find(http::field::host);
    if (host == head.end() || !core_->host_allowed(host->value()) || !core_->origin_allowed(head) ||
        !token_matches(head["X-Veltora-Token"], core_->options.token)) {
      refuse(http::status::forbidden, "forbidden");
      return;
    }
    if (!core_->options.data_dir) {
      refuse(http::status::not_found, "数据目录不可用");
      return;
    }
    parser_->get().body().streamed = true;
    std::optional<std::uint64_t> declared;
    if (const auto length = parser_->content_length()) declared = *length;
    // Pruning, counting imports/ and opening the file are file work: off the I/O threads.
    net::post(file_workers(), [self = shared_from_this(), data_dir = *core_->options.data_dir,
                               name = percent_decode(head["X-Veltora-File-Name"], false), declared] {
      using Begun = decltype(IncomingUpload::begin(data_dir, name, declared));
      auto begun = std::make_shared<std::optional<Begun>>();
      run_guarded("upload", [&] { begun->emplace(IncomingUpload::begin(data_dir, name, declared)); });
      self->back_on_strand([self, begun] {
        if (self->closed_) return;
        if (!*begun) {
          self->refuse(http::status::internal_server_error, "内部错误");
          return;
        }
        if (!**begun) {
          VLOG_WARN(kTarget, "[App] 保存上传文件失败: {}", (*begun)->error().text);
          self->refuse(static_cast<http::status>((*begun)->error().status), (*begun)->error().text);
          return;
        }
        self->upload_ = std::move(***begun);
        self->read_body();
      });
    });
  }

  // The bytes of the last read go to the file; the next read waits until they are written, so an
  // upload holds one read's bytes here and the staged file's buffer (1 MiB) in memory.
  void store_piece() {
    auto piece = std::make_shared<std::string>(std::move(static_cast<std::string&>(parser_->get().body())));
    parser_->get().body().clear();
    if (piece->empty()) {
      read_body();
      return;
    }
    net::post(file_workers(), [self = shared_from_this(), upload = upload_, piece] {
      auto failed = upload->write(*piece);
      self->back_on_strand([self, failed = std::move(failed)] {
        if (self->closed_) return;
        if (failed) {
          VLOG_WARN(kTarget, "[App] 保存上传文件失败: {}", *failed);
          self->refuse(http::status::bad_request, *failed);
          return;
        }
        self->read_body();
      });
    });
  }

  void finish_upload() {
    auto res = make_response(parser_->get());
    res->set(http::field::cache_control, "no-store");
    auto piece = std::make_shared<std::string>(std::move(static_cast<std::string&>(parser_->get().body())));
    parser_->get().body().clear();
    net::post(file_workers(), [self = shared_from_this(), upload = std::move(upload_), piece, res] {
      std::optional<std::string> failed = piece->empty() ? std::nullopt : upload->write(*piece);
      Expected<std::filesystem::path, std::string> stored =
          failed ? Expected<std::filesystem::path, std::string>(unexpected(*failed)) : upload->commit();
      if (!stored) {
        VLOG_WARN(kTarget, "[App] 保存上传文件失败: {}", stored.error());
        set_json(*res, http::status::bad_request, json_string(stored.error()));
      } else {
        set_json(*res, http::status::ok, json_string(stored->string()));
      }
      self->send_from_anywhere(res);
    });
  }

  void on_read_error(beast::error_code ec) {
    if (closed_) return;
    if (read_timed_out_) {
      read_timed_out_ = false;
      // Nothing of a request yet: an idle connection, let go quietly.
      if (!parser_->got_some() && buffer_.size() == 0) {
        close();
        return;
      }
      refuse(http::status::request_timeout, "请求超时：请求未能及时完整送达，请重试");
      return;
    }
    if (ec == http::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      close();
      return;
    }
    // Malformed, oversized or lying requests are answered once and the connection is closed.
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      refuse_too_large(ec == http::error::body_limit && parser_->is_header_done() ? body_limit_for(parser_->get())
                                                                                   : 0);
      return;
    }
    refuse(http::status::bad_request, "请求格式无效");
  }

  void refuse_too_large(std::size_t limit) {
    if (parser_->is_header_done() && is_upload(parser_->get())) {
      refuse(http::status::payload_too_large, fmt::format("文件过大（上限 {} MB）", kMaxUploadBytes / (1024 * 1024)));
    } else if (limit > 0) {
      refuse(http::status::payload_too_large, fmt::format("请求过大（上限 {} MB）", limit / (1024 * 1024)));
    } else {
      refuse(http::status::payload_too_large, "请求过大");
    }
  }

  // Answers a request that was not (wholly) read, then closes the connection once the peer has had
  // the chance to read the answer.
  void refuse(http::status status, std::string_view text) {
    upload_.reset();
    auto res = std::make_shared<Response>();
    res->version(11);
    set_common_headers(*res);
    set_json(*res, status, json_string(text));
    res->keep_alive(false);
    linger_ = true;
    send(std::move(res));
  }

  // Our side is done: the peer gets our FIN after the answer, and what it still sends is read and
  // dropped for a while instead of being met with a reset.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTimeout);
    drain_ = std::make_unique<std::array<char, 16 * 1024>>();
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kMaxLingerBytes) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  void on_request() {
    if (closed_) return;
    awaiting_request_.store(false);
    Request req = parser_->release();
    head_only_ = req.method() == http::verb::head;
    try {
      handle(req);
    } catch (const std::exception& e) {
      VLOG_ERROR(kTarget, "[App] 本地服务处理请求出错: {}", e.what());
      auto res = make_response(req);
      set_json(*res, http::status::internal_server_error, json_string("内部错误"));
      send(std::move(res));
    }
  }

  std::shared_ptr<Response> make_response(const Request& req) const {
    auto res = std::make_shared<Response>();
    res->version(req.version());
    res->keep_alive(req.keep_alive());
    set_common_headers(*res);
    return res;
  }

  void send(std::shared_ptr<Response> res) {
    if (closed_) return;
    if (!res->has_content_length()) res->prepare_payload();
    if (head_only_) res->body().clear();  // the length stays that of the answer GET would get
    response_ = std::move(res);
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      const bool keep = self->response_ && self->response_->keep_alive();
      const bool large = self->response_ && self->response_->body().size() >= kLargeAnswerBytes;
      self->response_.reset();
      // What built the answer is freed by now; its pages go back to the system, off this thread.
      if (large) spawn_detached(return_free_memory);
      if (!ec && self->linger_) {
        self->linger();
        return;
      }
      if (ec || !keep) {
        self->close();
        return;
      }
      self->read_request();
    });
  }

  // Answers handed over from other threads come back to this connection's strand. Once the server
  // has stopped nothing runs that strand again, and a queued answer would keep this connection and
  // the context alive for ever: it is dropped instead.
  void send_from_anywhere(std::shared_ptr<Response> res) {
    std::lock_guard lock(core_->answers_mutex);
    if (core_->answers_closed) return;
    net::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
      self->send(std::move(res));
    });
  }

  void handle(Request& req) {
    auto res = make_response(req);
    auto host = req.find(http::field::host);
    if (host == req.end() || !core_->host_allowed(host->value()) || !core_->origin_allowed(req)) {
      set_json(*res, http::status::forbidden, json_string("forbidden"));
      send(std::move(res));
      return;
    }
    std::string_view target = req.target();
    auto question = target.find('?');
    const std::string path = percent_decode(target.substr(0, question), false);
    const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

    // Report previews are reached by their capability (in the raw path), never by the token.
    const std::string_view raw_path = target.substr(0, question);
    if (raw_path.starts_with(std::string(kBrowserPreviewPrefix) + "/")) {
      handle_report(req, raw_path.substr(kBrowserPreviewPrefix.size()), std::move(res));
    } else if (req.method() == http::verb::post && path.starts_with("/ipc/")) {
      handle_ipc(req, path.substr(5), std::move(res));
    } else if (req.method() == http::verb::get && path == "/events") {
      handle_events(query, std::move(res));
    } else if (path == "/files" && (req.method() == http::verb::get || req.method() == http::verb::head)) {
      handle_files(req, query, std::move(res));
    } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
      handle_asset(req, path, *res);
      send(std::move(res));
    } else {
      res->result(http::status::not_found);
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->body() = "Not Found";
      send(std::move(res));
    }
  }

  void handle_ipc(Request& req, std::string name, std::shared_ptr<Response> res) {
    if (!token_matches(req["X-Veltora-Token"], core_->options.token)) {
      set_json(*res, http::status::forbidden, json_string("forbidden"));
      send(std::move(res));
      return;
    }
    res->set(http::field::cache_control, "no-store");
    CommandCall call;
    call.name = std::move(name);
    if (req[http::field::content_type].starts_with("application/octet-stream")) {
      call.payload = bytes_payload(std::move(req.body()));
    } else if (req.body().empty()) {
      call.payload = json_payload(nlohmann::json::object());
    } else if (auto deep = member_nested_too_deep(req.body(), kMaxArgDepth)) {
      // Counted before anything is built: a body of brackets is refused without parsing it.
      set_json(*res, http::status::bad_request, json_string(args_too_deep_text(call.name, *deep)));
      send(std::move(res));
      return;
    } else {
      auto parsed = nlohmann::json::parse(req.body(), nullptr, false);
      if (parsed.is_discarded()) {
        set_json(*res, http::status::bad_request, json_string("invalid JSON payload for command " + call.name));
        send(std::move(res));
        return;
      }
      call.payload = json_payload(std::move(parsed));
    }
    // Only the main window's page holds the token, so every call that passed the check comes from it.
    call.window_label = std::string(kMainWindowLabel);

    // The answer may come from any thread, now or much later; a call the router gives back is answered
    // here instead, so the responder must not answer it a second time.
    auto taken = std::make_shared<std::atomic<bool>>(false);
    call.responder = Responder([self = shared_from_this(), res, taken](CommandAnswer a) {
      if (taken->exchange(true)) return;
      res->result(a.kind == AnswerKind::Ok ? http::status::ok
                  : a.kind == AnswerKind::Error ? http::status::bad_request
                                                : http::status::internal_server_error);
      res->set(http::field::content_type, "application/json; charset=utf-8");
      res->body() = std::move(a.body);
      self->send_from_anywhere(res);
    });

    if (call.name.starts_with(kPluginPrefix)) {
      route_plugin_call(call, /*own_page=*/true);
      return;
    }
    bool handled = core_->options.route ? core_->options.route(call) : route_command(call);
    if (!handled) {
      taken->store(true);
      call.responder.error("");  // discharged; the answer goes out below
      set_json(*res, http::status::not_found, json_string(command_not_found_text(call.name)));
      send(std::move(res));
    }
  }

  void handle_report(const Request& req, std::string_view path, std::shared_ptr<Response> res) {
    PreviewRequest preview;
    preview.path = std::string(path);
    preview.is_get = req.method() == http::verb::get;
    preview.is_head = req.method() == http::verb::head;
    handle_report_request(preview, [self = shared_from_this(), res, head = preview.is_head](reports::PreviewResponse a) {
      res->result(static_cast<http::status>(a.status));
      res->set(http::field::content_type, a.content_type);
      for (const auto& [name, value] : a.headers) res->set(name, value);  // a page's policy replaces the app's
      res->body() = std::move(a.body);
      res->prepare_payload();
      if (head) res->body().clear();
      self->send_from_anywhere(res);
    });
  }

  // Downloads of a browser tab (uploads start in begin_upload); they need the token in the header, like
  // commands. HEAD is answered as GET is, without the body.
  void handle_files(const Request& req, std::string_view query, std::shared_ptr<Response> res) {
    res->set(http::field::cache_control, "no-store");
    if (!token_matches(req["X-Veltora-Token"], core_->options.token)) {
      set_json(*res, http::status::forbidden, json_string("forbidden"));
      send(std::move(res));
      return;
    }
    const auto& data_dir = core_->options.data_dir;
    if (!data_dir) {
      set_json(*res, http::status::not_found, json_string("数据目录不可用"));
      send(std::move(res));
      return;
    }
    auto file = downloadable_file(*data_dir, query_value(query, "path"));
    if (!file) {
      set_json(*res, http::status::not_found, json_string(file.error()));
      send(std::move(res));
      return;
    }
    start_download(req, *file, std::move(res));
  }

  // A download streams its file: the headers with its length, then chunks read off the I/O threads,
  // each read only once the previous chunk is written, so a reader that stops holds one chunk.
  void start_download(const Request& req, const std::filesystem::path& file, std::shared_ptr<Response> res) {
    auto download = std::make_shared<Download>();
    download->path = file;
    download->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    struct stat st {};
    if (download->fd < 0 || ::fstat(download->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      set_json(*res, http::status::not_found, json_string("文件不存在或不在可下载的目录中"));
      send(std::move(res));
      return;
    }
    download->size = static_cast<std::uint64_t>(st.st_size);
    if (req.method() == http::verb::head) download->sent = download->size;  // the head only
    auto head = head_of(*res, req.version());
    head->set(http::field::content_type, download_content_type(file));
    head->set(http::field::content_disposition, attachment_disposition(file.filename().string()));
    head->content_length(download->size);
    head->keep_alive(req.keep_alive());
    download_ = download;
    download_keep_alive_ = req.keep_alive();
    write_head_then(std::move(head), [](Session& self) { self.read_chunk(); });
  }

  // The status line and fields of `res` (its security headers among them) with no body yet.
  static std::shared_ptr<http::response<http::empty_body>> head_of(const Response& res, unsigned version) {
    auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
    for (const auto& field : res) head->set(field.name_string(), field.value());
    return head;
  }

  // Writes a head whose body follows in chunks, then runs `next`; a failed write closes the connection.
  void write_head_then(std::shared_ptr<http::response<http::empty_body>> head, void (*next)(Session&)) {
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    stream_.expires_after(kWriteTimeout);
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), head, serializer, next](beast::error_code ec, std::size_t) {
                               if (ec) {
                                 self->close();
                                 return;
                               }
                               next(*self);
                             });
  }

  void read_chunk() {
    auto download = download_;
    if (closed_ || !download) return;
    if (download->sent == download->size) {
      download_.reset();
      if (!download_keep_alive_) {
        close();
        return;
      }
      read_request();
      return;
    }
    net::post(file_workers(), [self = shared_from_this(), download] {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kDownloadChunk, download->size - download->sent));
      download->chunk.resize(want);
      ssize_t got = 0;
      do {
        got = ::pread(download->fd, download->chunk.data(), want, static_cast<off_t>(download->sent));
      } while (got < 0 && errno == EINTR);
      const int error = got < 0 ? errno : 0;
      net::post(self->stream_.get_executor(), [self, download, got, error] { self->write_chunk(got, error); });
    });
  }

  void write_chunk(ssize_t got, int error) {
    auto download = download_;
    if (closed_ || !download) return;
    if (got <= 0) {
      // The length is already promised: a file that shrank or fails to read ends the connection.
      VLOG_WARN(kTarget, "[App] 下载文件读取中断: {}: {}", download->path.string(),
                got < 0 ? std::system_category().message(error) : std::string("文件变短"));
      close();
      return;
    }
    stream_.expires_after(kWriteTimeout);
    net::async_write(stream_, net::buffer(download->chunk.data(), static_cast<std::size_t>(got)),
                     [self = shared_from_this(), download](beast::error_code ec, std::size_t n) {
                       if (ec) {
                         self->close();
                         return;
                       }
                       download->sent += n;
                       self->read_chunk();
                     });
  }

  void handle_events(std::string_view query, std::shared_ptr<Response> res) {
    if (!token_matches(query_value(query, "token"), core_->options.token)) {
      set_json(*res, http::status::forbidden, json_string("forbidden"));
      send(std::move(res));
      return;
    }
    auto head = head_of(*res, res->version());
    head->set(http::field::content_type, "text/event-stream");
    head->set(http::field::cache_control, "no-store");
    head->chunked(true);
    head->keep_alive(false);
    write_head_then(std::move(head), [](Session& self) { self.begin_stream(); });
  }

  // From here on the connection only carries chunks of frames; writes have a deadline of their own,
  // and a read that waits for the page to go away ends the stream as soon as it does.
  void begin_stream() {
    stream_.expires_never();
    if (closed_ || core_->stopping.load()) {
      close();
      return;
    }
    sub_ = core_->hub().subscribe();
    out_ = ": connected\n\n";
    write_chunk();
    watch_peer();
    arm_keep_alive();
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Core> core = core_;
    auto executor = stream_.get_executor();
    // Emitters call this from their own threads, possibly while the server goes away: the context
    // is held for the post.
    sub_->set_waker([weak, core, executor] {
      auto alive = core.lock();
      if (!alive) return;
      net::post(executor, [weak] {
        if (auto self = weak.lock()) self->pump();
      });
    });
  }

  void watch_peer() {
    stream_.socket().async_read_some(net::buffer(&probe_byte_, 1),
                                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                       if (ec) {
                                         self->close();
                                         return;
                                       }
                                       self->watch_peer();  // stray bytes of a finished request are ignored
                                     });
  }

  void arm_keep_alive() {
    timer_.expires_after(kKeepAliveComment);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed_) return;
      self->keep_alive_due_ = true;
      self->pump();
      self->arm_keep_alive();
    });
  }

  void pump() {
    if (closed_ || writing_ || !sub_) return;
    while (out_.size() < kStreamBatch) {
      auto frame = sub_->next(std::chrono::milliseconds(0));
      if (!frame) break;
      out_ += *frame;
    }
    if (out_.empty()) {
      if (sub_->closed() || core_->stopping.load()) {
        finish_stream();
        return;
      }
      if (!keep_alive_due_) return;
      out_ = ": keep-alive\n\n";
    }
    keep_alive_due_ = false;
    write_chunk();
  }

  void write_chunk() {
    writing_ = true;
    auto payload = std::make_shared<std::string>(std::move(out_));
    out_.clear();
    auto chunk = std::make_shared<std::string>(fmt::format("{:x}\r\n", payload->size()));
    chunk->append(*payload).append("\r\n");
    write_raw(chunk, [](Session& self) {
      self.writing_ = false;
      self.pump();
    });
  }

  void finish_stream() {
    writing_ = true;
    write_raw(std::make_shared<std::string>("0\r\n\r\n"), [](Session& self) { self.close(); });
  }

  template <typename Then>
  void write_raw(std::shared_ptr<std::string> bytes, Then then) {
    // A page that stops reading is dropped after the write deadline instead of piling up frames.
    auto deadline = std::make_shared<net::steady_timer>(stream_.get_executor());
    deadline->expires_after(kWriteTimeout);
    deadline->async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->close();
    });
    net::async_write(stream_.socket(), net::buffer(*bytes),
                     [self = shared_from_this(), bytes, deadline, then](beast::error_code ec, std::size_t) {
                       deadline->cancel();
                       if (ec) {
                         self->close();
                         return;
                       }
                       then(*self);
                     });
  }

  static void handle_asset(const Request& req, std::string path, Response& res) {
    if (path == "/") path = "/index.html";
    const EmbeddedAsset* asset = find_asset(path);
    if (asset == nullptr && is_navigation_path(path)) asset = find_asset(path = "/index.html");
    if (asset == nullptr) {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "Not Found";
      return;
    }
    res.result(http::status::ok);
    res.set(http::field::cache_control,
            path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
    res.set(http::field::vary, "Accept-Encoding");
    res.set(http::field::content_type, content_type_for(path));
    if (accepts_brotli(req[http::field::accept_encoding])) {
      res.set(http::field::content_encoding, "br");
      res.body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
    } else {
      res.body() = decompress_asset(*asset);
    }
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();  // the length stays that of the page
  }
};

// Near the descriptor limit the connection that has waited longest without sending a whole request
// (an idle one, or one that trickles) is closed, so a caller with a real request gets in at once.
// Event streams, downloads and requests being answered are never chosen. Returns whether one was.
bool make_room(Core& core, const Session* newcomer) {
  std::shared_ptr<Session> oldest;
  {
    std::lock_guard lock(core.sessions_mutex);
    for (const auto& [raw, weak] : core.sessions) {
      if (raw == newcomer) continue;
      auto session = weak.lock();
      if (!session || !session->may_give_way() || (oldest && oldest->serial() < session->serial())) continue;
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
