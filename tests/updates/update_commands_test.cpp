// The update commands through a real bridge: the check against a signed manifest on a local HTTPS
// server whose authority only the test trusts, and the preferences.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/http_client.h"
#include "fakes/fake_web_site.h"
#include "projects/project_bridge.h"
#include "signing_key.h"
#include "updates/manifest.h"
#include "updates/update_check.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::updates {
namespace {

using nlohmann::json;
using testing::FakeWebSite;
namespace site_reply = testing::site_reply;

// gtest builds a new fixture for each test, so each one signs with its own key. Members are
// initialised before the constructor body runs, which is why the body can already hand the public
// half of `key` to the hook.
class UpdateCommands : public testing::ProjectBridgeTest {
 protected:
  UpdateCommands() : ProjectBridgeTest({update_commands()}) {
    test_hooks::set_manifest_url("https://site.test/updates/manifest.json");
    test_hooks::set_public_key(key.public_key_base64());
  }
  // The address and key are set through free functions and outlive this object, so they are
  // replaced here; otherwise a later test would still see this test's key.
  ~UpdateCommands() override {
    test_hooks::set_manifest_url("");
    test_hooks::set_public_key("");
  }

  // Serves `body` as the manifest (and `signature` beside it) for the next few seconds' queries.
  void publish(const std::string& body, std::optional<std::string> signature = std::nullopt, int status = 200) {
    // The check asks for the manifest with the current second in `?t=`, so a reply is laid out for
    // each of ten seconds: with now = 1000, t runs from 1000 to 1009. A check that starts later
    // than that asks for a path that was not put here.
    const std::int64_t now = unix_now();
    for (std::int64_t t = now; t < now + 10; ++t) {
      site.put("/updates/manifest.json?t=" + std::to_string(t), SiteReplyOf(status, body));
      // Without an explicit signature the body is signed as given, so even a malformed body
      // carries a valid one. `status` applies to the manifest only.
      site.put("/updates/manifest.json.sig?t=" + std::to_string(t),
               site_reply::text(signature.value_or(key.sign(body))));
    }
  }
  static testing::SiteReply SiteReplyOf(int status, const std::string& body) {
    testing::SiteReply reply = site_reply::text(body, "application/json");
    reply.status = status;
    return reply;
  }
  // Reads the row directly and not through a command, so the result is what was really stored. An
  // empty string means there is no row, which is how the tests show that nothing was written.
  std::string stored_config() {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT value FROM app_settings WHERE key = 'update_config'");
    return st.step() ? st.text(0) : std::string();
  }

  // An empty `platform` stands for the platform this build runs on. The `\n` in the raw string
  // stays a backslash and an n, so it reaches the parser as a JSON escape.
  static std::string manifest(const std::string& version, bool mandatory, const std::string& platform = "") {
    const std::string key = platform.empty() ? std::string(platform_key()) : platform;
    return R"({"version":")" + version + R"(","release_date":"2026-12-01","release_notes":"一\n二","mandatory":)" +
           (mandatory ? "true" : "false") + R"(,"platforms":{")" + key +
           R"(":{"download_url":"https://site.test/dl/update.tar.xz","file_size":123,"checksum":"abc"}}})";
  }

  test::SigningKey key;
  FakeWebSite site{FakeWebSite::Options{true}};
  // Declared after `site` because it refers to it; members are destroyed in reverse order, so the
  // redirection goes before the server does.
  testing::SiteHostsToFake hosts{site, {"site.test"}};
};

TEST_F(UpdateCommands, ANewerSignedReleaseIsReportedAndTheCheckTimeRecorded) {
  publish(manifest("0.1.60", false));
  // Taken before the call, so the recorded time can be checked as a lower bound without knowing
  // the exact second.
  const std::int64_t before = unix_now();
  const auto answer = call("check_for_update");
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  // The expected text is parsed and dumped again so that layout and member order cannot make the
  // comparison fail.
  EXPECT_EQ(answer.body.dump(),
            json::parse(R"({"checksum":"abc","current_version":"0.1.52","download_url":"https://site.test/dl/update.tar.xz",)"
                        R"("file_size":123,"has_update":true,"latest_version":"0.1.60","mandatory":false,"release_notes":"一\n二"})")
                .dump());
  // Nothing was stored before, so the startup flag must have been written with its default along
  // with the time.
  const json stored = json::parse(stored_config());
  EXPECT_GE(stored["last_check_time"].get<std::int64_t>(), before);
  EXPECT_EQ(stored["auto_check_on_startup"], true);
  // No agent header, and the signature was fetched beside the manifest.
  const auto requests = site.requests();
  // One check makes exactly two requests, the manifest first; the indexes below rely on that
  // order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].has_header("User-Agent"));
  EXPECT_TRUE(requests[1].path.ends_with("/manifest.json.sig"));

  // The same version and a skipped one report nothing; a mandatory one is never hidden.
  publish(manifest("v0.1.52", false));
  EXPECT_EQ(ok("check_for_update")["has_update"], false);
  ok("skip_version", {{"version", "0.1.60"}});
  // This covers seconds that already have a reply, so the test counts on the newer reply being the
  // one served.
  publish(manifest("0.1.60", false));
  EXPECT_EQ(ok("check_for_update")["has_update"], false);
  publish(manifest("0.1.60", true));
  EXPECT_EQ(ok("check_for_update")["has_update"], true);
  // Reporting a mandatory release does not clear the skipped version, and the checks in between
  // have kept it too.
  EXPECT_EQ(json::parse(stored_config())["skip_version"], "0.1.60");
}

