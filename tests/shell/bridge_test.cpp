// The bridge server over real HTTP on 127.0.0.1: access checks, command answers, plug-in access,
// the event stream, embedded pages, and a flood of concurrent calls.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/staged_file.h"
#include "process/assets.h"
#include "process/events.h"
#include "process/runtime.h"
#include "router/plugins.h"
#include "shell/bridge_files.h"
#include "shell/bridge_server.h"
#include "support/test_support.h"

namespace veltora {
namespace {

using nlohmann::json;

// Each test drives a freshly started server from outside, over HTTP clients or raw sockets, and
// judges it by status, body, headers and the files it leaves on disk. start() builds the server
// from its options and puts it in server_, from which client() and auth() take port and token at
// each call, so they follow a restart. A test that needs other options stops the running server,
// then calls start() again. Raw sockets stand in where a test has to pause, trickle or pipeline a
// request. The file tests add a temporary data directory, and conditions the server reaches in its
// own time are polled.
class Bridge : public ::testing::Test {
 protected:
  // Takes the options by value and moves them into the server, so a test that restarts must fill a
  // new BridgeOptions. Whatever server was in server_ is destroyed by the assignment, which is why
  // tests call stop() on it first.
  void start(BridgeOptions options = {}) {
    // Replaces any hub the caller put in, so an event a test emits on hub_ reaches the streams of
    // whichever server is running.
    options.events = &hub_;
    server_ = std::make_unique<BridgeServer>(std::move(options));
    server_->start();
  }
  void SetUp() override { start(); }

  // Built anew for each call, so calls from different threads share no client. The 30-second read
  // time-out turns a server that stops answering into a failed Result instead of a hang.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Veltora-Token", server_->token()}}; }

  // The name goes into the path as given, so a caller that wants percent-encoding writes it
  // itself. The headers stand alone: no token is added, which lets the access tests leave it out
  // or spoil it.
  httplib::Result invoke(const std::string& name, const json& args, httplib::Headers headers) const {
    return client().Post(("/ipc/" + name).c_str(), headers, args.dump(), "application/json");
  }
  httplib::Result invoke(const std::string& name, const json& args = json::object()) const {
    return invoke(name, args, auth());
  }

  // Declared before server_, so it is destroyed after the server that holds its address.
  EventHub hub_;
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(Bridge, PingAndUnknownCommands) {
  auto ping = invoke("ping");
  // A Result is false when no HTTP answer came at all; the test must end here then, since reading
  // through it would be undefined.
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(json::parse(ping->body), "pong");

  auto unknown = invoke("x");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(json::parse(unknown->body), "Command x not found");
  // The name arrives percent-decoded and is reported exactly as received.
  auto spaced = invoke("Ping%20");
  // There are two spaces before "not": one decoded from %20 and one belonging to the message.
  EXPECT_EQ(json::parse(spaced->body), "Command Ping  not found");

  // A wrong argument type is reported with the argument, the command and the value found, and is a
  // 400, unlike the 404 of an unknown name.
  auto bad_args = invoke("ai_generate_cancel", {{"taskId", 5}});
  EXPECT_EQ(bad_args->status, 400);
  EXPECT_EQ(json::parse(bad_args->body),
            "invalid args `taskId` for command `ai_generate_cancel`: invalid type: integer `5`, expected a string");

  // An empty body counts as no arguments, while a body that is there has to be whole JSON: a lone
  // brace is a 400 even for a command without arguments.
  auto empty_body = client().Post("/ipc/ping", auth(), "", "application/json");
  EXPECT_EQ(json::parse(empty_body->body), "pong");
  auto broken = client().Post("/ipc/ping", auth(), "{", "application/json");
  EXPECT_EQ(broken->status, 400);
}

// Bodies are capped per command before they are read, and nesting is counted before anything is
// parsed, for commands with and without arguments.
TEST_F(Bridge, BodyCapsAndNestingAreCheckedBeforeParsing) {
  const auto post = [&](const std::string& name, const std::string& body) {
    return client().Post(("/ipc/" + name).c_str(), auth(), body, "application/json");
  };
  // 16 MiB of opening brackets breaks both the size cap and the nesting limit, so the 413 below,
  // rather than a recursion message, shows that the size is judged first.
  const std::string brackets(16u << 20, '[');
  auto small = post("ping", brackets);  // most commands: 1 MiB
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 413);
  EXPECT_EQ(json::parse(small->body), "请求过大（上限 1 MB）");

