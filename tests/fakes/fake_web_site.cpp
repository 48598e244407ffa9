/*
 * Serves scripted replies over HTTP or HTTPS and records each request it handles, with a
 * certificate authority made in memory when TLS is on. Replies are looked up by host and target,
 * then by target alone, under a mutex shared with the test's thread. Beside the site stands a bare
 * listener that counts TCP connections and closes them. A further class, built with the test
 * hooks, sends chosen host names to running sites for as long as it lives.
 */
#include "fakes/fake_web_site.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/http_client.h"

namespace veltora::testing {
namespace {

std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("fake web site: deflateInit2");
  }
  // deflateBound gives the largest possible output, so the single Z_FINISH call below has room to
  // complete; the result is then cut to total_out.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ---- a certificate authority and a server certificate, made at start ----

struct Pki {
  // Owned by this struct. The pointers start null and the OpenSSL free functions accept null, so
  // destruction works for a plain HTTP site or after key generation threw halfway.
  EVP_PKEY* ca_key = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string ca_pem;
  ~Pki() {
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(ca);
    EVP_PKEY_free(ca_key);
  }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake web site: ") + what);
}

// `issuer` supplies the data for the authority key identifier; for a self-signed certificate pass
// the certificate itself. Call this before signing, because the signature covers the extensions.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate that the caller owns. A null issuer makes the subject its own
// issuer, as a root certificate needs.
X509* make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past tolerates small clock differences; validity ends 30 days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

void make_pki(Pki& pki, const std::vector<std::string>& names) {
  pki.ca_key = EVP_EC_gen("P-256");
  pki.key = EVP_EC_gen("P-256");
  check(pki.ca_key != nullptr && pki.key != nullptr, "key generation");

  pki.ca = make_cert(pki.ca_key, "Veltora test CA", nullptr, 1);
  add_extension(pki.ca, pki.ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(pki.ca, pki.ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be in place before the server certificate is built, whose "keyid" extension is taken from
  // this identifier.
  add_extension(pki.ca, pki.ca, NID_subject_key_identifier, "hash");
  check(X509_sign(pki.ca, pki.ca_key, EVP_sha256()) > 0, "CA signature");

  pki.cert = make_cert(pki.key, names.empty() ? "localhost" : names[0], pki.ca, 2);
  std::string san = "IP:127.0.0.1";
  for (const auto& n : names) san += ",DNS:" + n;
  add_extension(pki.cert, pki.ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(pki.cert, pki.ca, NID_subject_alt_name, san);
  add_extension(pki.cert, pki.ca, NID_ext_key_usage, "serverAuth");
  add_extension(pki.cert, pki.ca, NID_authority_key_identifier, "keyid");
  check(X509_sign(pki.cert, pki.ca_key, EVP_sha256()) > 0, "certificate signature");

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, pki.ca);
  char* data = nullptr;
  // The pointer refers to memory inside the BIO, so the text is copied before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  pki.ca_pem.assign(data, static_cast<size_t>(len));
  BIO_free(bio);
}

}  // namespace

namespace site_reply {
SiteReply page(std::string html) {
  SiteReply r;
  r.body = std::move(html);
  return r;
}
SiteReply text(std::string body, std::string content_type) {
  SiteReply r;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}
SiteReply status(int code, std::string body) {
  SiteReply r;
  r.status = code;
  r.body = std::move(body);
  return r;
}
SiteReply redirect(int code, std::string location) {
  SiteReply r;
  r.status = code;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}
}  // namespace site_reply

struct FakeWebSite::State {
  Options options;
  Pki pki;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  // Keys are "/path?query" or, for one host only, "a.com/path?query".
  std::map<std::string, SiteReply> files;
  std::vector<RecordedRequest> recorded;

  // Keeps the "?" with the query, so "/a" and "/a?x=1" are separate keys.
  static std::string target_of(const httplib::Request& req) {
    auto q = req.target.find('?');
    return q == std::string::npos ? req.path : req.path + req.target.substr(q);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
    request.arrived = std::chrono::steady_clock::now();
    // Has to be read before the header is erased below; the recorded copy keeps the header, so
    // tests still see what the client sent.
    const bool accepts_gzip = request.header("Accept-Encoding").find("gzip") != std::string::npos;
    // The server would otherwise compress on its own; the script decides instead.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

    SiteReply reply = site_reply::status(404, "not found");
    {
      // Covers the recording, the lookup and the stall; the body is compressed and sent without
      // the lock.
      std::unique_lock lock(mutex);
      recorded.push_back(request);
      std::string host = req.get_header_value("Host");
      // Drops the port: "a.com:8080" becomes "a.com" and "[::1]:80" becomes "[::1]". A bare
      // "[::1]" ends in "]" and is kept whole, since its last colon belongs to the address.
      host = host.substr(0, host.rfind(':') == std::string::npos || host.back() == ']' ? host.size() : host.rfind(':'));
      if (auto it = files.find(host + target_of(req)); it != files.end()) {
        reply = it->second;
      } else if (auto plain = files.find(target_of(req)); plain != files.end()) {
        reply = plain->second;
      }
      // The wait releases the mutex, so other requests proceed, and it ends early when the site
      // stops. `reply` is a copy, so a put() during the stall does not alter this answer.
      if (reply.stall.count() > 0) changed.wait_for(lock, reply.stall, [&] { return stopping; });
    }
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.set_header(key, value);
    // Shared ownership is needed because the chunked provider runs after this function has
    // returned.
    auto body = std::make_shared<std::string>(reply.body);
    if (reply.gzip && accepts_gzip) {
      *body = gzip(*body);
      res.set_header("Content-Encoding", "gzip");
    }
    if (reply.chunked) {
      // Called repeatedly with the number of bytes sent so far. A 20000-byte body goes out as
      // 8192, 8192 and 3616 bytes, and the next call finds nothing left and ends the stream.
      res.set_chunked_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body->size()) {
          sink.write(body->data() + offset, std::min<size_t>(body->size() - offset, 8192));
        } else {
          sink.done();
        }
        return true;
      });
      return;
    }
    res.set_content(*body, reply.content_type.c_str());
  }
};