TEST_F(UpdateCommands, AnythingButAVerifiedManifestForThisPlatformIsRefusedWithoutAWrite) {
  const test::SigningKey stranger;
  const std::string body = manifest("0.1.60", false);
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string error;
  };
  // The tampered case serves a 0.1.61 manifest beside the signature of the 0.1.60 one. The cases
  // from "other platform" on carry a valid signature, so their refusal has to come from the
  // platform lookup, the parser or the HTTP status.
  const std::vector<Case> cases = {
      {"unsigned", [&] {
         publish(body);
         // Lays 404s over the signatures just published while the manifest stays available. The
         // bound is read again on each turn, so the 404s reach at least as far as those signatures
         // even if the second changes in between.
         for (std::int64_t t = unix_now(); t < unix_now() + 10; ++t) {
           site.put("/updates/manifest.json.sig?t=" + std::to_string(t), site_reply::status(404));
         }
       }, "更新清单签名校验失败"},
      {"tampered", [&] { publish(manifest("0.1.61", false), key.sign(body)); }, "更新清单签名校验失败"},
      {"wrong key", [&] { publish(body, stranger.sign(body)); }, "更新清单签名校验失败"},
      {"other platform", [&] { publish(manifest("0.1.60", false, "windows")); }, "当前平台暂无可用更新"},
      {"trailing text", [&] { publish(body + " x"); }, "更新清单解析失败: "},
      {"server error", [&] { publish(body, std::nullopt, 500); }, "更新服务器返回错误: 500 Internal Server Error"},
      {"not modified", [&] { publish(body, std::nullopt, 304); }, "更新服务器返回错误: 304 Not Modified"},
  };
  for (const auto& c : cases) {
    c.publish();
    const std::string text = error("check_for_update");
    // Only the start is compared, because the parse failure goes on with the parser's own detail
    // after the colon.
    EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
    // A failed check must not record its time either, unlike a successful one.
    EXPECT_EQ(stored_config(), "") << c.name;
  }
}

// A build without a configured server or key says so, and its checks answer at once; nothing is looked
// up or asked.
TEST_F(UpdateCommands, ABuildWithoutAnUpdateSourceAsksNoServer) {
  // A good release is on offer throughout, so the refusals below cannot come from an empty site.
  publish(manifest("0.1.60", false));
  // Were a request made, it would reach the fake and be seen, never a resolver.
  testing::SiteHostsToFake all_hosts{site, {"site.test", "updates.veltora.invalid", "updates.example.invalid"}};
  // The third build has both an https address and a key, but its host is under `.invalid`, a
  // top-level domain reserved never to resolve; it must count as having no source.
  const std::vector<std::pair<std::string, std::string>> builds = {
      {"", key.public_key_base64()},  // the built-in placeholder address
      {"https://site.test/updates/manifest.json", ""},  // no key
      {"https://updates.example.invalid/updates/manifest.json", key.public_key_base64()},
  };
  for (const auto& [url, public_key] : builds) {
    test_hooks::set_manifest_url(url);
    test_hooks::set_public_key(public_key);
    EXPECT_EQ(ok("has_update_source"), false) << url;
    EXPECT_EQ(error("check_for_update"), kNoUpdateSource) << url;
    EXPECT_EQ(error("download_update", {{"url", "https://site.test/dl/update.tar.xz"}, {"checksum", "abc"}}),
              kNoUpdateSource)
        << url;
  }
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(stored_config(), "");

  // The counter-check: with the address and key back, the same site yields an update, so the
  // refusals came from the configuration alone.
  test_hooks::set_manifest_url("https://site.test/updates/manifest.json");
  test_hooks::set_public_key(key.public_key_base64());
  EXPECT_EQ(ok("has_update_source"), true);
  EXPECT_EQ(ok("check_for_update")["has_update"], true);
}