  // With its 8-byte opening and the closing brace this body is 91 bytes short of 16 MiB. Its
  // brackets never close, so it is not valid JSON, yet the answer names the recursion limit and
  // not a syntax error.
  auto lint = post("cf_lint_text", R"({"body":)" + std::string((16u << 20) - 100, '[') + "}");  // a large command
  ASSERT_TRUE(lint);
  EXPECT_EQ(lint->status, 400);
  EXPECT_EQ(json::parse(lint->body), "invalid args `body` for command `cf_lint_text`: recursion limit exceeded");

  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit counts the whole body: 66 levels are refused and 65 pass. Inside an object the
  // braces use one level, so an argument may nest 64 deep (1 + 64 = 65), while a bare array may
  // nest 65. Too much depth under a key is reported with that key, even one the command does not
  // know; otherwise the message names only the command.
  const struct {
    std::string name, body, answer;
  } cases[] = {
      {"ping", R"({"unused":)" + nested(65) + "}",
       "invalid args `unused` for command `ping`: recursion limit exceeded"},
      {"ping", nested(66), "invalid args for command `ping`: recursion limit exceeded"},
      {"ping", R"({"unused":)" + nested(64) + "}", "pong"},
      {"ping", nested(65), "pong"},
  };
  for (const auto& c : cases) {
    auto r = post(c.name, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body), c.answer) << c.body.substr(0, 20);
  }
  // A large command takes more than the small cap.
  auto big = post("cf_lint_text", json{{"body", std::string(2u << 20, 'x')}}.dump());
  ASSERT_TRUE(big);
  // Only the cap is under test: 2 MiB is over the 1 MiB of most commands, and whatever the command
  // itself answers is accepted.
  EXPECT_NE(big->status, 413) << big->body;
  EXPECT_EQ(invoke("ping")->status, 200);
}

TEST_F(Bridge, RefusesCallsWithoutTheTokenOrFromElsewhere) {
  const std::string port = std::to_string(server_->port());
  std::string wrong_same_length = server_->token();
  // Changes one character and keeps the length, so a comparison of lengths alone would let this
  // token through. Choosing b when the character is already a makes sure that it really differs.
  wrong_same_length[10] = wrong_same_length[10] == 'a' ? 'b' : 'a';
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"no token", {}},
      {"wrong token", {{"X-Veltora-Token", wrong_same_length}}},
      {"token prefix", {{"X-Veltora-Token", server_->token().substr(0, 32)}}},
      {"foreign host", {{"X-Veltora-Token", server_->token()}, {"Host", "evil.example:" + port}}},
      {"host without port", {{"X-Veltora-Token", server_->token()}, {"Host", "127.0.0.1"}}},
      {"host with another port", {{"X-Veltora-Token", server_->token()}, {"Host", "127.0.0.1:1"}}},
      {"foreign origin", {{"X-Veltora-Token", server_->token()}, {"Origin", "http://evil.example"}}},
      {"opaque origin", {{"X-Veltora-Token", server_->token()}, {"Origin", "null"}}},
      {"origin on another port", {{"X-Veltora-Token", server_->token()}, {"Origin", "http://127.0.0.1:1"}}},
  };
  for (const auto& c : cases) {
    // Passes the headers of the case instead of auth(). Where a case sets no Host, the client
    // sends the right one by itself, so each case is wrong in one respect only.
    auto res = invoke("ping", json::object(), c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
    // Without this header a browser keeps the answer from a page of another origin, and a refusal
    // must not grant that either.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  // Both loopback spellings of this server are fine, with or without the page's own origin.
  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port}) {
    auto res = invoke("ping", json::object(),
                      {{"X-Veltora-Token", server_->token()}, {"Host", host}, {"Origin", "http://" + host}});
    EXPECT_EQ(res->status, 200) << host;
  }
  // The page is served without a token, but its Host is checked all the same: a foreign name that
  // resolves to the loopback address gets 403.
  auto page_from_elsewhere = client().Get("/", {{"Host", "rebound.example:" + port}});
  EXPECT_EQ(page_from_elsewhere->status, 403);
}

TEST(PluginAccess, GrantListScopeAndWindow) {
  // Pins the exact size of the list, so a grant added or removed has to be acknowledged here as
  // well.
  EXPECT_EQ(plugin_grants().size(), 116u);
  EXPECT_TRUE(plugin_granted("plugin:window|internal_toggle_maximize"));
  for (const char* refused : {"plugin:window|close", "plugin:window|set_title", "plugin:window|hide",
                              "plugin:opener|open_path", "plugin:app|app_hide", "plugin:webview|create_webview"}) {
    EXPECT_FALSE(plugin_granted(refused)) << refused;
  }
  EXPECT_TRUE(opener_scope_allows("mailto:a@b.c"));
  EXPECT_TRUE(opener_scope_allows("tel:123"));
  EXPECT_TRUE(opener_scope_allows("http://x/y?z"));
  // The scheme is compared case-sensitively: https passes, Https does not.
  EXPECT_FALSE(opener_scope_allows("Https://x"));
  EXPECT_FALSE(opener_scope_allows("file:///etc"));
  const json args = {{"url", "https://example.com"}};
  // A result that tests true is a refusal, so false here means the call may go on. The next lines
  // change one thing at a time: another window label, then the third argument. The last shows that
  // the label must match as a whole, since "mainwindow" only begins with "main".
  EXPECT_FALSE(check_plugin_access("plugin:opener|open_url", "main", true, args));
  EXPECT_TRUE(check_plugin_access("plugin:opener|open_url", "report-preview", true, args));
  EXPECT_TRUE(check_plugin_access("plugin:opener|open_url", "main", false, args));
  EXPECT_TRUE(check_plugin_access("plugin:app|version", "mainwindow", true, json::object()));
}

TEST_F(Bridge, PluginCallsPassTheGrantListAndOpenerScope) {
  // %3A and %7C decode to the colon and the bar, so this is plugin:app|version; the next call
  // sends both characters as they are and must be understood alike.
  auto version = invoke("plugin%3Aapp%7Cversion");
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(json::parse(version->body), "0.1.52");
  EXPECT_EQ(json::parse(invoke("plugin:app|name")->body), "Veltora");

  auto set_title = invoke("plugin:window|set_title", {{"value", "x"}});
  // A plug-in call outside the grant list is answered 400 with a reason, not the 403 of a call
  // without the token.
  EXPECT_EQ(set_title->status, 400);
  EXPECT_NE(set_title->body.find("not allowed"), std::string::npos);
  auto open_path = invoke("plugin:opener|open_path", {{"path", "/etc/passwd"}});
  EXPECT_NE(open_path->body.find("not allowed"), std::string::npos);

  for (const char* url : {"file:///etc/passwd", "HTTPS://example.com", "javascript:alert(1)", "ftp://x"}) {
    auto refused = invoke("plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(refused->status, 400) << url;
    EXPECT_NE(refused->body.find("Not allowed to open url"), std::string::npos) << url;
  }
  // Inside the scope the call reaches the facility, which needs a desktop window here.
  auto in_scope = invoke("plugin:opener|open_url", {{"url", "https://example.com/a"}});
  // Opening the address can still fail here, so neither status nor result is fixed, only that the
  // access check did not stop it.
  EXPECT_EQ(in_scope->body.find("Not allowed"), std::string::npos);
}

// Reads Server-Sent-Events frames until `count` events arrived.
std::vector<std::pair<std::string, json>> read_events(const httplib::Client&, int port, const std::string& token,
                                                      size_t count) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30, 0);
  std::string buffer;
  std::vector<std::pair<std::string, json>> events;
  // The stream has no end of its own, so the receiver ends it: returning false makes the client
  // drop the connection. Get then reports a cancelled request, which is why its result is ignored.
  c.Get(("/events?token=" + token).c_str(), [&](const char* data, size_t len) {
    buffer.append(data, len);
    size_t end;
    // A piece from the network may hold half a frame or several. Whole frames, ended by a blank
    // line, are taken off the front and the rest waits in the buffer for the next piece.
    while ((end = buffer.find("\n\n")) != std::string::npos) {
      std::string frame = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      // A frame that begins with a colon is a comment in this format and must not count as an
      // event.
      if (frame.starts_with(":")) continue;
      auto nl = frame.find('\n');
      // "event: " is 7 characters, and a newline plus "data: " is 7 again. For "event:
      // probe-progress" the newline is at 21, so the name is the 14 characters from 7 on and the
      // JSON starts at 28.
      events.emplace_back(frame.substr(7, nl - 7), json::parse(frame.substr(nl + 7)));
    }
    return events.size() < count;
  });
  return events;
}