FakeWebSite::FakeWebSite() : FakeWebSite(Options{}) {}

FakeWebSite::FakeWebSite(Options options) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.options = std::move(options);
  if (s.options.tls) {
    // The certificate must exist before the TLS server is constructed from it.
    make_pki(s.pki, s.options.names);
    s.server = std::make_unique<httplib::SSLServer>(s.pki.cert, s.pki.key);
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  check(s.server->is_valid(), "server set-up");
  // A stalled reply holds its worker for the whole wait, so the pool leaves others for parallel
  // requests.
  s.server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  s.server->set_keep_alive_max_count(1);
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  s.server->Get(".*", handler);
  s.server->Post(".*", handler);
  s.server->Options(".*", handler);
  if (s.options.port == 0) {
    s.port = s.server->bind_to_any_port(s.options.address);
  } else {
    // bind_to_port reports only success or failure; -1 lets the check below treat both ways of
    // binding alike.
    s.port = s.server->bind_to_port(s.options.address, s.options.port) ? s.options.port : -1;
  }
  check(s.port > 0, "cannot bind");
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: set the flag, wake stalled replies, then stop and join. Without the wake-up,
// the join could last as long as the longest stall.
FakeWebSite::~FakeWebSite() {
  auto& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  s.server->stop();
  if (s.thread.joinable()) s.thread.join();
}

int FakeWebSite::port() const { return state_->port; }
bool FakeWebSite::tls() const { return state_->options.tls; }
// Empty for a plain HTTP site, where no certificates are made.
const std::string& FakeWebSite::ca_pem() const { return state_->pki.ca_pem; }

// Putting the same target again replaces the earlier reply, which otherwise serves any number of
// requests.
void FakeWebSite::put(const std::string& target, SiteReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->files[target] = std::move(reply);
}

std::vector<RecordedRequest> FakeWebSite::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

// Takes no lock itself, because requests() does and std::mutex cannot be locked twice by one
// thread.
std::vector<std::string> FakeWebSite::targets() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
  return out;
}

void FakeWebSite::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->recorded.clear();
}

// ---- connection counter ----

struct ConnectionCounter::State {
  int socket = -1;
  // Atomics suffice here: the thread counts while the test reads, and no other shared state has to
  // change with them.
  std::atomic<int> accepted{0};
  std::atomic<bool> stopping{false};
  std::thread thread;
};

ConnectionCounter::ConnectionCounter(const std::string& address, int port) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s.socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  check(inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1, "counter address");
  // Listening starts before the thread does, so connections made right after construction wait in
  // the backlog and are still counted.
  check(::bind(s.socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s.socket, 16) == 0,
        "counter bind");
  s.thread = std::thread([&s] {
    while (!s.stopping) {
      pollfd p{s.socket, POLLIN, 0};
      // The 50 ms limit lets the loop look at `stopping` regularly; a blocking accept would keep
      // the destructor waiting for a connection.
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept(s.socket, nullptr, nullptr);
      if (conn >= 0) {
        ++s.accepted;
        ::close(conn);
      }
    }
  });
}

// The socket is closed after the join, so the thread does not poll a descriptor that is already
// gone.
ConnectionCounter::~ConnectionCounter() {
  state_->stopping = true;
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->socket);
}

int ConnectionCounter::accepted() const { return state_->accepted; }

#ifdef VELTORA_TEST_HOOKS
SiteHostsToFake::SiteHostsToFake(const FakeWebSite& site, const std::vector<std::string>& names)
    : SiteHostsToFake(std::vector<const FakeWebSite*>{&site}, names) {}

// Starts from cleared hooks, so nothing is left from an earlier test. The hooks are shared by the
// whole program, so a second object alive at the same time would wipe the first one's entries.
SiteHostsToFake::SiteHostsToFake(const std::vector<const FakeWebSite*>& sites, const std::vector<std::string>& names) {
  http::test_hooks::clear_site_hooks();
  http::test_hooks::allow_addresses({"127.0.0.1"});
  for (const FakeWebSite* site : sites) {
    const int port = site->tls() ? 443 : 80;
    for (const auto& name : names) {
      http::test_hooks::add_connect_to(name + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(site->port()));
    }
    if (site->tls()) http::test_hooks::set_ca_pem(site->ca_pem());
  }
}

SiteHostsToFake::~SiteHostsToFake() { http::test_hooks::clear_site_hooks(); }
#endif

}  // namespace veltora::testing
