#include "shell/bridge_session.h"

#include <boost/asio/dispatch.hpp>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "commands/report_preview.h"
#include "core/log.h"
#include "core/memory_return.h"
#include "core/process_singleton.h"
#include "core/url_host.h"
#include "process/assets.h"
#include "process/wait_line.h"
#include "process/runtime.h"
#include "process/share_line.h"
#include "shell/bridge_server.h"
#include "shell/command_table.h"

namespace veltora::bridge {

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

namespace {

struct FileWorkers {
  net::thread_pool pool{2};
};

// The body cap of a request, known from its method and target once the headers are in.
std::size_t body_limit_for(const Request& req) {
  const std::string path = request_path(req);
  if (req.method() == http::verb::post && path.starts_with("/ipc/")) return command_body_limit(path.substr(5));
  if (is_upload(req)) return kMaxUploadBytes;
  return kSmallCommandBody;
}

struct LargeBodies : ShareLine {
  LargeBodies() : ShareLine(kLargeBodiesAtOnce) {}
};

}  // namespace

net::thread_pool& file_workers() { return process_singleton<FileWorkers>().pool; }

std::string request_path(const Request& req) {
  std::string_view target = req.target();
  return percent_decode(target.substr(0, target.find('?')), false);
}

bool is_upload(const Request& req) { return req.method() == http::verb::post && request_path(req) == "/files"; }

bool Core::host_allowed(std::string_view host) const {
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool Core::origin_allowed(const Request& req) const {
  auto it = req.find(http::field::origin);
  if (it == req.end()) return true;
  std::string_view origin = it->value();
  return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
}

Session::Session(tcp::socket socket, std::shared_ptr<Core> core)
    : core_(std::move(core)), stream_(std::move(socket)), timer_(stream_.get_executor()) {
  core_->connections.fetch_add(1);
}

Session::~Session() {
  if (sub_) sub_->close();
  if (!closed_) core_->connections.fetch_sub(1);
  std::lock_guard lock(core_->sessions_mutex);
  core_->sessions.erase(this);
}

// Closes the connection to make room for others, unless it has sent a whole request meanwhile.
void Session::give_way() {
  giving_way_.store(true);
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->awaiting_request_.load()) {
      self->close();
    } else {
      self->giving_way_.store(false);
    }
  });
}

void Session::start() {
  {
    std::lock_guard lock(core_->sessions_mutex);
    core_->sessions.emplace(this, weak_from_this());
  }
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_request(); });
}