TEST_F(Bridge, EventStreamDeliversEveryEventInEmitOrder) {
  EXPECT_EQ(client().Get("/events")->status, 403);
  EXPECT_EQ(client().Get("/events?token=nope")->status, 403);

  constexpr size_t kEvents = 300;
  std::vector<std::pair<std::string, json>> a, b;
  // Each reader fills its own vector, which the test reads only after the join. Emitting waits
  // until the hub counts both subscribers, so neither stream can miss the first events.
  std::thread reader_a([&] { a = read_events(client(), server_->port(), server_->token(), kEvents); });
  std::thread reader_b([&] { b = read_events(client(), server_->port(), server_->token(), kEvents); });
  while (hub_.subscriber_count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Two emitting threads: each one's events keep their order, and both pages see one and the same order.
  std::thread other([&] {
    for (size_t i = 0; i < kEvents / 2; ++i) hub_.emit("side-event", {{"i", i}});
  });
  // The text holds a line break, which would end the data line if sent raw. JSON writes it as an
  // escape, so the frame stays in one piece and the reader gets the break back. This thread and
  // the other emit 150 events each, which makes up the 300 the readers wait for.
  for (size_t i = 0; i < kEvents / 2; ++i) hub_.emit("probe-progress", {{"i", i}, {"text", "第\n行"}});
  other.join();
  reader_a.join();
  reader_b.join();
  ASSERT_EQ(a.size(), kEvents);
  EXPECT_EQ(a, b);
  size_t next_main = 0, next_side = 0;
  for (const auto& [name, data] : a) {
    // One counter per event name: within each name i must run 0, 1, 2 and so on without a gap,
    // while the two names may interleave in any way.
    size_t& next = name == "probe-progress" ? next_main : next_side;
    EXPECT_EQ(data["i"], next++);
  }
  // Either thread may have come first. Only probe-progress events carry text, so the comparison
  // has substance when one of those leads.
  EXPECT_EQ(a.front().second.contains("text") ? a.front().second["text"] : json("第\n行"), "第\n行");
}

std::string sha256_base64(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 of the 32-byte digest is 44 characters, and EVP_EncodeBlock also writes a terminating
  // zero, so 45 bytes must fit. The returned length leaves the zero out, and resize cuts the
  // string to it.
  std::string out(64, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, sizeof digest));
  return out;
}

