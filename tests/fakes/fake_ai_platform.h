#pragma once
// A fake AI platform for tests: one HTTP server on 127.0.0.1 (port chosen by the system) that speaks
// the platform APIs the program calls, answers what the test scripted, and records every request.
//
//   veltora::testing::FakeAiPlatform fake;                 // listening once constructed
//   std::string base = fake.url("/qwen/v1");               // a path prefix per scenario
//   fake.enqueue("/qwen/v1/chat/completions", fake_ai::reply(400, fake_ai::error_body("bad")));
//   ... run the code under test against `base` ...
//   auto seen = fake.requests_to("/qwen/v1/chat/completions");
//   EXPECT_EQ(seen[0].body_json()["enable_search"], true);
//
// Answering a request, first match wins:
//   1. a handler set for the exact path (`on`), called for every request to it;
//   2. the next reply queued for the exact path (`enqueue`), consumed in order;
//   3. the built-in answer chosen by the path's ending: ".../chat/completions" (a chat answer "OK"),
//      ".../responses" (a responses answer "OK"), ".../v1/tools/search" (one hit),
//      ".../models/ark.json" ({"models": [...]}), ".../models" (an OpenAI model list);
//      anything else 404.
//
// Transport faults: a reply can be slow (`delay`, also "hang past the client's time-out") or cut
// short after its headers (`short_body`). A connection closed or reset before any answer is served
// on a separate address, `fault_url`, where every request gets that fault.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veltora::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;

  // First header of that name (case-insensitive); empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  // The body parsed as JSON; a discarded value when it does not parse.
  nlohmann::json body_json() const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before answering (cut short when the fake stops).
  std::chrono::milliseconds delay{0};
  // Announce the full length but send only the first half of the body, then close.
  bool short_body = false;
};

enum class Fault {
  Close,  // read the request, then close without answering
  Reset,  // read the request, then reset the connection
};

namespace fake_ai {
ScriptedReply reply(int status, std::string body, std::string content_type = "application/json");
ScriptedReply slow(std::chrono::milliseconds delay, ScriptedReply then);

// {"error": {"message": ..., "code": ...}}; the code is left out when empty.
std::string error_body(const std::string& message, const std::string& code = "");
// An OpenAI-style chat answer with choices[0].message.content and usage.
std::string chat_body(const std::string& content, int64_t prompt_tokens = 12, int64_t completion_tokens = 34);
// A responses-API answer: a web-search call item, then a message whose output_text carries
// url_citation annotations for the given URLs.
std::string responses_body(const std::string& text, const std::vector<std::string>& urls = {},
                           int64_t prompt_tokens = 20, int64_t completion_tokens = 40);
// {"data": [{"id": ..., "object": "model"}, ...]}
std::string models_body(const std::vector<std::string>& ids);
// {"results": [{"title", "url", "summary"}...]}; each hit is (title, url, summary).
struct Hit {
  std::string title, url, summary;
};
std::string search_body(const std::vector<Hit>& hits);
}  // namespace fake_ai

class FakeAiPlatform {
 public:
  FakeAiPlatform();
  ~FakeAiPlatform();
  FakeAiPlatform(const FakeAiPlatform&) = delete;
  FakeAiPlatform& operator=(const FakeAiPlatform&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" followed by the path prefix.
  std::string url(const std::string& prefix = "") const;
  // An address on the fault listener: every request sent there gets the fault.
  std::string fault_url(Fault fault) const;

  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
  void on(const std::string& path, Handler handler);
  void enqueue(const std::string& path, ScriptedReply reply);
  // Built-in answers that change often: the model list and the ark list's model ids.
  void set_models(std::vector<std::string> ids);
  void set_ark_list(std::vector<std::string> ids);

  // Every request so far, in arrival order (the fault listener's included).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;
  // Forgets recorded requests, queued replies and handlers.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#ifdef VELTORA_TEST_HOOKS
// While alive, the program's built-in public addresses go to the fake: each catalogue platform's
// base URL to url("/<id>"), yuanbao's model hub to url("/tokenhub"), the static file host (the
// ark model list) to url("/static"). Also caps every request's time-out when asked.
class PublicHostsToFake {
 public:
  explicit PublicHostsToFake(const FakeAiPlatform& fake,
                             std::chrono::milliseconds timeout_cap = std::chrono::milliseconds(0));
  ~PublicHostsToFake();
  PublicHostsToFake(const PublicHostsToFake&) = delete;
  PublicHostsToFake& operator=(const PublicHostsToFake&) = delete;
};
#endif

}  // namespace veltora::testing