// Ends the connection from any thread (server stop); `done` runs once it is closed.
void Session::shut(std::function<void()> done) {
  net::post(stream_.get_executor(), [self = shared_from_this(), done = std::move(done)] {
    self->close();
    done();
  });
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  streaming_.store(false);
  core_->connections.fetch_sub(1);
  upload_.reset();
  lint_place_.reset();
  body_share_.reset();  // given back, or withdrawn while it waits
  // A lint still waiting for its turn leaves the line now and is never run.
  if (waiting_place_) std::exchange(waiting_place_, nullptr)->give_up();
  if (sub_) sub_->close();
  timer_.cancel();
  read_deadline_.cancel();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

void Session::read_request() {
  if (closed_) return;
  stream_.expires_never();  // reads keep their own deadline; a write's must not cut them
  awaiting_request_.store(true);
  head_only_ = false;
  lint_place_.reset();
  body_share_.reset();
  parser_.emplace();
  parser_->body_limit(kMaxBody);
  parser_->header_limit(kMaxHeader);
  arm_read_deadline(core_->options.request_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

// Reads have a deadline of their own: when it passes, the pending read is cancelled and the request
// answered 408 (the stream's own expiry would close the socket with no answer).
void Session::arm_read_deadline(std::chrono::steady_clock::duration after) {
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

void Session::disarm_read_deadline() {
  ++read_generation_;
  read_deadline_.cancel();
}

void Session::on_header(beast::error_code ec) {
  disarm_read_deadline();
  if (ec) {
    on_read_error(ec);
    return;
  }
  if (!admitted(parser_->get())) {
    forbid();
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
  if (!take_lint_place_or_refuse()) return;
  if (wait_for_body_share()) return;
  read_body();
}

// Where a request comes from is judged from its headers, and so is the token of a route that takes a
// body and acts on it: a request without leave never has its body read.
bool Session::admitted(const Request& head) const {
  auto host = head.find(http::field::host);
  if (host == head.end() || !core_->host_allowed(host->value()) || !core_->origin_allowed(head)) return false;
  if (head.method() != http::verb::post) return true;
  const std::string path = request_path(head);
  if (!path.starts_with("/ipc/") && path != "/files") return true;
  return token_matches(head["X-Veltora-Token"], core_->options.token);
}

// Answers 403 and closes the connection once the answer is out: what the peer still sends is not read
// (a peer still sending meets a reset).
void Session::forbid() {
  head_only_ = parser_->get().method() == http::verb::head;
  auto res = std::make_shared<Response>();
  res->version(parser_->get().version());
  set_common_headers(*res);
  set_json(*res, http::status::forbidden, json_string("forbidden"));
  res->keep_alive(false);
  send(std::move(res));
}

// A lint of a large text is given its place in line before its body is read, so one refused
// because the line is full is never held in memory.
bool Session::take_lint_place_or_refuse() {
  const Request& head = parser_->get();
  if (head.method() != http::verb::post || request_path(head) != "/ipc/cf_lint_text") return true;
  if (const auto length = parser_->content_length(); length && *length <= kLargeLintBytes) {
    return true;
  }
  lint_place_ = large_lint_line().take_place();
  if (lint_place_) return true;
  refuse(http::status::service_unavailable, kLintBusyText);
  return false;
}

// A large body asks for its share of the bodies read at once before any of it is read; one that must
// wait holds no thread and no buffer, and its body's time counts from its turn. A caller that hangs up
// meanwhile is found when its turn comes, at the first read of its body, which ends and gives it back.
bool Session::wait_for_body_share() {
  const Request& head = parser_->get();
  if (request_path(head) == "/ipc/cf_lint_text") return false;
  const auto length = parser_->content_length();
  if (!length && !parser_->chunked()) return false;  // no body
  // A chunked body is counted at its cap.
  const std::size_t bytes = length ? static_cast<std::size_t>(*length) : body_limit_for(head);
  if (bytes <= kLargeBody) return false;
  body_share_ = process_singleton<LargeBodies>().ask(bytes);
  waiting_for_share_ = true;
  body_share_->when_held([self = shared_from_this()] {
    self->back_on_strand([self] {
      if (self->closed_ || !self->waiting_for_share_) return;
      self->waiting_for_share_ = false;
      self->body_deadline_ = std::chrono::steady_clock::now() + kBodyTimeout;
      self->read_body();
    });
  });
  return true;
}

void Session::read_body() {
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

void Session::on_read_error(beast::error_code ec) {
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

void Session::refuse_too_large(std::size_t limit) {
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
void Session::refuse(http::status status, std::string_view text) {
  upload_.reset();
  lint_place_.reset();  // not kept through the linger
  body_share_.reset();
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
void Session::linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTimeout);
  drain_ = std::make_unique<std::array<char, 16 * 1024>>();
  drain();
}

void Session::drain() {
  stream_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->drained_ += n;
    if (ec || self->drained_ > kMaxLingerBytes) {
      self->close();
      return;
    }
    self->drain();
  });
}

void Session::on_request() {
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
  body_share_.reset();  // a body no call took (refused arguments) is done with
}

std::shared_ptr<Response> Session::make_response(const Request& req) const {
  auto res = std::make_shared<Response>();
  res->version(req.version());
  res->keep_alive(req.keep_alive());
  set_common_headers(*res);
  return res;
}

void Session::send(std::shared_ptr<Response> res) {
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
void Session::send_from_anywhere(std::shared_ptr<Response> res) {
  std::lock_guard lock(core_->answers_mutex);
  if (core_->answers_closed) return;
  net::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
    self->send(std::move(res));
  });
}

void Session::handle(Request& req) {
  auto res = make_response(req);  // its host and origin were judged from the headers (admitted)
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
  } else if (path == "/events" && (req.method() == http::verb::get || req.method() == http::verb::head)) {
    handle_events(query, std::move(res));
  } else if (path.starts_with("/ipc/") && (req.method() == http::verb::get || req.method() == http::verb::head)) {
    // Commands are posted; a read of their address is no page of the front end.
    if (!token_matches(req["X-Veltora-Token"], core_->options.token)) {
      set_json(*res, http::status::forbidden, json_string("forbidden"));
    } else {
      res->set(http::field::allow, "POST");
      set_json(*res, http::status::method_not_allowed, json_string("method not allowed"));
    }
    send(std::move(res));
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

// The status line and fields of `res` (its security headers among them) with no body yet.
std::shared_ptr<http::response<http::empty_body>> Session::head_of(const Response& res, unsigned version) {
  auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
  for (const auto& field : res) head->set(field.name_string(), field.value());
  return head;
}

// Writes a head whose body follows in chunks, then runs `next`; a failed write closes the connection.
void Session::write_head_then(std::shared_ptr<http::response<http::empty_body>> head, void (*next)(Session&)) {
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

}  // namespace veltora::bridge