TEST_F(Bridge, ServesTheEmbeddedFrontEndWithAStrictPolicy) {
  auto page = client().Get("/");
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<div id=\"root\""), std::string::npos);

  // The policy admits exactly the inline script the served page carries.
  auto open = page->body.find("<script>");
  ASSERT_NE(open, std::string::npos);
  auto close = page->body.find("</script>", open);
  // 8 is the length of the opening tag. A browser hashes the exact bytes between the tags, white
  // space included, so nothing may be trimmed here.
  std::string inline_script = page->body.substr(open + 8, close - open - 8);
  // The policy is compared as a whole, so a directive added, dropped or reordered fails here, as
  // does a hash that no longer fits the script.
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-" + sha256_base64(inline_script) +
                "'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));

  // A path that names no asset gets the front page, so an address inside the application can be
  // loaded directly. Below /assets/ that would hand HTML to a page asking for a script, so a
  // missing asset there is a 404.
  auto deep_link = client().Get("/settings/keys");
  EXPECT_EQ(deep_link->status, 200);
  EXPECT_EQ(deep_link->body, page->body);
  EXPECT_EQ(client().Get("/assets/missing-1234.js")->status, 404);

  for (const auto& asset : embedded_assets()) {
    // Asking for identity obliges the server to send the asset unpacked, and its size must then be
    // the recorded original size.
    auto plain = client().Get(std::string(asset.path).c_str(), {{"Accept-Encoding", "identity"}});
    ASSERT_EQ(plain->status, 200) << asset.path;
    EXPECT_EQ(plain->body.size(), asset.original_size) << asset.path;
    EXPECT_EQ(plain->get_header_value("Content-Type"), content_type_for(asset.path));
  }
  httplib::Client raw("127.0.0.1", server_->port());
  // Keeps the client from unpacking the answer, so the size checked below is that of the bytes on
  // the wire. Brotli is chosen although gzip is named first, and the length equals the stored
  // size.
  raw.set_decompress(false);
  auto compressed = raw.Get("/index.html", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(compressed->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(compressed->body.size(), find_asset("/index.html")->size);
}

// Sleeps up to 2 ms at random so that calls finish in another order than they came; an answer
// matched by order instead of by call would then show. The generator is per thread because many
// threads run this at once.
json echo_later(CommandContext&, const CommandArgs& args) {
  thread_local std::mt19937 rng(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
  return args.integer("n");
}

std::atomic<int> g_runs{0};
// Counts before it echoes, so a command run twice shows in g_runs even if its client saw a single
// answer.
json counted_echo(CommandContext& ctx, const CommandArgs& args) {
  g_runs++;
  return echo_later(ctx, args);
}

// The command is called echo_later but runs the counting wrapper. It declares n as an integer, the
// argument the echo reads back.
const CommandEntry kFloodCommands[] = {
    {"echo_later", RunMode::Task, Managed::None, counted_echo, {{"n", ArgKind::Integer}}},
};

TEST_F(Bridge, ThousandConcurrentCallsAreEachAnsweredOnceWithTheirOwnResult) {
  CommandRouter router({kFloodCommands}, nullptr, spawn_detached);
  server_->stop();
  BridgeOptions options;
  // The lambda refers to the router on this test's stack, so no call may come in after the test
  // body ends; joining the clients waits for the last one.
  options.route = [&](CommandCall& call) { return router.route(call); };
  start(std::move(options));

  // The counter is global and would carry over when the test is repeated in one process.
  g_runs = 0;
  constexpr int kClients = 100, kCallsEach = 10;
  std::atomic<int> matched{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      auto c = client();
      for (int i = 0; i < kCallsEach; ++i) {
        // Gives each call a number of its own from 0 to 999: client 3's call 7 sends 37. An answer
        // delivered to the wrong connection therefore cannot match.
        int n = t * kCallsEach + i;
        auto res = c.Post("/ipc/echo_later", auth(), json({{"n", n}}).dump(), "application/json");
        bool ok = res && res->status == 200 && json::parse(res->body) == n;
        if (!ok) ADD_FAILURE() << "call " << n << ": " << (res ? res->body : httplib::to_string(res.error()));
        (ok ? matched : wrong)++;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(matched, kClients * kCallsEach);
  EXPECT_EQ(wrong, 0);
  // Together with the matches this rules out a repeated run: 1000 calls, 1000 right answers, 1000
  // executions.
  EXPECT_EQ(g_runs, kClients * kCallsEach);
}

// A command still running when the server stops answers afterwards: its connection, the last owner of
// the stopped run's I/O context, is freed from the answering thread and must close its socket before
// that context goes.
TEST_F(Bridge, ACommandAnsweredAfterStopIsDroppedQuietly) {
  server_->stop();
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Responder> held;
  BridgeOptions options;
  // Stands in for the router and answers nothing: moving the responder out keeps the call open
  // after the route has returned. The lock is needed because this runs on the server's side while
  // the test thread waits for held.
  options.route = [&](CommandCall& call) {
    std::lock_guard lock(mutex);
    held.emplace(std::move(call.responder));
    cv.notify_all();
    return true;
  };
  start(std::move(options));

  // Runs apart because invoke blocks until stop() ends the connection. Ending without any answer
  // is a pass; only a 200 would be wrong.
  std::thread caller([&] {
    auto res = invoke("slow_command");
    EXPECT_FALSE(res && res->status == 200) << "the stopped server answered";
  });
  {
    std::unique_lock lock(mutex);
    // The predicate covers a call that arrived before the wait began, whose notification would
    // otherwise be missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held.has_value(); }));
  }
  server_->stop();
  // The client has finished before the late answer is given, so ok() below has nobody left to
  // reach and must simply do nothing visible.
  caller.join();
  held->ok("late");
  held.reset();  // frees the connection and, with it, the stopped run's context
  server_.reset();
}

// A browser tab's files: uploads land under imports/ with a plain name and mode 0600, downloads come
// only from reports/ and imports/, and both need the token.
class BridgeFiles : public Bridge {
 protected:
  // Replaces the base version instead of calling it, so only one server is started, and that one
  // already has its data directory.
  void SetUp() override {
    BridgeOptions options;
    options.data_dir = dir_.path();
    start(std::move(options));
  }
  // The name travels in a header, so callers pass it percent-encoded, which is also how the tests
  // bring in separators and control characters.
  httplib::Result upload(const std::string& encoded_name, const std::string& bytes, bool with_token = true) const {
    httplib::Headers headers = with_token ? auth() : httplib::Headers{};
    headers.emplace("X-Veltora-File-Name", encoded_name);
    return client().Post("/files", headers, bytes, "application/octet-stream");
  }
  httplib::Result download(const std::filesystem::path& path, bool with_token = true) const {
    return client().Get(("/files?path=" + httplib::detail::encode_query_param(path.string())).c_str(),
                        with_token ? auth() : httplib::Headers{});
  }
  // The stream is a temporary and closes at the end of its statement, so the bytes are in the file
  // before the next request is sent.
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  veltora::testing::TempDir dir_;
};

TEST_F(BridgeFiles, StoresUploadsUnderImportsWithAPlainPrivateName) {
  // The explicit length keeps the zero byte in the middle, at which a plain literal would end. The
  // text has 21 characters, so 22 also takes in the literal's closing zero.
  const std::string bytes("PK\x03\x04 workbook \0 bytes", 22);
  struct Case {
    std::string encoded;
    std::string stored;
  };
  // Run in order, since the last case repeats the first and must get a number. "../../etc/passwd"
  // keeps only its last part, backslashes separate like slashes, and a line break and a zero byte
  // are dropped. A name that is nothing but ".." leaves nothing usable and becomes "upload".
  const Case cases[] = {
      {"%E9%97%AE%E9%A2%98.xlsx", "问题.xlsx"},
      {"..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"C%3A%5Cdocs%5C..%5Cq.xlsx", "q.xlsx"},
      {"%2E%2E", "upload"},
      {"a%0Ab%00c.xlsx", "abc.xlsx"},
      {"%E9%97%AE%E9%A2%98.xlsx", "问题 (2).xlsx"},  // an earlier upload is never replaced
  };
  for (const auto& c : cases) {
    auto r = upload(c.encoded, bytes);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << c.encoded << ": " << r->body;
    const std::filesystem::path stored = json::parse(r->body).get<std::string>();
    EXPECT_EQ(stored, dir_.path() / "imports" / c.stored) << c.encoded;
    std::ifstream in(stored, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.encoded;
  }
  EXPECT_EQ(upload("x.xlsx", bytes, /*with_token=*/false)->status, 403);
  // One byte over the cap, the smallest size that has to be refused.
  auto too_big = upload("big.xlsx", std::string(kMaxUploadBytes + 1, 'x'));
  EXPECT_EQ(too_big->status, 413);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "imports" / "big.xlsx"));
}

TEST_F(BridgeFiles, ServesGeneratedFilesFromReportsAndImportsOnly) {
  const auto csv = dir_.path() / "reports" / "结果-20260101.csv";
  const auto xlsx = dir_.path() / "imports" / "问题导入模板.xlsx";
  write(csv, "\xEF\xBB\xBFquestion,platform\n");
  write(xlsx, std::string("PK\x03\x04\x00\x01", 6));
  write(dir_.path() / "veltora.db", "secret");
  write(dir_.path() / "logs" / "veltora.log", "log");
  // A link inside reports/ that leads to a file outside it: its own place is allowed, its target
  // is not, and the download must be refused.
  std::filesystem::create_symlink(dir_.path() / "veltora.db", dir_.path() / "reports" / "link.csv");

  auto got = download(csv);
  ASSERT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "\xEF\xBB\xBFquestion,platform\n");
  EXPECT_EQ(got->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  // "attachment" makes a browser save the file instead of showing it as a page of this origin.
  EXPECT_TRUE(got->get_header_value("Content-Disposition").starts_with("attachment; filename=")) << got->get_header_value("Content-Disposition");
  EXPECT_FALSE(got->get_header_value("Content-Security-Policy").empty());
  auto sheet = download(xlsx);
  ASSERT_EQ(sheet->status, 200);
  EXPECT_EQ(sheet->body, std::string("PK\x03\x04\x00\x01", 6));
  EXPECT_EQ(sheet->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

  EXPECT_EQ(download(csv, /*with_token=*/false)->status, 403);
  // Existing files outside, a detour through "..", the link, a directory, a missing file and a
  // relative path all get the same 404, so the answer does not tell whether something is there.
  for (const auto& outside : {dir_.path() / "veltora.db", dir_.path() / "logs" / "veltora.log",
                              dir_.path() / "reports" / ".." / "veltora.db", dir_.path() / "reports" / "link.csv",
                              dir_.path() / "reports", dir_.path() / "reports" / "missing.csv",
                              std::filesystem::path("reports/结果-20260101.csv")}) {
    auto r = download(outside);
    EXPECT_EQ(r->status, 404) << outside;
    EXPECT_EQ(r->body.find("secret"), std::string::npos);
  }
}

// Bytes that are not all alike, so a chunk sent twice or out of order shows.
std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  // The fixed start value gives the same bytes on each run. It must not be zero, because shifts
  // and exclusive-ors of zero stay zero and the bytes would all be alike.
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// A connected socket to the server; reads give up after a minute so a failing check cannot hang.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// connection the peer has closed into a false result; without it the signal would end the whole
// test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `done` says the text is complete, the peer closes or a read fails.
std::string receive(int fd, const std::function<bool(const std::string&)>& done) {
  std::string out;
  char buffer[65536];
  while (!done(out)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST_F(BridgeFiles, DownloadsStreamWholeAndCorrect) {
  const auto file = dir_.path() / "reports" / "big.bin";
  const std::string bytes = pattern_bytes((5u << 20) + 123);  // many chunks, the last one short
  write(file, bytes);
  auto got = download(file);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200);
  EXPECT_EQ(got->get_header_value("Content-Length"), std::to_string(bytes.size()));
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 5 MiB of bytes.
  EXPECT_TRUE(got->body == bytes) << got->body.size();
  EXPECT_EQ(got->get_header_value("Content-Type"), "application/octet-stream");
  // An empty file is a download too.
  write(dir_.path() / "reports" / "empty.csv", "");
  auto empty = download(dir_.path() / "reports" / "empty.csv");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
}

// A reader that stops holds its download, not the server: commands are answered meanwhile, and the
// download goes on whole once the reader reads again. The connection stays open for the next request.
TEST_F(BridgeFiles, CommandsAreAnsweredWhileADownloadIsHeld) {
  const auto file = dir_.path() / "reports" / "held.bin";
  const std::string bytes = pattern_bytes(48u << 20);  // more than the socket buffers hold
  write(file, bytes);
  int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /files?path=" + httplib::detail::encode_query_param(file.string()) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                              "\r\nX-Veltora-Token: " + server_->token() + "\r\n\r\n";
  ASSERT_TRUE(send_all(fd, request));
  // The read that completes the headers may already hold part of the body, so the text is kept and
  // the body is measured from head_end.
  std::string received =
      receive(fd, [](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; });
  const std::size_t head_end = received.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << received;
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200")) << received.substr(0, head_end);

  // Not reading: the download is in flight and held.
  for (int i = 0; i < 3; ++i) {
    auto ping = invoke("ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(json::parse(ping->body), "pong");
  }

  // The 4 is the blank line that ends the headers; what follows it is the file.
  const std::size_t total = head_end + 4 + bytes.size();
  // received grows only once receive has returned, so inside the condition it still holds the
  // first part and text only the new one; their sum is what has arrived.
  received += receive(fd, [&](const std::string& text) { return received.size() + text.size() >= total; });
  ASSERT_EQ(received.size(), total);
  EXPECT_TRUE(received.compare(head_end + 4, std::string::npos, bytes) == 0);
  // Kept alive: the same connection serves the next request.
  ASSERT_TRUE(send_all(fd, "POST /ipc/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                               "\r\nX-Veltora-Token: " + server_->token() + "\r\nContent-Length: 2\r\n\r\n{}"));
  const std::string pong = receive(fd, [](const std::string& text) { return text.ends_with("\"pong\""); });
  EXPECT_TRUE(pong.starts_with("HTTP/1.1 200")) << pong;
  ::close(fd);
}

// The staged files of uploads in flight under imports/.
std::size_t staged_uploads(const std::filesystem::path& imports, std::uintmax_t at_least = 0) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(imports, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code size_ec;
    if (name.starts_with(".") && name.ends_with(".tmp") && entry.file_size(size_ec) >= at_least) ++n;
  }
  return n;
}

// imports/ has a cap as a whole, uploads of more than a day ago are pruned at the next upload and at
// start-up, and a request that stops arriving is answered 408 instead of being cut.
TEST_F(BridgeFiles, ImportsAreCappedPrunedAndSlowUploadsAnswered) {
  namespace fs = std::filesystem;
  const fs::path imports = dir_.path() / "imports";
  fs::create_directories(imports);
  const auto now = fs::file_time_type::clock::now();
  write(imports / "old.csv", "old");
  // One hour past the lifetime and, for recent.csv below, one hour short of it, so the two files
  // sit on either side of the limit with room for a slow run.
  fs::last_write_time(imports / "old.csv", now - kUploadLifetime - std::chrono::hours(1));
  write(imports / "recent.csv", "recent");
  fs::last_write_time(imports / "recent.csv", now - kUploadLifetime + std::chrono::hours(1));
  {
    std::ofstream filler(imports / "filler.bin", std::ios::binary);
  }
  // Leaves at most 100 bytes under the cap without using real disk space: the upload of 200 bytes
  // cannot fit, and the later one of 50 can.
  fs::resize_file(imports / "filler.bin", kMaxImportsBytes - 100);  // sparse

  auto full = upload("a.csv", std::string(200, 'x'));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 400);
  EXPECT_EQ(json::parse(full->body).get<std::string>().find("导入目录已满"), 0u) << full->body;
  EXPECT_FALSE(fs::exists(imports / "a.csv"));
  // Pruning happens even though the upload that set it off was refused, so expired files cannot
  // keep the directory full.
  EXPECT_FALSE(fs::exists(imports / "old.csv"));  // pruned by that upload
  EXPECT_TRUE(fs::exists(imports / "recent.csv"));
  auto fits = upload("b.csv", std::string(50, 'x'));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200) << fits->body;

  // At start-up.
  write(imports / "stale.csv", "stale");
  // Written after the last upload, so only the start of the next server can remove it.
  fs::last_write_time(imports / "stale.csv", now - kUploadLifetime - std::chrono::hours(1));
  server_->stop();
  BridgeOptions options;
  options.data_dir = dir_.path();
  start(std::move(options));
  // Polls for up to a minute (1200 times 50 ms), because start() may return before the pruning is
  // done.
  for (int i = 0; i < 1200 && fs::exists(imports / "stale.csv"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(imports / "stale.csv"));

  // The headers came, the body stops: after the request time-out the answer is 408, then the close,
  // and what had come of it is gone.
  fs::remove(imports / "filler.bin");
  int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "POST /files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                               "\r\nX-Veltora-Token: " + server_->token() +
                               "\r\nX-Veltora-File-Name: slow.csv\r\nContent-Length: 1000\r\n\r\nfirst bytes"));
  // Never satisfied, so this returns only when the server closes the connection, or after the
  // socket's 60 seconds without data, in which case the answer is missing and the checks fail.
  const std::string answer = receive(fd, [](const std::string&) { return false; });
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
  EXPECT_NE(answer.find("请求超时"), std::string::npos) << answer;
  ::close(fd);
  EXPECT_FALSE(fs::exists(imports / "slow.csv"));
  EXPECT_TRUE(testing::eventually([&] { return staged_uploads(imports) == 0; }));
}

// HEAD /files gets the answer GET would get, without its body: refused alike without the token.
TEST_F(BridgeFiles, HeadIsAnsweredAsGetWithoutTheBody) {
  const auto csv = dir_.path() / "reports" / "结果.csv";
  write(csv, "question,platform\n");
  write(dir_.path() / "veltora.db", "secret");
  // A refusal for want of a token, a file that is served, a missing one and one outside the
  // allowed directories: HEAD has to agree with GET on each kind of answer.
  const std::pair<std::filesystem::path, bool> cases[] = {
      {csv, false}, {csv, true}, {dir_.path() / "reports" / "missing.csv", true}, {dir_.path() / "veltora.db", true}};
  for (const auto& [path, with_token] : cases) {
    const std::string target = "/files?path=" + httplib::detail::encode_query_param(path.string());
    const httplib::Headers headers = with_token ? auth() : httplib::Headers{};
    auto get = client().Get(target, headers);
    auto head = client().Head(target, headers);
    ASSERT_TRUE(get && head) << path;
    EXPECT_EQ(head->status, get->status) << path << " " << with_token;
    EXPECT_EQ(head->body, "") << path;
    // HEAD announces the length of the body that GET delivered, although its own body is empty.
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size())) << path;
    EXPECT_EQ(head->get_header_value("Content-Type"), get->get_header_value("Content-Type")) << path;
  }
  EXPECT_EQ(client().Head("/files?path=" + httplib::detail::encode_query_param(csv.string()))->status, 403);

  // The connection serves the next request after a HEAD.
  int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  // Both requests go out in one piece, so the second is already waiting when the first is
  // answered. A body sent by mistake after the HEAD would land in front of the second answer.
  ASSERT_TRUE(send_all(fd, "HEAD /files?path=" + httplib::detail::encode_query_param(csv.string()) + " HTTP/1.1\r\n" +
                               host + "X-Veltora-Token: " + server_->token() + "\r\n\r\nPOST /ipc/ping HTTP/1.1\r\n" +
                               host + "X-Veltora-Token: " + server_->token() + "\r\nContent-Length: 2\r\n\r\n{}"));
  const std::string answers = receive(fd, [](const std::string& text) { return text.ends_with("\"pong\""); });
  EXPECT_TRUE(answers.starts_with("HTTP/1.1 200")) << answers;
  EXPECT_EQ(answers.find("question,platform"), std::string::npos) << answers;
  // The blank line that ends the first answer is followed directly by the next status line, so
  // there was no body between them.
  EXPECT_NE(answers.find("\r\n\r\nHTTP/1.1 200"), std::string::npos) << answers;
  ::close(fd);
}

// The headers of an upload of `length` bytes on a connection of its own.
int begin_raw_upload(int port, const std::string& token, const std::string& name, std::size_t length) {
  int fd = connect_to(port);
  if (fd < 0) return fd;
  const std::string head = "POST /files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           (token.empty() ? "" : "\r\nX-Veltora-Token: " + token) + "\r\nX-Veltora-File-Name: " + name +
                           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  if (!send_all(fd, head)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes the connection.
std::string until_closed(int fd) { return receive(fd, [](const std::string&) { return false; }); }

// An upload is judged from its headers: each of these is answered while its body was never sent.
TEST_F(BridgeFiles, UploadsAreRefusedFromTheirHeaders) {
  namespace fs = std::filesystem;
  const fs::path imports = dir_.path() / "imports";
  fs::create_directories(imports);
  {
    std::ofstream filler(imports / "filler.bin", std::ios::binary);
  }
  fs::resize_file(imports / "filler.bin", kMaxImportsBytes - 100);  // sparse
  struct Case {
    std::string token;
    std::size_t length;
    std::string status;
    std::string text;
  };
  // The cases also fix the order of the checks. With 100 bytes left in imports/ none of the three
  // would fit, yet the first is answered for its missing token and the second for its size; only
  // the third gets as far as the space.
  const Case cases[] = {
      {"", 5u << 20, "403", "forbidden"},
      {server_->token(), kMaxUploadBytes + 1, "413", "文件过大（上限 10 MB）"},
      {server_->token(), 200, "400", "导入目录已满"},
  };
  for (const auto& c : cases) {
    int fd = begin_raw_upload(server_->port(), c.token, "a.csv", c.length);
    ASSERT_GE(fd, 0);
    const std::string answer = until_closed(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << answer;
    EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
  }
  EXPECT_FALSE(fs::exists(imports / "a.csv"));
  EXPECT_EQ(staged_uploads(imports), 0u);
}

// A body goes to its file as it arrives, and the upload holds its place in imports/ from its headers on:
// a second upload that would not fit beside it is refused while the first is still arriving.
TEST_F(BridgeFiles, UploadsStreamIntoTheirFileAndHoldTheirPlace) {
  namespace fs = std::filesystem;
  const fs::path imports = dir_.path() / "imports";
  fs::create_directories(imports);
  {
    std::ofstream filler(imports / "filler.bin", std::ios::binary);
  }
  // Leaves 3 MiB. The first upload announces 2 MiB and 5 bytes, so less than 1 MiB remains and the
  // second, of 2 MiB, has to be refused.
  fs::resize_file(imports / "filler.bin", kMaxImportsBytes - (3u << 20));  // room for one of the two
  const std::string bytes = pattern_bytes((2u << 20) + 5);
  int fd = begin_raw_upload(server_->port(), server_->token(), "%E6%B5%81.bin", bytes.size());
  ASSERT_GE(fd, 0);
  // Sends the first 1.5 MiB and holds back the rest. The wait below for 1 MiB in the part file
  // shows that the body is written while it arrives and not collected first.
  ASSERT_TRUE(send_all(fd, std::string_view(bytes).substr(0, 3u << 19)));
  EXPECT_TRUE(testing::eventually([&] { return staged_uploads(imports, 1u << 20) == 1; }));

  int second = begin_raw_upload(server_->port(), server_->token(), "b.bin", 2u << 20);
  ASSERT_GE(second, 0);
  const std::string refused = until_closed(second);
  ::close(second);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
  EXPECT_NE(refused.find("导入目录已满"), std::string::npos) << refused;

  ASSERT_TRUE(send_all(fd, std::string_view(bytes).substr(3u << 19)));
  const std::string answer = until_closed(fd);
  ::close(fd);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  const fs::path stored = imports / "流.bin";
  // The answer carries the path as a JSON string, so it is searched for in quoted and escaped
  // form.
  EXPECT_NE(answer.find(json(stored.string()).dump()), std::string::npos) << answer;
  std::ifstream in(stored, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
  struct stat st {};
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(imports / "b.bin"));
  EXPECT_EQ(staged_uploads(imports), 0u);
}

// A disk that fills up midway ends the upload with the system's reason, and nothing of it stays.
TEST_F(BridgeFiles, AFullDiskEndsAnUploadWithItsReason) {
  // Makes staged writes fail after 1 MiB, so the 3 MiB upload has already written part of its file
  // when the error comes.
  test_hooks::fail_staged_writes_after(1u << 20);
  auto res = upload("big.csv", pattern_bytes(3u << 20));
  // Taken back before the first check, because a failed ASSERT leaves the test at once and later
  // uploads in this process would fail too.
  test_hooks::fail_staged_writes_after(std::nullopt);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json::parse(res->body), "无法保存上传的文件：磁盘空间不足，请清理磁盘后重试：No space left on device") << res->body;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "imports" / "big.csv"));
  EXPECT_TRUE(testing::eventually([&] { return staged_uploads(dir_.path() / "imports") == 0; }));
}

// Four uploads arrive at once at most; the next is refused from its headers until one ends. An upload
// cut off midway leaves nothing behind.
TEST_F(BridgeFiles, AtMostFourUploadsAtOnce) {
  namespace fs = std::filesystem;
  const fs::path imports = dir_.path() / "imports";
  std::vector<int> arriving;
  for (std::size_t i = 0; i < kMaxConcurrentUploads; ++i) {
    int fd = begin_raw_upload(server_->port(), server_->token(), "part" + std::to_string(i) + ".csv", 100);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, std::string(10, 'x')));
    arriving.push_back(fd);
  }
  // All four part files have to exist before the fifth request goes out; otherwise it could arrive
  // first and take a free slot.
  ASSERT_TRUE(testing::eventually([&] { return staged_uploads(imports) == kMaxConcurrentUploads; }));

  int fifth = begin_raw_upload(server_->port(), server_->token(), "fifth.csv", 100);
  ASSERT_GE(fifth, 0);
  const std::string refused = until_closed(fifth);
  ::close(fifth);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  EXPECT_NE(refused.find("同时上传的文件过多（上限 4 个），请等当前上传完成后再试"), std::string::npos) << refused;

  // Completes the 100 bytes the first upload announced. Waiting for its connection to close comes
  // before the next upload, which needs the slot set free.
  ASSERT_TRUE(send_all(arriving[0], std::string(90, 'x')));
  const std::string first = until_closed(arriving[0]);
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first;
  auto next = upload("next.csv", std::string(100, 'y'));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200) << next->body;

  // The other three connections close with 90 of their 100 bytes missing, so their part files must
  // go and no finished file may appear, while part0.csv stays.
  for (int fd : arriving) ::close(fd);
  EXPECT_TRUE(testing::eventually([&] { return staged_uploads(imports) == 0; }));
  EXPECT_TRUE(fs::exists(imports / "part0.csv"));
  for (const char* dropped : {"part1.csv", "part2.csv", "part3.csv"}) EXPECT_FALSE(fs::exists(imports / dropped));
}

