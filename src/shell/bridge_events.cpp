#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "core/url_host.h"
#include "process/events.h"
#include "shell/bridge_session.h"

namespace veltora::bridge {

void Session::handle_events(std::string_view query, std::shared_ptr<Response> res) {
  if (!token_matches(query_value(query, "token"), core_->options.token)) {
    set_json(*res, http::status::forbidden, json_string("forbidden"));
    send(std::move(res));
    return;
  }
  if (head_only_) {
    // The stream's head alone: nothing is subscribed and the connection ends.
    res->set(http::field::content_type, "text/event-stream");
    res->set(http::field::cache_control, "no-store");
    res->keep_alive(false);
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
void Session::begin_stream() {
  stream_.expires_never();
  if (closed_ || core_->stopping.load()) {
    close();
    return;
  }
  count_stream();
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

// Joins the open streams; past the cap the oldest one is ended (a page reconnects its stream by itself).
void Session::count_stream() {
  streaming_.store(true);
  std::shared_ptr<Session> oldest;
  std::vector<std::shared_ptr<Session>> seen;  // let go after the lock: a last owner ends the session
  {
    std::lock_guard lock(core_->sessions_mutex);
    auto& streams = core_->streams;
    std::erase_if(streams, [&](const std::weak_ptr<Session>& weak) {
      auto session = weak.lock();
      const bool ended = !session || !session->streaming();
      seen.push_back(std::move(session));
      return ended;
    });
    streams.push_back(weak_from_this());
    if (streams.size() > core_->stream_cap) {
      oldest = streams.front().lock();
      streams.pop_front();
    }
  }
  if (oldest) {
    oldest->streaming_.store(false);
    net::post(oldest->stream_.get_executor(), [oldest] { oldest->close(); });
  }
}

void Session::watch_peer() {
  stream_.socket().async_read_some(net::buffer(&probe_byte_, 1),
                                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) {
                                       self->close();
                                       return;
                                     }
                                     self->watch_peer();  // stray bytes of a finished request are ignored
                                   });
}

void Session::arm_keep_alive() {
  timer_.expires_after(kKeepAliveComment);
  timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_) return;
    self->keep_alive_due_ = true;
    self->pump();
    self->arm_keep_alive();
  });
}

void Session::pump() {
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

void Session::write_chunk() {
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

void Session::finish_stream() {
  writing_ = true;
  write_raw(std::make_shared<std::string>("0\r\n\r\n"), [](Session& self) { self.close(); });
}

}  // namespace veltora::bridge
