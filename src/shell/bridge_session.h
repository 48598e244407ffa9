#pragma once
// One connection of the bridge server (bridge_server.h) and what the connections share. The session
// reads requests, keeps their deadlines and caps, refuses and answers; each route is served by the
// members defined in a file of its own: bridge_ipc.cpp (commands), bridge_events.cpp (the event
// stream), bridge_uploads.cpp and bridge_downloads.cpp (a tab's files), bridge_previews.cpp (report
// pages) and bridge_assets.cpp (the front end). Only these files and bridge_server.cpp include it.
//
// Event-driven on purpose: an idle or slow connection, or an open event stream, costs a few buffers
// and never a thread, so nothing a local process does with sockets can hold the commands up.

#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "process/events.h"
#include "shell/bridge_files.h"
#include "shell/bridge_server.h"
#include "router/command_limits.h"

namespace veltora {
class HeldShare;
class WaitPlace;
}

namespace veltora::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A request's body: kept whole, or, for an upload, taken chunk by chunk as it arrives (`streamed`:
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

inline constexpr const char* kTarget = "veltora_lib::shell::bridge";
inline constexpr unsigned kIoThreads = 2;
// A request's body must keep coming (no pause over the request time-out, BridgeOptions) and be whole
// within kBodyTimeout. A request that is too slow is answered 408, never just cut.
inline constexpr auto kBodyTimeout = std::chrono::seconds(120);
inline constexpr auto kWriteTimeout = std::chrono::seconds(30);
inline constexpr auto kKeepAliveComment = std::chrono::seconds(15);
// After a refusal the rest of the request is read and dropped for a while, so the peer reads the
// answer instead of a reset.
inline constexpr auto kLingerTimeout = std::chrono::seconds(5);
inline constexpr std::size_t kMaxLingerBytes = 64u * 1024 * 1024;
// Each route's body cap is set once the headers are in; this one only bounds what arrives with them.
inline constexpr std::size_t kMaxBody = std::max(kLargeCommandBody, kMaxUploadBytes);
inline constexpr std::uint32_t kMaxHeader = 16 * 1024;
inline constexpr std::size_t kLargeAllocation = 1024 * 1024;
// Command bodies over kLargeBody bytes are read only while the bodies of the calls being read or run
// fit in kLargeBodiesAtOnce bytes (the largest body may be read alone); the others wait, unread, in the
// order they came. Lints are left to their own line (process/wait_line.h).
inline constexpr std::size_t kLargeBody = std::size_t{1} << 20;
inline constexpr std::size_t kLargeBodiesAtOnce = std::size_t{32} << 20;
// A download goes out in chunks of this size, the next read only once the last chunk is written.
inline constexpr std::size_t kDownloadChunk = 256 * 1024;
// Event streams open at once: at most this many, and at most half the connection budget.
inline constexpr std::size_t kMaxEventStreams = 256;
// Frames sent in one write of an event stream.
inline constexpr std::size_t kStreamBatch = 256 * 1024;

std::string json_string(std::string_view text);
void set_common_headers(http::fields& fields);
void set_json(Response& res, http::status status, std::string body);

// Downloads read and uploads write their files here, so a slow disk never holds an I/O thread; never
// destroyed, since a read may still be under way while the process ends.
net::thread_pool& file_workers();