// An upload that falls below the minimum rate once its grace has passed is dropped with its part
// file, and its slot serves the next upload.
TEST_F(BridgeFiles, AnUploadBelowTheMinimumRateIsDropped) {
  namespace fs = std::filesystem;
  server_->stop();
  BridgeOptions options;
  options.data_dir = dir_.path();
  // One byte every 50 ms is about 20 bytes a second against a required 1 MiB a second.
  options.upload_min_rate = 1024 * 1024;  // a byte every 50 ms stays far below, however busy the machine
  options.upload_rate_grace = std::chrono::milliseconds(500);
  start(std::move(options));
  const fs::path imports = dir_.path() / "imports";

  // At that pace 100000 bytes would take well over an hour, so the upload cannot complete before
  // the loop gives up.
  int fd = begin_raw_upload(server_->port(), server_->token(), "trickle.csv", 100000);
  ASSERT_GE(fd, 0);
  std::string answer;
  for (int i = 0; i < 2400 && answer.empty(); ++i) {  // at most two minutes
    if (!send_all(fd, "x")) break;  // dropped and drained: the answer is waiting
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buffer[4096];
    // Looks for an answer without waiting for one, so the trickle goes on while the server is
    // silent. The read after the loop fetches whatever is still to come.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
  }
  answer += until_closed(fd);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
  EXPECT_NE(answer.find("上传过慢，已中断，请重试"), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(imports / "trickle.csv"));
  EXPECT_TRUE(testing::eventually([&] { return staged_uploads(imports) == 0; }));

  // Whole before its grace ends, an upload is never judged by its rate.
  auto quick = upload("quick.csv", std::string(1000, 'y'));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->status, 200) << quick->body;
}

