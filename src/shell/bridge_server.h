#pragma once
// The local HTTP server between the page and the backend, bound to 127.0.0.1 only.
//
//   POST /ipc/<command>        header X-Veltora-Token, body = the JSON argument object (empty body = {}).
//                              200 + JSON result, or 400/404/500 with the error text as a JSON string.
//                              `plugin:` facilities use the same path, e.g. /ipc/plugin%3Aopener%7Copen_url.
//   GET  /events?token=...     Server-Sent Events: "event: <name>" / "data: <json>", in emit order.
//   POST /files                a browser tab's upload: header X-Veltora-Token, X-Veltora-File-Name (percent-
//                              encoded), body = the bytes. Judged from its headers (token, length against the
//                              caps of imports/, uploads at once; bridge_files.h), then streamed to its file.
//                              200 + the stored path as a JSON string.
//   GET  /files?path=...       header X-Veltora-Token: a generated file of reports/ or imports/ as a download,
//                              streamed in chunks (HEAD: the same answer without its body).
//   GET  /report/<cap>/<name64>   a report page for a browser tab, by the capability open_report_preview
//                              minted (no token); GET /report/<cap>/__save_pdf__ saves it as a PDF.
//   GET  anything else         the embedded front end (SPA: unknown extension-less paths get index.html).
//
// Bodies are capped per command from the headers (command_limits.h), and arguments nested too deep are
// refused before the body is parsed. A request that arrives too slowly is answered 408, and so is an
// upload that falls below the minimum rate. A lint of a large text takes a place in a short line from
// its headers; with the line full it is refused at once (503) without its body being read. Event
// streams are capped (the oldest ends first). Near the open-
// files limit the oldest connection that has not sent a whole request is closed to make room.
//
// Every request must name this server in Host (127.0.0.1:<port> or localhost:<port>) and, when it carries
// an Origin, come from this server's own origin; commands and events also need the per-launch token.
// Anything else gets 403. No CORS headers are ever sent. The token is never logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "router/command_router.h"

namespace veltora {

class EventHub;

struct BridgeOptions {
  int port = 0;  // 0: any free port
  std::string token;  // empty: a fresh random token
  // Routes program commands; defaults to route_command. Returns false for an unknown name.
  std::function<bool(CommandCall&)> route;
  EventHub* events = nullptr;  // defaults to event_hub()
  // Where uploads go and downloads come from; without it /files answers 404.
  std::optional<std::filesystem::path> data_dir;
  // A request's headers must arrive whole within this time, and its body must not pause longer; an
  // idle connection is let go after it.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
  // An upload's body must come at this many bytes a second on average once `upload_rate_grace` has
  // passed since it began; a slower one is dropped (408), so a trickle cannot hold an upload slot for
  // the whole body time.
  std::uint64_t upload_min_rate = 16 * 1024;
  std::chrono::milliseconds upload_rate_grace{std::chrono::seconds(10)};
};

class BridgeServer {
 public:
  explicit BridgeServer(BridgeOptions options = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds and starts serving on a thread of its own; throws std::runtime_error when the port is taken.
  void start();
  // Stops accepting, ends open event streams and waits for the serving thread.
  void stop();

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/#token=<token>"
  std::string ui_url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises the soft open-files limit to the hard one, for many connections and event streams at once;
// `veltora` calls it first thing, and start() again.
void raise_open_file_limit();

// 256 random bits from the system's cryptographic source, as 64 hex digits.
std::string new_bridge_token();

// Constant-time comparison of a presented token with the expected one.
bool token_matches(std::string_view presented, std::string_view expected);

}  // namespace veltora
