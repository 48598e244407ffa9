#pragma once
// A fake web site for tests: an HTTP or HTTPS server on 127.0.0.1 (port chosen by the system) that
// serves scripted files and records every request. HTTPS uses a certificate authority made when the
// site starts; trust it through http::test_hooks::set_ca_pem(site.ca_pem()).
//
//   veltora::testing::FakeWebSite site;
//   site.put("/robots.txt", site_reply::text("User-agent: *\nAllow: /\n"));
//   site.put("/", site_reply::page("<a href=\"/about\">about</a>"));
//   SiteHostsToFake hosts(site, {"site.test"});   // http(s)://site.test now reaches the fake
//   ... fetch "https://site.test" ...
//   site.targets();   // {"/robots.txt", "/", ...}
//
// A target without a scripted reply answers 404.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_ai_platform.h"  // RecordedRequest

namespace veltora::testing {

struct SiteReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;     // body sent gzip-compressed with Content-Encoding: gzip
  bool chunked = false;  // body sent with chunked transfer coding
  std::chrono::milliseconds stall{0};  // wait this long before answering (cut short when the site stops)
};

namespace site_reply {
SiteReply page(std::string html);
SiteReply text(std::string body, std::string content_type = "text/plain");
SiteReply status(int code, std::string body = "");
SiteReply redirect(int code, std::string location);
}  // namespace site_reply

class FakeWebSite {
 public:
  struct Options {
    bool tls = false;
    std::string address = "127.0.0.1";
    int port = 0;  // 0: chosen by the system
    // Names the HTTPS certificate is valid for (127.0.0.1 always).
    std::vector<std::string> names = {"site.test", "www.site.test", "other.test", "multi.test"};
  };

  FakeWebSite();
  explicit FakeWebSite(Options options);
  ~FakeWebSite();
  FakeWebSite(const FakeWebSite&) = delete;
  FakeWebSite& operator=(const FakeWebSite&) = delete;

  int port() const;
  bool tls() const;
  // The certificate authority of an HTTPS site (PEM); empty for HTTP.
  const std::string& ca_pem() const;

  // `target` is the path, plus "?query" when the request carries one, optionally after a host name
  // ("www.site.test/") that the request's Host must name; that form wins. A later put replaces.
  void put(const std::string& target, SiteReply reply);

  std::vector<RecordedRequest> requests() const;
  // The target of every request so far, in arrival order.
  std::vector<std::string> targets() const;
  void clear_requests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Accepts TCP connections on an address and port and counts them; never answers.
class ConnectionCounter {
 public:
  ConnectionCounter(const std::string& address, int port);
  ~ConnectionCounter();
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;
  int accepted() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#ifdef VELTORA_TEST_HOOKS
// While alive: each name reaches the site (port 80 when it is plain HTTP, 443 when HTTPS), the
// public-address guard lets 127.0.0.1 through, and the site's certificate authority is trusted.
class SiteHostsToFake {
 public:
  SiteHostsToFake(const FakeWebSite& site, const std::vector<std::string>& names);
  // Several sites at once (a plain and a TLS one for the same names).
  SiteHostsToFake(const std::vector<const FakeWebSite*>& sites, const std::vector<std::string>& names);
  ~SiteHostsToFake();
  SiteHostsToFake(const SiteHostsToFake&) = delete;
  SiteHostsToFake& operator=(const SiteHostsToFake&) = delete;
};
#endif

}  // namespace veltora::testing