// The stream's address and the commands' addresses read with GET or HEAD are no pages: without the
// token they are refused as a stream without it is; with it, a command still wants POST.
TEST_F(Bridge, StreamAndCommandAddressesNeedTheTokenForEveryMethod) {
  const std::string token = "?token=" + server_->token();
  struct Case {
    std::string method, target;
    bool with_token;
    int status;
  };
  // Without the token an unknown command gets the same 403 as a known one, so names cannot be
  // probed. HEAD on the stream returns at once, where GET would stay open.
  const Case cases[] = {
      {"GET", "/events", false, 403},          {"HEAD", "/events", false, 403},
      {"GET", "/ipc/ping", false, 403},        {"HEAD", "/ipc/ping", false, 403},
      {"GET", "/ipc/x", false, 403},           {"HEAD", "/ipc/cf_lint_text", false, 403},
      {"GET", "/ipc/ping", true, 405},         {"HEAD", "/ipc/ping", true, 405},
      {"HEAD", "/events" + token, true, 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = c.with_token ? auth() : httplib::Headers{};
    auto res = c.method == "GET" ? client().Get(c.target.c_str(), headers) : client().Head(c.target.c_str(), headers);
    ASSERT_TRUE(res) << c.method << " " << c.target;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.target;
    // An unknown path otherwise gets the front page, so this makes sure that these addresses are
    // not taken for one.
    EXPECT_EQ(res->get_header_value("Content-Type").find("text/html"), std::string::npos) << c.method << " " << c.target;
    // An answer to HEAD has no body to parse.
    if (c.method == "GET" && c.status == 403) {
      EXPECT_EQ(json::parse(res->body), "forbidden");
    }
  }
  EXPECT_EQ(invoke("ping")->status, 200);
}

TEST(PlainFileName, KeepsTheExtensionOfALongName) {
  std::string long_name;
  // Each character is 3 bytes, so the name has 360 bytes before its extension. Within 200 bytes,
  // ".xlsx" leaves room for 65 whole characters (195 + 5). The check on the ending shows that the
  // cut keeps the extension and splits no character.
  for (int i = 0; i < 120; ++i) long_name += "题";
  const std::string plain = plain_file_name(long_name + ".xlsx");
  EXPECT_LE(plain.size(), 200u);
  EXPECT_TRUE(plain.ends_with("题.xlsx")) << plain;
  EXPECT_EQ(plain_file_name(" .hidden.csv "), "hidden.csv");
}

TEST(AttachmentDisposition, GivesAnAsciiNameAndTheExactNameEncoded) {
  // The plain name has one underscore per byte outside ASCII: two characters of 3 bytes each give
  // six. The second form carries the exact name in percent-encoded UTF-8.
  EXPECT_EQ(attachment_disposition("结果-20260101.csv"),
            "attachment; filename=\"______-20260101.csv\"; filename*=UTF-8''%E7%BB%93%E6%9E%9C-20260101.csv");
  // A double quote would end the quoted name early, so it becomes an underscore there, while a
  // space may stay; the encoded form keeps both as %22 and %20.
  EXPECT_EQ(attachment_disposition("a \"b\".csv"), "attachment; filename=\"a _b_.csv\"; filename*=UTF-8''a%20%22b%22.csv");
}

}  // namespace
}  // namespace veltora
