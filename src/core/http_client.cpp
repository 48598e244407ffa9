/*
 * Sends HTTP requests through libcurl and returns either a response or a typed error. Client::send
 * rewrites and checks the URL, then runs one exchange: configure sets the options, perform drives
 * the handle, and the callbacks fill a Transfer whose flags tell perform a deliberate stop from a
 * real fault. Public-only requests take send_public instead, which repeats the exchange for each
 * redirect hop under one deadline. Ordinary requests share process-wide caches, while those that
 * check the connected address or the server's key stay out of them.
 */
#include "core/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "core/process_singleton.h"
#include "core/address_guard.h"
#include "core/base64.h"
#include "core/expected.h"
#include "core/url_host.h"
#include "core/version.h"

namespace veltora::http {
namespace {

constexpr auto kSharedTimeout = std::chrono::seconds(120);

// One connection cache, DNS cache and TLS session cache for every request of the process. Never
// freed: requests may still run on pool threads while static objects are torn down at exit.
class SharedCache {
 public:
  SharedCache() {
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    // Handles on several threads use the share at once, and curl leaves the locking to these
    // callbacks; without them concurrent transfers would corrupt the caches.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCache*>(self)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCache*>(self)->mutex_for(data).unlock();
  }
  // Each kind of cached data has its own mutex, so DNS lookups do not wait for TLS session access.
  // A number outside the array falls back to the first mutex.
  std::mutex& mutex_for(curl_lock_data data) {
    auto index = static_cast<size_t>(data);
    return mutexes_[index < mutexes_.size() ? index : 0];
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// The static initialiser runs once even when several threads arrive together. A failure is
// remembered too: later calls return false without trying again.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Null when curl did not start or the share could not be created; configure then simply sends
// without shared caches.
CURLSH* shared_cache() {
  static SharedCache* cache = curl_ready() ? new SharedCache() : nullptr;
  return cache == nullptr ? nullptr : cache->handle();
}

#ifdef VELTORA_TEST_HOOKS
// `mutex` guards every field but the atomic cap, which effective_timeout_ms reads first so that it
// takes no lock when no cap is set.
struct Hooks {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> redirects;
  std::atomic<long long> timeout_cap_ms{0};
  std::string timeout_cap_only;  // under `mutex`
  std::vector<std::string> allowed_addresses;
  std::vector<std::string> connect_to;
  std::vector<std::string> resolve;
  std::string ca_pem;
};
Hooks& hooks() {
  return process_singleton<Hooks>();
}
#endif

std::string effective_url(const std::string& url) {
#ifdef VELTORA_TEST_HOOKS
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  for (const auto& [from, to] : h.redirects) {
    if (url.compare(0, from.size(), from) != 0) continue;
    // The prefix must end at a path or query boundary: for a prefix P, "P/x" and "P?x" are
    // rewritten but "Px" is not. The first matching entry wins.
    if (url.size() == from.size() || url[from.size()] == '/' || url[from.size()] == '?') {
      return to + url.substr(from.size());
    }
  }
#endif
  return url;
}

// The request's own time-out goes before the client's. Zero or a negative value comes out as 0,
// which curl takes as no limit.
long effective_timeout_ms(const Request& request, const ClientOptions& options) {
  long long ms = request.timeout.value_or(options.timeout).count();
#ifdef VELTORA_TEST_HOOKS
  auto& h = hooks();
  long long cap = h.timeout_cap_ms.load();
  if (cap > 0) {
    std::lock_guard lock(h.mutex);
    // The suffix is compared with the URL as the caller wrote it, before any redirect prefix is
    // applied.
    if (!h.timeout_cap_only.empty() && !request.url.ends_with(h.timeout_cap_only)) cap = 0;
  }
  // An unlimited request is capped as well: with a cap of 50, both 0 and 200 become 50, while 30
  // stays 30.
  if (cap > 0 && (ms <= 0 || ms > cap)) ms = cap;
#endif
  return ms > 0 ? static_cast<long>(ms) : 0L;
}

// Folds ASCII letters by hand, so the result does not depend on the process locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Judges the text of the host and resolves nothing, so any other name that happens to point at
// this machine is not accepted.
bool is_loopback_host(std::string host) {
  if (ascii_iequal(host, "localhost") || ascii_iequal(host, "localhost.")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    // The whole 127 block is loopback: in host byte order its top byte, left after the shift by
    // 24, is 127.
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  // A URL carries an IPv6 host in brackets, which inet_pton rejects: "[::1]" has to become "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

// Owns a curl URL handle. curl_url may return null when out of memory, so check `u` before relying
// on the parts.
struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    // curl allocated the text, so it is copied and then released with curl_free.
    std::string out(value);
    curl_free(value);
    return out;
  }
};

// State of one exchange, shared by the curl callbacks and perform. configure hands its address to
// curl, so it must stay in place until the transfer ends. The flags record why a callback stopped,
// which curl's own code does not tell.
struct Transfer {
  std::string body;
  std::vector<Header> headers;
  size_t max_body = 0;                                      // refuse past this; 0: no cap
  size_t truncate_at = std::numeric_limits<size_t>::max();  // keep this much and stop, no error
  bool too_large = false;
  bool truncated = false;
  bool refused_address = false;
  bool receivers_only = false;  // the address check lets private and loopback receivers through
  const std::function<bool(int, std::string_view)>* sink = nullptr;  // chunks go here instead of `body`
  const std::function<void(int, std::optional<std::uint64_t>)>* sink_start = nullptr;
  bool sink_started = false;
  // Set together with `sink`, so that on_body can ask for the status and length while the transfer
  // is still running.
  CURL* handle = nullptr;
  bool sink_stopped = false;
};

// Returning anything but the full chunk size makes curl end with CURLE_WRITE_ERROR; the flag set
// just before tells perform which case it was. With a sink the chunks go straight through, and the
// two size limits below apply to the collected body alone.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (transfer->sink != nullptr) {
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // The start callback runs once, ahead of the first chunk, so the receiver knows status and
    // size before any data.
    if (!transfer->sink_started) {
      transfer->sink_started = true;
      if (transfer->sink_start != nullptr && *transfer->sink_start) {
        // curl reports -1 when the server gave no length, as with a chunked answer; the callback
        // then gets nullopt.
        curl_off_t length = -1;
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        (*transfer->sink_start)(static_cast<int>(status),
                                length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
      }
    }
    if ((*transfer->sink)(static_cast<int>(status), std::string_view(data, n))) return n;
    transfer->sink_stopped = true;
    return 0;  // ends the transfer
  }
  // The body never grows past truncate_at, so this cannot wrap. With a limit of 10 and 8 bytes
  // held, room is 2: a chunk of 5 is cut to 2, while a chunk of 2 fits and is not marked
  // truncated.
  const size_t room = transfer->truncate_at - transfer->body.size();
  if (n > room) {
    // Keep what fits and stop reading: returning short ends the transfer.
    transfer->body.append(data, room);
    transfer->truncated = true;
    return 0;
  }
  // Checked before appending, so the refused chunk is not stored; a body of exactly max_body bytes
  // still passes.
  if (transfer->max_body != 0 && transfer->body.size() + n > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // ends the transfer
  }
  transfer->body.append(data, n);
  return n;
}

// False for every address in builds without the test hooks. With them the address is compared as
// text, so a list entry must be spelled the way inet_ntop prints it.
bool allowed_by_test_hook([[maybe_unused]] const sockaddr* address) {
#ifdef VELTORA_TEST_HOOKS
  char text[INET6_ADDRSTRLEN] = {0};
  const void* raw = address->sa_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  if (inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) return false;
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  for (const auto& allowed : h.allowed_addresses) {
    if (allowed == text) return true;
  }
#endif
  return false;
}

// Called for every socket curl opens (each address tried, each redirect hop), so the check sees
// the address really connected, whatever the name resolved to before.
curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto* sa = &address->addr;
  const bool family_ok = sa->sa_family == AF_INET || sa->sa_family == AF_INET6;
  const bool allowed = transfer->receivers_only ? is_receiver_address(sa)
                                                : is_public_address(sa) || allowed_by_test_hook(sa);
  if (!family_ok || !allowed) {
    // curl sees just a failed socket and may go on to the host's next address. The flag lets
    // perform report a refusal if the whole transfer then fails.
    transfer->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  // curl connects this socket itself. SOCK_CLOEXEC keeps it from leaking into programs the process
  // starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// curl passes one complete header line per call, without a terminating zero. Each path returns the
// full size, since a shorter count would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line starts a new answer (an interim 100 or a redirect): keep only the last.
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  // The blank line that closes the header block has no colon and ends up here.
  if (colon == std::string_view::npos) return size * count;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  // Repeated headers are all kept, in the order received.
  transfer->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

// Owns the easy handle and the lists given to it. curl stores the list pointers without copying
// them, so the lists must live as long as the handle is in use. `h` may be null, which callers
// check before configure.
struct EasyHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  curl_slist* resolve = nullptr;
  ~EasyHandle() {
    // The handle goes first, because it still points at the lists freed after it.
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    curl_slist_free_all(resolve);
  }
  void add_header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
};

// Detaches the easy handle before the multi handle is destroyed, the order curl asks for. The easy
// handle belongs to the caller and stays usable afterwards, for example to read the certificate or
// the redirect target.
struct MultiHandle {
  CURLM* m = curl_multi_init();
  CURL* added = nullptr;
  ~MultiHandle() {
    if (added != nullptr) curl_multi_remove_handle(m, added);
    curl_multi_cleanup(m);
  }
};

// The pin of the server's own certificate (the first of the chain) of the finished exchange.
std::string peer_key_pin(CURL* h) {
  curl_certinfo* info = nullptr;
  // curl fills this list when CURLOPT_CERTINFO was set before the transfer, which configure does
  // for read_peer_key.
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr || info->num_of_certs < 1) {
    return {};
  }
  constexpr std::string_view kCert = "Cert:";
  for (curl_slist* item = info->certinfo[0]; item != nullptr; item = item->next) {
    std::string_view line(item->data);
    // Each item reads "name:value"; the one named "Cert" carries the certificate as PEM text.
    if (line.starts_with(kCert)) return public_key_pin_of_pem(line.substr(kCert.size()));
  }
  return {};
}

Error refused(std::string message) { return Error{ErrorKind::Refused, std::move(message)}; }

// Returns the reason to refuse, or nullopt when the request may go out. `url` is the rewritten
// address, so the key rules apply to where the request really goes.
std::optional<Error> check_request(const Request& request, const std::string& url) {
  // curl receives the URL as a C string and would silently stop at an embedded zero byte.
  if (url.find('\0') != std::string::npos) return refused("请求地址无效");
  for (const auto& [name, value] : request.headers) {
    // A line break inside a name or value would begin a further header line.
    if (!is_header_safe(name) || !is_header_safe(value)) return refused("请求头含有控制字符，已拒绝发送");
  }
  if (!request.bearer_key) return std::nullopt;
  if (!is_header_safe(*request.bearer_key)) return refused("API Key 含有换行等控制字符，已拒绝发送");
  if (auto problem = key_url_problem(url); !problem.empty()) return refused(problem);
  return std::nullopt;
}

// Translates a request and the client's options into curl options. curl keeps pointers to the
// body, `transfer`, `errbuf` and the header list, so all of them, and `request` itself, must
// outlive the transfer. Order matters where a later call overrides an earlier one, as with
// certificate verification and the proxy.
void configure(EasyHandle& easy, const Request& request, const std::string& url, const ClientOptions& options,
               Transfer& transfer, char* errbuf) {
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for time-outs, which does not work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // The same limit holds for redirects, so an https-only client cannot be led to plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  }
  // An empty proxy string also overrides the proxy environment variables; leaving the option unset
  // would let curl read them.
  if (options.no_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Tries HTTP/2 over TLS and keeps HTTP/1.1 for plain http.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  const bool key_checked = options.pinned_public_key || options.read_peer_key;
  if (key_checked) {
    // libcurl checks the pin even with peer verification off. No shared cache and no session
    // reuse: every handshake shows the server's key again.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    if (options.pinned_public_key) curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, options.pinned_public_key->c_str());
    // Makes curl keep the certificate chain, which peer_key_pin reads after the transfer.
    if (options.read_peer_key) curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  }

  if (options.public_addresses_only) {
    // Reused connections would skip the address check, and a proxy would be the only address seen.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
    // The empty string offers every encoding this curl supports and has curl decode the answer, so
    // on_body counts decoded bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed hop by hop in send_public
  } else {
    if (options.receiver_addresses_only) {
      // As above: a proxy or a cached connection would bypass the check of the address connected.
      transfer.receivers_only = true;
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
    } else if (CURLSH* share = shared_cache(); share && !key_checked) {
      // Reached with neither an address check nor a key check, since both need a fresh connection.
      curl_easy_setopt(h, CURLOPT_SHARE, share);
    }
    // The key was checked against this one URL, so a request that carries it returns the redirect
    // answer instead of following it.
    const bool follow = request.follow_redirects && !request.bearer_key;
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    if (follow) curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  }
  transfer.max_body = request.max_body_bytes;
  if (request.truncate_body_at) transfer.truncate_at = *request.truncate_body_at;
  if (request.body_sink) {
    // These point into the caller's request rather than to copies of its callbacks.
    transfer.sink = &request.body_sink;
    transfer.sink_start = &request.body_start;
    transfer.handle = h;
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, effective_timeout_ms(request, options));
  if (options.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent->c_str());

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // POSTFIELDS already implies POST; for another verb, such as PUT, the custom name replaces it
    // and the body is sent the same way.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // With an explicit size the body may contain zero bytes; otherwise curl would measure it with
    // strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  // No "Expect: 100-continue" round trip for larger bodies.
  easy.add_header("Expect:");
  for (const auto& [name, value] : request.headers) easy.add_header(name + ": " + value);
  if (request.bearer_key) easy.add_header("Authorization: Bearer " + *request.bearer_key);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

#ifdef VELTORA_TEST_HOOKS
  auto& hk = hooks();
  std::lock_guard lock(hk.mutex);
  for (const auto& entry : hk.connect_to) easy.connect_to = curl_slist_append(easy.connect_to, entry.c_str());
  for (const auto& entry : hk.resolve) easy.resolve = curl_slist_append(easy.resolve, entry.c_str());
  if (easy.connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, easy.connect_to);
  if (easy.resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, easy.resolve);
  if (!hk.ca_pem.empty()) {
    // Copied because the hook text may change once the lock is released, before the transfer uses
    // it.
    curl_blob blob{hk.ca_pem.data(), hk.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
#endif
}

// Prefers curl's detailed message. The buffer must start out zeroed: an empty one means curl wrote
// nothing, and the generic text for the code is used.
Error transfer_error(CURLcode code, const char* errbuf) {
  std::string message = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  ErrorKind kind = ErrorKind::Transport;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = ErrorKind::Timeout;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = ErrorKind::Connect;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ISSUER_ERROR:
      kind = ErrorKind::Certificate;
      break;
    default:
      break;
  }
  return Error{kind, std::move(message)};
}

// Runs one transfer on a private multi handle so that a stop request can wake the wait at once.
Result perform(EasyHandle& easy, Transfer& transfer, const char* errbuf, const std::stop_token& stop) {
  MultiHandle multi;
  if (multi.m == nullptr) return unexpected(Error{ErrorKind::Transport, "无法初始化网络请求"});
  curl_multi_add_handle(multi.m, easy.h);
  multi.added = easy.h;

  // Atomic because the stop callback runs on the thread that requests the stop.
  std::atomic<bool> stopped{false};
  bool finished = false;
  CURLcode code = CURLE_OK;
  {
    // If the stop was already requested, the callback runs right here and the loop below is
    // skipped. Leaving this block unregisters it and waits for a call in progress, so the wake-up
    // cannot reach a destroyed multi handle.
    std::stop_callback on_stop(stop, [&] {
      stopped = true;
      curl_multi_wakeup(multi.m);
    });
    int running = 1;
    while (!stopped) {
      if (curl_multi_perform(multi.m, &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.m, &left)) {
          // Just one handle was added, so this is the result of our transfer.
          if (msg->msg == CURLMSG_DONE) code = msg->data.result;
        }
        finished = true;
        break;
      }
      // Sleeps for at most a second; socket activity, a curl timer or curl_multi_wakeup ends the
      // wait earlier.
      if (curl_multi_poll(multi.m, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
  }
  // A transfer that finished before the stop was noticed keeps its result.
  if (!finished && stopped) return unexpected(Error{ErrorKind::Cancelled, "请求已取消"});
  if (!finished) return unexpected(Error{ErrorKind::Transport, "网络请求内部错误"});
  if (code == CURLE_WRITE_ERROR && transfer.truncated) code = CURLE_OK;  // our own cut, not a fault
  if (code == CURLE_WRITE_ERROR && transfer.sink_stopped) {
    return unexpected(Error{ErrorKind::Cancelled, std::string(kSinkStopped)});
  }
  if (code == CURLE_WRITE_ERROR && transfer.too_large) {
    // The shift by 20 turns bytes into MiB: 8388608 is shown as 8.
    return unexpected(Error{ErrorKind::Transport, fmt::format("响应内容超过 {} MiB 上限，已拒绝", transfer.max_body >> 20)});
  }
  // Looked at after a failure alone: if one address was refused but another connected, the
  // transfer counts as a success.
  if (code != CURLE_OK && transfer.refused_address) {
    return unexpected(Error{ErrorKind::Refused, std::string(transfer.receivers_only ? kReceiverAddressRefused : kAddressRefused)});
  }
  if (code != CURLE_OK) return unexpected(transfer_error(code, errbuf));

  long status = 0;
  curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
  // Any HTTP status makes a Response, a 404 or 500 included; errors are kept for exchanges that
  // did not complete.
  return Response{static_cast<int>(status), std::move(transfer.body), std::move(transfer.headers), transfer.truncated};
}

// The URL one hop of a public-only request goes to: http or https only, without user-info.
Expected<std::string, Error> public_target(const std::string& url) {
  // Applied to the first URL and to each redirect target alike. The fragment is dropped too, as it
  // is not part of what a server receives.
  auto parsed = parse_url(url);
  if (!parsed) return unexpected(refused("地址无效：" + parsed.error().message));
  if (parsed->scheme != "http" && parsed->scheme != "https") return unexpected(refused("只能访问 http 或 https 地址"));
  parsed->username.clear();
  parsed->password.clear();
  parsed->fragment.reset();
  return parsed->href();
}

// Redirects are followed here, one checked hop at a time, within one total time-out.
Result send_public(const Request& request, std::string url, const ClientOptions& options) {
  using Clock = std::chrono::steady_clock;
  const long total_ms = effective_timeout_ms(request, options);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(total_ms);
  const bool follow = request.follow_redirects && !request.bearer_key;
  for (int hop = 0;; ++hop) {
    auto target = public_target(url);
    if (!target) return unexpected(target.error());
    long remaining = 0;
    if (total_ms > 0) {
      // With 120000 ms in total and 2000 ms spent on the first hop, the second gets 118000. A rest
      // of zero must end here, because curl would read 0 as no limit.
      remaining = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (remaining <= 0) return unexpected(Error{ErrorKind::Timeout, "请求超时"});
    }
    // A new handle for each hop means a new connection, so the address check runs again every
    // time.
    EasyHandle easy;
    if (easy.h == nullptr) return unexpected(Error{ErrorKind::Transport, "无法初始化网络请求"});
    Transfer transfer;
    char errbuf[CURL_ERROR_SIZE] = {0};
    configure(easy, request, *target, options, transfer, errbuf);
    // Replaces the full time-out set by configure with what is left of the total.
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, remaining);
    Result result = perform(easy, transfer, errbuf, request.stop);
    if (!result.ok() || !follow) return result;
    const int status = result.value().status;
    char* location = nullptr;
    // With following switched off, curl still works out the absolute target and reports it here. A
    // 3xx answer without one, such as 304, is returned as it is.
    if (status < 300 || status > 399 || curl_easy_getinfo(easy.h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
      return result;
    }
    // With a limit of 5, hops 0 to 5 are sent; a redirect in the sixth answer is the error.
    if (hop >= options.max_redirects) {
      return unexpected(Error{ErrorKind::Transport, "重定向超过 " + std::to_string(options.max_redirects) + " 次"});
    }
    // `location` belongs to the easy handle, which is destroyed at the end of this round, so the
    // text is copied into `url` now.
    url = effective_url(location);
  }
}

}  // namespace

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post_json(std::string url, std::string body) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// Returns the first match when a header is repeated. Case is ignored, since HTTP/2 servers send
// names in lower case.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return value;
  }
  return std::nullopt;
}

// Refusals come before any network work: an invalid or already cancelled request does not even
// start curl.
Result Client::send(const Request& request) const {
  const std::string url = effective_url(request.url);
  if (auto problem = check_request(request, url)) return unexpected(std::move(*problem));
  if (request.stop.stop_requested()) return unexpected(Error{ErrorKind::Cancelled, "请求已取消"});
  if (!curl_ready()) return unexpected(Error{ErrorKind::Transport, "网络组件初始化失败"});
  if (options_.public_addresses_only) return send_public(request, url, options_);

  EasyHandle easy;
  if (easy.h == nullptr) return unexpected(Error{ErrorKind::Transport, "无法初始化网络请求"});
  Transfer transfer;
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(easy, request, url, options_, transfer, errbuf);
  Result result = perform(easy, transfer, errbuf, request.stop);
  // Read while `easy` is alive, because the certificate list belongs to it.
  if (result.ok() && options_.read_peer_key) result.value().peer_key_pin = peer_key_pin(easy.h);
  return result;
}

Client build_http_client() {
  return Client(ClientOptions{std::string("Veltora/") + kVersion, kSharedTimeout});
}

// Without a user agent option, curl sends no User-Agent header.
Client client_with_timeout(std::chrono::milliseconds timeout) {
  return Client(ClientOptions{std::nullopt, timeout});
}

// Hashes the public key part of the certificate rather than the whole of it, so a certificate
// renewed with the same key keeps its pin. The result has the form CURLOPT_PINNEDPUBLICKEY
// accepts; any failure gives an empty string.
std::string public_key_pin_of_pem(std::string_view certificate_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())),
                                                &BIO_free);
  if (!bio) return {};
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return {};
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the output buffer. It is freed right after
  // hashing, before the result is checked, so no path leaks it.
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  if (len <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  const bool hashed = EVP_Digest(der, static_cast<size_t>(len), digest, &digest_len, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!hashed) return {};
  return "sha256//" + base64_encode(std::span<const uint8_t>(digest, digest_len));
}

// An empty result means a key may be sent to this URL; otherwise it is the text to show. Without
// flags curl guesses no scheme, so a bare host name counts as unparsable.
std::string key_url_problem(std::string_view url) {
  const std::string text(url);
  UrlHandle parsed;
  if (parsed.u == nullptr || text.find('\0') != std::string::npos ||
      curl_url_set(parsed.u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return "地址无法解析：" + text;
  }
  if (parsed.part(CURLUPART_USER) || parsed.part(CURLUPART_PASSWORD)) {
    return "地址中不能包含用户名或密码";
  }
  const std::string scheme = parsed.part(CURLUPART_SCHEME).value_or("");
  if (scheme == "https") return "";
  // Plain http is accepted where the traffic stays on this machine.
  if (scheme == "http" && is_loopback_host(parsed.part(CURLUPART_HOST).value_or(""))) return "";
  return "携带 API Key 的请求只能发往 https:// 地址（本机地址可用 http://）";
}

// Refuses all ASCII control characters, the tab included; an empty value passes. The unsigned type
// matters: UTF-8 bytes from 0x80 up would be negative as signed char and fail the first
// comparison.
bool is_header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// A known prefix gets its new target in place and keeps its rank, which counts because
// effective_url takes the first match.
void redirect_prefix(std::string from, std::string to) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  for (auto& entry : h.redirects) {
    if (entry.first == from) {
      entry.second = std::move(to);
      return;
    }
  }
  h.redirects.emplace_back(std::move(from), std::move(to));
}
void clear_redirects() {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.redirects.clear();
}
// A cap of zero switches the limit off. An empty `only` applies it to every URL, otherwise to
// those ending with that text.
void set_timeout_cap(std::chrono::milliseconds cap, std::string only) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.timeout_cap_only = std::move(only);
  h.timeout_cap_ms = cap.count();
}
// Replaces the whole list, unlike the two functions below, which append.
void allow_addresses(std::vector<std::string> literals) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.allowed_addresses = std::move(literals);
}
void add_connect_to(std::string entry) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.connect_to.push_back(std::move(entry));
}
void add_resolve(std::string entry) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.resolve.push_back(std::move(entry));
}
void set_ca_pem(std::string pem) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.ca_pem = std::move(pem);
}
// Leaves the redirects and the time-out cap in force; they have their own functions.
void clear_site_hooks() {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.allowed_addresses.clear();
  h.connect_to.clear();
  h.resolve.clear();
  h.ca_pem.clear();
}
}  // namespace test_hooks
#endif

}  // namespace veltora::http
