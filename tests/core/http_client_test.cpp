#include "core/http_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/fake_ai_platform.h"

namespace {

using namespace std::chrono_literals;
using veltora::http::Client;
using veltora::http::ErrorKind;
using veltora::http::Request;
using veltora::testing::Fault;
using veltora::testing::FakeAiPlatform;
namespace fake_ai = veltora::testing::fake_ai;

TEST(HttpClient, SharedClientSendsItsUserAgentAndTheKeyAsBearer) {
  FakeAiPlatform fake;
  Request request = Request::post_json(fake.url("/p/chat/completions"), R"({"model":"m"})");
  request.bearer_key = "sk-test-123";
  auto result = veltora::http::build_http_client().send(request);

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().status, 200);
  EXPECT_EQ(nlohmann::json::parse(result.value().body)["choices"][0]["message"]["content"], "OK");
  EXPECT_EQ(result.value().header("content-type"), "application/json");

  auto seen = fake.requests_to("/p/chat/completions");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("User-Agent"), "Veltora/0.1.52");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test-123");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"model":"m"})");
}

TEST(HttpClient, DedicatedClientSendsNoUserAgent) {
  FakeAiPlatform fake;
  auto result = veltora::http::client_with_timeout(5s).send(Request::get(fake.url("/p/models?x=1")));
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto seen = fake.requests_to("/p/models");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_header("User-Agent"));
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_EQ(seen[0].query, "x=1");
}

TEST(HttpClient, KeyUrlGuard) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", true},
      {"HTTPS://api.example.com", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://127.3.4.5/v1", true},
      {"http://localhost:9/v1", true},
      {"http://LOCALHOST/v1", true},
      {"http://[::1]:9/v1", true},
      {"http://api.example.com/v1", false},
      {"http://127.0.0.1.example.com/v1", false},
      {"http://10.0.0.1/v1", false},
      {"https://user:pass@api.example.com/v1", false},
      {"http://user@127.0.0.1/v1", false},
      {"ftp://127.0.0.1/v1", false},
      {"file:///etc/passwd", false},
      {"api.example.com/v1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(veltora::http::key_url_problem(c.url).empty(), c.allowed);
  }
}

TEST(HttpClient, RefusesKeyCarryingCallsBeforeSending) {
  FakeAiPlatform fake;
  Client client = veltora::http::build_http_client();
  const std::string port = std::to_string(fake.port());
  struct Case {
    std::string url;
    std::string key;
  };
  const Case cases[] = {
      {"http://user:pw@127.0.0.1:" + port + "/p/models", "sk-ok"},
      {"ftp://127.0.0.1:" + port + "/p/models", "sk-ok"},
      {fake.url("/p/models"), "sk-a\r\nX-Injected: 1"},
      {fake.url("/p/models"), "sk-a\nb"},
      {fake.url("/p/models"), std::string("sk-a\0b", 6)},
      {fake.url("/p/models"), "sk-a\tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " / " + c.key);
    Request request = Request::get(c.url);
    request.bearer_key = c.key;
    auto result = client.send(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Refused);
    EXPECT_FALSE(result.error().message.empty());
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClient, RedirectsAreNeverFollowedWithAKey) {
  FakeAiPlatform fake;
  auto redirect = fake_ai::reply(302, "");
  redirect.headers.emplace_back("Location", fake.url("/target"));
  fake.on("/redir", [redirect](const auto&) { return redirect; });
  fake.on("/target", [](const auto&) { return fake_ai::reply(200, "{}"); });
  Client client = veltora::http::build_http_client();

  Request keyed = Request::get(fake.url("/redir"));
  keyed.bearer_key = "sk-secret";
  keyed.follow_redirects = true;  // ignored for a keyed call
  auto result = client.send(keyed);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().status, 302);
  EXPECT_TRUE(fake.requests_to("/target").empty());

  Request plain = Request::get(fake.url("/redir"));
  EXPECT_EQ(client.send(plain).value().status, 302);
  plain.follow_redirects = true;
  EXPECT_EQ(client.send(plain).value().status, 200);
  ASSERT_EQ(fake.requests_to("/target").size(), 1u);
  EXPECT_FALSE(fake.requests_to("/target")[0].has_header("Authorization"));
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  auto result = veltora::http::build_http_client().send(Request::get("file:///etc/hostname"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Transport);
}

TEST(HttpClient, TransportFaultsAreErrors) {
  FakeAiPlatform fake;
  fake.enqueue("/short", [] {
    auto r = fake_ai::reply(200, fake_ai::chat_body("a long enough answer to be cut in half"));
    r.short_body = true;
    return r;
  }());
  fake.enqueue("/slow", fake_ai::slow(10s, fake_ai::reply(200, "{}")));
  Client client = veltora::http::build_http_client();

  // Only the silent server gets a short time-out: the others must fail by themselves, however busy
  // the machine.
  struct Case {
    std::string url;
    ErrorKind kind;
    std::chrono::milliseconds timeout = 120s;
  };
  const Case cases[] = {
      {fake.fault_url(Fault::Close) + "/v1/models", ErrorKind::Transport},
      {fake.fault_url(Fault::Reset) + "/v1/models", ErrorKind::Transport},
      {fake.url("/short"), ErrorKind::Transport},
      {fake.url("/slow"), ErrorKind::Timeout, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request request = Request::post_json(c.url, "{}");
    request.timeout = c.timeout;
    auto result = client.send(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
    EXPECT_FALSE(result.error().message.empty());
  }
  EXPECT_EQ(fake.requests().size(), 4u);
}

TEST(HttpClient, StopTokenAbortsARequestInFlight) {
  FakeAiPlatform fake;
  fake.enqueue("/hang", fake_ai::slow(30s, fake_ai::reply(200, "{}")));
  std::stop_source stop;
  std::jthread stopper([&] {
    fake.wait_for_requests(1, 10s);
    stop.request_stop();
  });
  Request request = Request::get(fake.url("/hang"));
  request.stop = stop.get_token();
  auto result = veltora::http::build_http_client().send(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);

  // Already stopped: nothing is sent.
  auto again = veltora::http::build_http_client().send(request);
  EXPECT_EQ(again.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(HttpClient, CopiesShareOneCacheAcrossThreads) {
  FakeAiPlatform fake;
  Client client = veltora::http::build_http_client();
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, copy = client] {
      for (int i = 0; i < 10; ++i) {
        auto result = copy.send(Request::get(fake.url("/p/models")));
        if (result.ok() && result.value().status == 200) ++ok;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(ok.load(), 80);
  EXPECT_EQ(fake.requests().size(), 80u);
}

#ifdef VELTORA_TEST_HOOKS
TEST(HttpClient, TestHookRedirectsPublicHostsToTheFake) {
  FakeAiPlatform fake;
  veltora::http::test_hooks::redirect_prefix("https://api.public-ai.test", fake.url("/hooked"));
  Request request = Request::get("https://api.public-ai.test/v1/models");
  request.bearer_key = "sk-x";
  auto result = veltora::http::build_http_client().send(request);
  veltora::http::test_hooks::clear_redirects();

  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_EQ(fake.requests_to("/hooked/v1/models").size(), 1u);
}
#endif

}  // namespace
