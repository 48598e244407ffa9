#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "core/json_depth.h"
#include "process/wait_line.h"
#include "router/command_limits.h"
#include "router/plugins.h"
#include "shell/bridge_session.h"
#include "shell/command_table.h"

namespace veltora::bridge {

// The token was judged from the headers (admitted).
void Session::handle_ipc(Request& req, std::string name, std::shared_ptr<Response> res) {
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
  // A large body's share is held until its call is done: what the call built from it goes with it.
  if (body_share_) call.claim = std::move(body_share_);
  if (!lint_place_) {
    route_here(call, std::move(res), std::move(taken));
    return;
  }
  // A large lint goes to the router once its place comes first, so while it waits it holds its
  // arguments and no thread; the place goes with the call and is given up when the call is done.
  // A caller that hangs up meanwhile gives its place back at once, and its lint never runs.
  auto place = std::move(lint_place_);
  auto waiting = std::make_shared<CommandCall>(std::move(call));
  waiting->claim = place;
  waiting_place_ = place;
  watch_while_waiting();
  place->when_first([self = shared_from_this(), waiting, res, taken]() mutable {
    self->back_on_strand([self, waiting, res, taken]() mutable {
      if (self->closed_) return;  // gone meanwhile: the call goes with its place
      self->waiting_place_.reset();
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);  // ends the watch; nothing else is under way
      self->route_here(*waiting, std::move(res), std::move(taken));
    });
  });
}

// Nothing is read from the connection of a waiting lint, so the socket turns readable only when the
// caller hangs up, or sends its next request early (left unread for later).
void Session::watch_while_waiting() {
  stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    if (ec || !self->waiting_place_ || self->closed_) return;
    char byte = 0;
    const ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      self->watch_while_waiting();
      return;
    }
    self->close();  // gives the place back
  });
}

void Session::route_here(CommandCall& call, std::shared_ptr<Response> res, std::shared_ptr<std::atomic<bool>> taken) {
  bool handled = core_->options.route ? core_->options.route(call) : route_command(call);
  if (!handled) {
    taken->store(true);
    call.responder.error("");  // discharged; the answer goes out below
    set_json(*res, http::status::not_found, json_string(command_not_found_text(call.name)));
    send_from_anywhere(std::move(res));
  }
}

}  // namespace veltora::bridge