// The decoded path of a request's target, without its query.
std::string request_path(const Request& req);
bool is_upload(const Request& req);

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
  // Open event streams, oldest first (under sessions_mutex), and how many may be open: past that the
  // oldest is ended, so a crowd of streams never takes the descriptors requests need.
  std::deque<std::weak_ptr<Session>> streams;
  std::size_t stream_cap = kMaxEventStreams;
  // Failed accepts of the present streak (touched by the accepting handler only): the first is logged,
  // and the end of the streak: the first accept that needed no connection closed for room.
  std::uint64_t accept_failures = 0;
  bool made_room_after_failure = false;

  // Set by stop() before it runs the last handlers; answers from other threads are queued only before.
  std::mutex answers_mutex;
  bool answers_closed = false;

  EventHub& hub() { return options.events ? *options.events : event_hub(); }

  bool host_allowed(std::string_view host) const;
  // Requests that carry an Origin must come from a page of this server.
  bool origin_allowed(const Request& req) const;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Core> core);
  ~Session();

  std::uint64_t serial() const { return serial_; }
  // Whether it may be closed to make room: it has not sent a whole request, and is not being closed
  // for room already.
  bool may_give_way() const { return awaiting_request_.load() && !giving_way_.load(); }
  // Whether it carries an event stream that has not ended.
  bool streaming() const { return streaming_.load(); }

  void give_way();
  void start();
  void shut(std::function<void()> done);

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
  std::atomic<bool> streaming_{false};
  // An upload whose body is being streamed to its file, since when, and how much of it has come.
  std::shared_ptr<IncomingUpload> upload_;
  std::chrono::steady_clock::time_point upload_began_;
  std::uint64_t upload_received_ = 0;
  // The request being answered is a HEAD: its answer goes out without a body.
  bool head_only_ = false;
  // A large lint's place in line, taken from the request's headers and handed on with the call.
  std::shared_ptr<WaitPlace> lint_place_;
  // The place of a large lint whose call waits for its turn, while it waits: given up if the
  // connection ends first.
  std::shared_ptr<WaitPlace> waiting_place_;
  // A large body's share of the bodies read at once, asked for from the request's headers and handed
  // on with the call; while it is not granted nothing of the body is read.
  std::shared_ptr<HeldShare> body_share_;
  bool waiting_for_share_ = false;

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

  // The connection and its requests (bridge_session.cpp).
  void close();
  void read_request();
  void arm_read_deadline(std::chrono::steady_clock::duration after);
  void disarm_read_deadline();
  void on_header(beast::error_code ec);
  bool admitted(const Request& head) const;
  void forbid();
  void read_body();
  bool take_lint_place_or_refuse();
  bool wait_for_body_share();
  void on_read_error(beast::error_code ec);
  void refuse_too_large(std::size_t limit);
  void refuse(http::status status, std::string_view text);
  void linger();
  void drain();
  void on_request();
  std::shared_ptr<Response> make_response(const Request& req) const;
  void send(std::shared_ptr<Response> res);
  void send_from_anywhere(std::shared_ptr<Response> res);
  void handle(Request& req);
  static std::shared_ptr<http::response<http::empty_body>> head_of(const Response& res, unsigned version);
  void write_head_then(std::shared_ptr<http::response<http::empty_body>> head, void (*next)(Session&));

  // Work handed back from other threads runs on this connection's strand; once the server has stopped
  // it is dropped, as answers are (send_from_anywhere).
  template <class Work>
  void back_on_strand(Work work) {
    std::lock_guard lock(core_->answers_mutex);
    if (core_->answers_closed) return;
    net::post(stream_.get_executor(), std::move(work));
  }

  // POST /ipc/<command> (bridge_ipc.cpp).
  void handle_ipc(Request& req, std::string name, std::shared_ptr<Response> res);
  void route_here(CommandCall& call, std::shared_ptr<Response> res, std::shared_ptr<std::atomic<bool>> taken);
  void watch_while_waiting();
  // POST /files (bridge_uploads.cpp).
  void begin_upload();
  void store_piece();
  bool upload_too_slow() const;
  void finish_upload();
  // GET and HEAD /files (bridge_downloads.cpp).
  void handle_files(const Request& req, std::string_view query, std::shared_ptr<Response> res);
  void start_download(const Request& req, const std::filesystem::path& file, std::shared_ptr<Response> res);
  void read_chunk();
  void write_chunk(ssize_t got, int error);
  // GET /events (bridge_events.cpp).
  void handle_events(std::string_view query, std::shared_ptr<Response> res);
  void begin_stream();
  void count_stream();
  void watch_peer();
  void arm_keep_alive();
  void pump();
  void write_chunk();
  void finish_stream();
  // /report/<cap>/<name64> (bridge_previews.cpp).
  void handle_report(const Request& req, std::string_view path, std::shared_ptr<Response> res);
  // Anything else: the embedded front end (bridge_assets.cpp).
  static void handle_asset(const Request& req, std::string path, Response& res);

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
};

}  // namespace veltora::bridge
