#pragma once
// The one HTTP client of the program (libcurl underneath, kept out of this header).
//
//   http::Client client = http::build_http_client();          // "Veltora/0.1.52", 120 s
//   http::Request req = http::Request::post_json(url, body);
//   req.bearer_key = key;                                      // key guard + no redirects
//   http::Result r = client.send(req);
//   if (!r.ok()) log(r.error().message); else use(r.value().status, r.value().body);
//
// Every client in the process sends through one shared connection cache (connections, DNS answers
// and TLS sessions), so clients are cheap to build and copy. TLS verification is always on (a pinned key replaces it only where ClientOptions asks), only
// http and https are spoken, HTTP/2 is used where the server offers it over TLS.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"

namespace veltora::http {

// Bodies of platform and web answers are far below this; anything larger is refused, not stored.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{4} << 20;

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Present: sent as "Authorization: Bearer <key>". Such a call only goes to https:// or to
  // http:// on a loopback host, never follows a redirect, and is refused when the key holds
  // bytes a header value may not carry.
  std::optional<std::string> bearer_key;
  // Total time for the whole exchange; absent means the client's default, zero means none.
  std::optional<std::chrono::milliseconds> timeout;
  // Only for calls without a key; ignored (never followed) when a key is carried.
  bool follow_redirects = false;
  // Requesting a stop aborts the exchange in flight.
  std::stop_token stop;
  // A longer response body ends the exchange with an error instead of being kept; zero means no cap.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Keep at most this many bytes of the (decoded) body and stop reading there; the response is
  // then marked `truncated`, which is not an error. Checked before max_body_bytes.
  std::optional<size_t> truncate_body_at;
  // Present: every chunk of the response body is handed here as it arrives, with the response's
  // status, instead of being kept in Response::body (which stays empty; max_body_bytes and
  // truncate_body_at do not apply). Returning false stops reading: the exchange then fails with
  // ErrorKind::Cancelled and the message kSinkStopped, and the sink keeps its own reason.
  // For large downloads (panel logs, installers) that must never sit in memory.
  std::function<bool(int status, std::string_view chunk)> body_sink;
  // With body_sink: called once before the first chunk with the status and the length the server
  // announced (nullopt when it announced none).
  std::function<void(int status, std::optional<std::uint64_t> length)> body_start;

  static Request get(std::string url);
  static Request post_json(std::string url, std::string body);
};

struct Response {
  int status = 0;
  std::string body;
  std::vector<Header> headers;  // of the final answer, names as sent by the server
  bool truncated = false;       // the body was cut at the request's truncate_body_at
  // With ClientOptions::read_peer_key over https: "sha256//<base64>" of the server's public key.
  std::string peer_key_pin;

  // First header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
  Refused,    // the request was not sent: unsafe destination or key, malformed URL
  Timeout,    // the total time-out elapsed
  Cancelled,  // the stop token was triggered
  Transport,  // protocol, read or other TLS failure
  Connect,    // no connection: refused, unreachable, name not resolved
  Certificate,  // the server's certificate (or pinned key) was not accepted
};

struct Error {
  ErrorKind kind = ErrorKind::Transport;
  std::string message;
};

// Any HTTP status is a response; only a request that got no answer is an error.
using Result = Expected<Response, Error>;

struct ClientOptions {
  std::optional<std::string> user_agent;  // absent: no User-Agent header at all
  std::chrono::milliseconds timeout{0};   // default total time-out per request; zero means none
  int max_redirects = 5;                  // when a request follows redirects
  // Time to set up the connection (TCP and TLS); zero: libcurl's own limit.
  std::chrono::milliseconds connect_timeout{0};
  // Only https, for the request and for every redirect hop.
  bool https_only = false;
  // No proxy at all: neither a configured one nor the environment's.
  bool no_proxy = false;
  // For addresses named by outsiders (audited sites, their redirects and links): every connection
  // goes only to a globally reachable address (core/address_guard.h), checked on the address being
  // connected; no proxy, no shared connection cache, user-info stripped and the scheme checked on
  // every redirect hop, compressed bodies accepted. A refused address fails with kAddressRefused.
  bool public_addresses_only = false;
  // For receivers the user named, which may sit on this machine or the LAN (webhooks): every
  // connection goes to a global, private or loopback address, never a link-local, unspecified or
  // multicast one (core/address_guard.h), checked on the address being connected; no proxy and no
  // shared connection cache. A refused address fails with kReceiverAddressRefused.
  bool receiver_addresses_only = false;
  // A server that is checked by its key alone ("sha256//<base64>" of the public key, as libcurl's
  // CURLOPT_PINNEDPUBLICKEY takes it): issuer, validity and host name are not checked, a different
  // key fails with ErrorKind::Certificate. For self-signed panels the user chose to trust.
  std::optional<std::string> pinned_public_key;
  // Trust on first use: accept any certificate for these exchanges and report the server's key in
  // Response::peer_key_pin, so the caller can pin it. Send nothing secret through such a client.
  bool read_peer_key = false;
};

inline constexpr std::string_view kSinkStopped = "接收方已停止读取";

inline constexpr std::string_view kAddressRefused = "目标地址为内网或保留地址，已拒绝访问";
inline constexpr std::string_view kReceiverAddressRefused = "目标地址为链路本地、未指定或组播地址，已拒绝发送";

class Client {
 public:
  Client() = default;  // no user agent, no time-out
  explicit Client(ClientOptions options) : options_(std::move(options)) {}

  // Blocking; safe to call from many threads on copies of one client.
  Result send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// The shared client of probing and most AI calls: user agent "Veltora/<version>", 120 s.
Client build_http_client();

// A client without a user agent of our own and with the given total time-out.
Client client_with_timeout(std::chrono::milliseconds timeout);

// "sha256//<base64>" of the public key of a PEM certificate; empty when it does not parse.
std::string public_key_pin_of_pem(std::string_view certificate_pem);

// Why a URL may not carry a key (empty when it may): scheme other than https, or http to a host
// that is not loopback (127.0.0.0/8, ::1, localhost), or user-info in the URL, or no parse at all.
std::string key_url_problem(std::string_view url);

// True when the value may be sent as a header value: no control bytes (CR, LF, NUL, tab, DEL).
bool is_header_safe(std::string_view value);

#ifdef VELTORA_TEST_HOOKS
// Test builds only: send requests for built-in public hosts to local fakes, and shorten waits.
namespace test_hooks {
// A request whose URL starts with `from` (followed by its end, "/" or "?") goes to `to` plus the
// rest of the URL instead. The check runs before the key guard.
void redirect_prefix(std::string from, std::string to);
void clear_redirects();
// Caps the total time-out of every request, or only of those whose URL ends with `only` (zero: no
// cap). Tests keep the cap off requests that must succeed, however slow the machine.
void set_timeout_cap(std::chrono::milliseconds cap, std::string only = {});
// Clients limited to public addresses may also connect to these literal addresses ("127.0.0.1").
void allow_addresses(std::vector<std::string> literals);
// Entries in curl's CURLOPT_CONNECT_TO ("site.test:443:127.0.0.1:40001") and CURLOPT_RESOLVE
// ("multi.test:40001:127.0.0.2,127.0.0.1") forms, applied to every request.
void add_connect_to(std::string entry);
void add_resolve(std::string entry);
// A certificate authority (PEM) trusted in place of the system's.
void set_ca_pem(std::string pem);
// Forgets the four settings above.
void clear_site_hooks();
}  // namespace test_hooks
#endif

}  // namespace veltora::http