TEST_F(UpdateCommands, OnlyHttpsIsSpokenAndRedirectsAreBounded) {
  // A second server spoken to over plain http; its request list shows whether the client ever gave
  // in to http.
  FakeWebSite plain;
  const std::string body = manifest("0.1.60", false);
  const std::int64_t now = unix_now();
  for (std::int64_t t = now; t < now + 10; ++t) {
    const std::string q = "?t=" + std::to_string(t);
    site.put("/to-http/manifest.json" + q,
             site_reply::redirect(302, "http://127.0.0.1:" + std::to_string(plain.port()) + "/updates/manifest.json" + q));
    // hop0 to hop11 each send the client on to the next, twelve redirects in a row, and hop12 has
    // no reply registered here. The client has to give up on the way.
    for (int hop = 0; hop < 12; ++hop) {
      site.put("/hop" + std::to_string(hop) + "/manifest.json" + q,
               site_reply::redirect(302, "https://site.test/hop" + std::to_string(hop + 1) + "/manifest.json" + q));
    }
  }
  plain.put("/updates/manifest.json", site_reply::text(body));

  test_hooks::set_manifest_url("http://127.0.0.1:" + std::to_string(plain.port()) + "/updates/manifest.json");
  // The call in the message is evaluated only if the expectation fails.
  EXPECT_TRUE(error("check_for_update").starts_with("无法连接更新服务器: ")) << error("check_for_update");
  test_hooks::set_manifest_url("https://site.test/to-http/manifest.json");
  EXPECT_TRUE(error("check_for_update").starts_with("无法连接更新服务器: "));
  test_hooks::set_manifest_url("https://site.test/hop0/manifest.json");
  EXPECT_TRUE(error("check_for_update").starts_with("无法连接更新服务器: "));
  // Neither the direct http address nor the redirect to it may have led to a request.
  EXPECT_TRUE(plain.requests().empty());
  // Nothing is expected to listen on port 1, so the connection is refused at once. This text is
  // complete in itself, hence the exact comparison.
  test_hooks::set_manifest_url("https://127.0.0.1:1/updates/manifest.json");
  EXPECT_EQ(error("check_for_update"), "无法连接更新服务器：网络连接失败");
  EXPECT_EQ(stored_config(), "");
}

TEST_F(UpdateCommands, ASilentServerIsATimeOutAndEveryStatusHasItsPhrase) {
  testing::SiteReply stalled = site_reply::text(manifest("0.1.60", false), "application/json");
  stalled.stall = std::chrono::seconds(5);
  const std::int64_t now = unix_now();
  for (std::int64_t t = now; t < now + 10; ++t) site.put("/updates/manifest.json?t=" + std::to_string(t), stalled);
  // The cap of 300 ms runs out long before the 5 s stall. It is held outside the fixture, so it is
  // set around this one call only.
  http::test_hooks::set_timeout_cap(std::chrono::milliseconds(300));
  const std::string text = error("check_for_update");
  http::test_hooks::set_timeout_cap(std::chrono::milliseconds(0));
  EXPECT_EQ(text, "无法连接更新服务器：连接超时，请检查网络后重试");
  EXPECT_EQ(stored_config(), "");

  // 599 and 306 have no reason phrase in use and get the placeholder text.
  const std::vector<std::pair<int, std::string>> phrases = {
      {200, "200 OK"}, {304, "304 Not Modified"}, {404, "404 Not Found"}, {418, "418 I'm a teapot"},
      {500, "500 Internal Server Error"}, {599, "599 <unknown status code>"}, {306, "306 <unknown status code>"}};
  for (const auto& [status, line] : phrases) EXPECT_EQ(status_line(status), line);
}

TEST_F(UpdateCommands, PreferencesKeepAllThreeKeysAndChangeOneAtATime) {
  const std::string defaults = R"({"auto_check_on_startup":true,"last_check_time":null,"skip_version":null})";
  EXPECT_EQ(ok("get_update_config").dump(), json::parse(defaults).dump());
  // Members left out take their defaults, and the row is written with all three keys.
  ok("set_update_config", {{"config", json::object()}});
  EXPECT_EQ(stored_config(), defaults);
  // The unknown `x` is dropped. skip_version is absent here and so null, until the next call
  // changes it alone; an empty string is stored as such and not as null.
  ok("set_update_config", {{"config", {{"auto_check_on_startup", false}, {"last_check_time", 5}, {"x", 1}}}});
  ok("skip_version", {{"version", ""}});
  EXPECT_EQ(stored_config(), R"({"auto_check_on_startup":false,"last_check_time":5,"skip_version":""})");
  // One member of the wrong type refuses the whole call, and the row compared below is still the
  // earlier one.
  for (const json& bad : {json{{"auto_check_on_startup", "no"}}, json{{"last_check_time", 1.5}},
                          json{{"skip_version", 3}}, json("text")}) {
    EXPECT_NE(call("set_update_config", {{"config", bad}}).status, 200) << bad;
  }
  EXPECT_NE(call("skip_version", json::object()).status, 200);
  EXPECT_EQ(stored_config(), R"({"auto_check_on_startup":false,"last_check_time":5,"skip_version":""})");
  // A damaged record reads as the defaults, and a skip writes the defaults with it.
  pool.execute("UPDATE app_settings SET value = '{\"auto_check_on_startup\":\"yes\"}' WHERE key = 'update_config'");
  EXPECT_EQ(ok("get_update_config").dump(), json::parse(defaults).dump());
  // The earlier false and 5 went with the overwritten row, so the skip starts from the defaults:
  // true, null and the new version.
  ok("skip_version", {{"version", "0.1.60"}});
  EXPECT_EQ(stored_config(), R"({"auto_check_on_startup":true,"last_check_time":null,"skip_version":"0.1.60"})");
}

}  // namespace
}  // namespace veltora::updates

#endif
