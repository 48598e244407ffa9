#include "fakes/fake_ai_platform.h"

#include "core/http_client.h"
#include "platforms/catalog.h"
#include "probe/model_discovery.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace veltora::testing {

using nlohmann::json;

namespace {

// Header names are compared without regard to case. The casts matter: tolower is undefined for
// negative values, which a plain char above 127 can be.
bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The length is checked first, or the subtraction would wrap round for a text shorter than its
  // tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const std::vector<std::string> kDefaultModels = {"model-a", "model-b"};

}  // namespace

// Returns the first match. An absent header and one with an empty value both give "", so use
// has_header where the difference counts.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequal(key, name)) return value;
  }
  return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequal(h.first, name); });
}

// With exceptions switched off, a body that is not JSON gives a discarded value, which the caller
// can test with is_discarded().
json RecordedRequest::body_json() const { return json::parse(body, nullptr, false); }

namespace fake_ai {

ScriptedReply reply(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// Takes the reply by value and sets its delay, replacing an earlier one, so it can wrap the result
// of reply() directly.
ScriptedReply slow(std::chrono::milliseconds delay, ScriptedReply then) {
  then.delay = delay;
  return then;
}

// The code is left out when empty rather than sent as "": error_body("busy", "") gives
// {"error":{"message":"busy"}}.
std::string error_body(const std::string& message, const std::string& code) {
  json error = {{"message", message}};
  if (!code.empty()) error["code"] = code;
  return json{{"error", error}}.dump();
}

// The total is derived, so the three numbers always agree: 10 prompt and 5 completion tokens give
// a total of 15.
std::string chat_body(const std::string& content, int64_t prompt_tokens, int64_t completion_tokens) {
  return json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion"},
              {"choices", json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", "stop"}}})},
              {"usage",
               {{"prompt_tokens", prompt_tokens},
                {"completion_tokens", completion_tokens},
                {"total_tokens", prompt_tokens + completion_tokens}}}}
      .dump();
}

// Puts a search call ahead of the message, so a client has to pick the output item by its type and
// cannot just take the first. Each URL becomes one citation attached to the text.
std::string responses_body(const std::string& text, const std::vector<std::string>& urls, int64_t prompt_tokens,
                           int64_t completion_tokens) {
  // Made as an array from the start: with no URLs it is written as [], where a default json value
  // would be written as null.
  json annotations = json::array();
  for (const auto& url : urls) annotations.push_back({{"type", "url_citation"}, {"url", url}, {"title", "t"}});
  json output = json::array();
  output.push_back({{"type", "web_search_call"}, {"id", "ws_1"}, {"status", "completed"}});
  output.push_back({{"type", "message"},
                    {"role", "assistant"},
                    {"content", json::array({{{"type", "output_text"}, {"text", text}, {"annotations", annotations}}})}});
  return json{{"id", "resp_fake"},
              {"object", "response"},
              {"output", output},
              {"usage", {{"prompt_tokens", prompt_tokens}, {"completion_tokens", completion_tokens}}}}
      .dump();
}

std::string models_body(const std::vector<std::string>& ids) {
  json data = json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
  return json{{"object", "list"}, {"data", data}}.dump();
}

std::string search_body(const std::vector<Hit>& hits) {
  json results = json::array();
  for (const auto& hit : hits) results.push_back({{"title", hit.title}, {"url", hit.url}, {"summary", hit.summary}});
  return json{{"results", results}}.dump();
}

}  // namespace fake_ai

// What the two servers and the test share. The threads hold references to it, so it lives behind a
// pointer at a fixed address and the destructor joins them before it goes away.
struct FakeAiPlatform::State {
  httplib::Server server;
  std::thread server_thread;
  int port = 0;

  // -1 means not opened, and the destructor then has nothing to close.
  int fault_socket = -1;
  int fault_port = 0;
  std::thread fault_thread;
  std::vector<std::thread> fault_connections;

  // Guards everything declared below it, and the list of fault connections while it grows. It is
  // not recursive, so a function that takes it must not be called with it held.
  mutable std::mutex mutex;
  // Shared by tests waiting for a request count and by delayed replies waiting for the stop. Their
  // conditions differ, which is why notify_all is used and each waiter checks its own.
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<RecordedRequest> recorded;
  // Replies for one path are used up in the order they were added.
  std::map<std::string, std::deque<ScriptedReply>> queued;
  std::map<std::string, Handler> handlers;
  std::vector<std::string> models = kDefaultModels;
  std::vector<std::string> ark_list = {"doubao-remote-1"};

  void record(RecordedRequest request) {
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(request));
    changed.notify_all();
  }

  // Sleeps, but wakes when the fake is stopped so that a test never waits out a long delay.
  void pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // A newly recorded request wakes this too, but the condition is still false then and the wait
    // goes on for the time that is left.
    changed.wait_for(lock, delay, [&] { return stopping; });
  }

  // A handler comes first, and while one is set the path's queue is left untouched. With neither,
  // or with an emptied queue, the built-in reply is used, so a test scripts only the answers it
  // cares about.
  ScriptedReply choose(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      if (auto it = handlers.find(request.path); it != handlers.end()) {
        // Copied so that it can be called after the lock is released. A handler may then use
        // enqueue() or requests() itself, which would deadlock under the lock, and a slow one does
        // not hold up other requests.
        handler = it->second;
      } else if (auto q = queued.find(request.path); q != queued.end() && !q->second.empty()) {
        ScriptedReply next = std::move(q->second.front());
        q->second.pop_front();
        return next;
      }
    }
    if (handler) return handler(request);
    return built_in(request.path);
  }

  // Looks only at the end of the path, so one fake serves many services under different prefixes:
  // /tokenhub/v1/chat/completions is answered like /v1/chat/completions. Takes the lock itself
  // because a test may change the lists while requests run.
  ScriptedReply built_in(const std::string& path) {
    std::lock_guard lock(mutex);
    if (ends_with(path, "/chat/completions")) return fake_ai::reply(200, fake_ai::chat_body("OK"));
    if (ends_with(path, "/responses")) return fake_ai::reply(200, fake_ai::responses_body("OK"));
    if (ends_with(path, "/v1/tools/search")) {
      return fake_ai::reply(200, fake_ai::search_body({{"Example", "https://example.com/a", "summary"}}));
    }
    // Does not clash with the next line, since this path does not end in "/models".
    if (ends_with(path, "/models/ark.json")) return fake_ai::reply(200, json{{"models", ark_list}}.dump());
    if (ends_with(path, "/models")) return fake_ai::reply(200, fake_ai::models_body(models));
    return fake_ai::reply(404, fake_ai::error_body("no such route: " + path, "not_found"));
  }

  // Runs on the server's worker threads, several at a time, so shared state is touched only
  // through record, choose and pause, which lock for themselves.
  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    // The path has no query part, so the raw text is cut from the target: "/v1/models?limit=5"
    // gives "limit=5", with its escapes left as sent.
    if (auto q = req.target.find('?'); q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
    request.body = req.body;
    request.arrived = std::chrono::steady_clock::now();
    // Recorded before the reply is chosen or delayed, so a test can see that a request has arrived
    // while its answer is still held back.
    record(request);

    ScriptedReply reply = choose(request);
    if (reply.delay.count() > 0) pause(reply.delay);
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.set_header(key, value);
    if (!reply.short_body) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // The provider is called after this function has returned and the local reply is gone, so the
    // body has to be owned by the lambda.
    auto body = std::make_shared<std::string>(reply.body);
    // Announces the full length but sends only half: of a 10-byte body, 5 bytes arrive and then
    // the connection ends, which the client must notice as a cut-off answer.
    res.set_content_provider(body->size(), reply.content_type,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(body->data(), body->size() / 2);
                               return false;  // abort: the connection closes short of the length
                             });
  }

  void start_fault_listener() {
    fault_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // The conditions run from left to right and stop at the first failure, so each call can rely
    // on the one before it.
    if (fault_socket < 0 || ::bind(fault_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fault_socket, 16) != 0 || ::getsockname(fault_socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("fake AI platform: fault listener failed");
    }
    fault_port = ntohs(addr.sin_port);
    fault_thread = std::thread([this] { accept_faults(); });
  }

  void accept_faults() {
    while (true) {
      pollfd p{fault_socket, POLLIN, 0};
      // The 20 ms limit is what lets the thread end: it gets to look at the stop flag even when no
      // one connects.
      int ready = ::poll(&p, 1, 20);
      {
        // Checked after each wait and before accepting, so no connection thread is started once
        // the stop has been seen.
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      if (ready <= 0) continue;
      int conn = ::accept4(fault_socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // The new thread may reach record() at once; it then just waits until this lock is released.
      std::lock_guard lock(mutex);
      fault_connections.emplace_back([this, conn] { serve_fault(conn); });
    }
  }

  // Reads one request (head plus a Content-Length body) from a raw connection; false on EOF.
  static bool read_request(int conn, RecordedRequest& out) {
    std::string data;
    char buffer[4096];
    size_t head_end = std::string::npos;
    size_t want = 0;
    while (true) {
      // The head is parsed once. While it is incomplete the whole buffer is searched again, so an
      // end marker split over two reads is still found.
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          std::string head = data.substr(0, head_end);
          size_t line_end = head.find("\r\n");
          std::string first = head.substr(0, line_end);
          // "GET /reset?x=1 HTTP/1.1" gives method GET, path /reset and query x=1. Without a
          // question mark the whole target is the path.
          auto sp1 = first.find(' ');
          auto sp2 = first.find(' ', sp1 + 1);
          out.method = first.substr(0, sp1);
          std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
          auto q = target.find('?');
          out.path = target.substr(0, q);
          if (q != std::string::npos) out.query = target.substr(q + 1);
          // pos rests on the CRLF in front of the next header line, so the line begins at pos + 2.
          // On the last line no further CRLF is found and the loop ends.
          size_t pos = line_end;
          while (pos != std::string::npos && pos + 2 < head.size()) {
            size_t next = head.find("\r\n", pos + 2);
            std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            if (auto colon = line.find(':'); colon != std::string::npos) {
              std::string value = line.substr(colon + 1);
              // Drops the blanks after the colon; a value of blanks only is erased completely.
              value.erase(0, value.find_first_not_of(' '));
              out.headers.emplace_back(line.substr(0, colon), value);
            }
            pos = next;
          }
          std::string length = out.header("Content-Length");
          want = length.empty() ? 0 : std::stoul(length);
        }
      }
      // The 4 is the blank line that ends the head. With the head ending at 60 and a 20-byte body,
      // the request is complete at 84 bytes; anything beyond is ignored.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + want) {
        out.body = data.substr(head_end + 4, want);
        return true;
      }
      ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
      // Zero is the peer closing its side, a negative value an error; either way the request is
      // incomplete and is not recorded.
      if (n <= 0) return false;
      data.append(buffer, static_cast<size_t>(n));
    }
  }

  void serve_fault(int conn) {
    RecordedRequest request;
    // The request is read in full before closing. Linux answers a close with unread input by a
    // reset, so otherwise a plain close could look like the reset case.
    if (read_request(conn, request)) {
      request.arrived = std::chrono::steady_clock::now();
      record(request);
      // rfind from position 0 tests for a prefix only. Every other path gets the ordinary close.
      if (request.path.rfind("/reset", 0) == 0) {
        // Lingering switched on with zero seconds makes close() send a reset at once instead of
        // ending the connection in the normal way.
        linger hard{1, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
    }
    ::close(conn);
  }
};

// The order matters: the server is set up and bound before its thread starts, and the fault
// listener comes last. When the constructor returns, both ports are known and accept connections.
FakeAiPlatform::FakeAiPlatform() : state_(std::make_unique<State>()) {
  auto& s = *state_;
  // A delayed reply keeps its worker for the whole delay, so there are enough for many slow
  // requests at once. The server takes over the pool and deletes it.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // One request per connection: an idle keep-alive connection would hold the server's stop for
  // seconds, and clients must cope with closed connections anyway.
  s.server.set_keep_alive_max_count(1);
  // One handler for the four methods and any path; what to answer is decided in choose(), not by
  // routes.
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.Put(".*", handler);
  s.server.Delete(".*", handler);
  // Binding apart from listening makes the port known here, before the server thread exists.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("fake AI platform: cannot bind 127.0.0.1");
  s.server_thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs: wait for it, or a quick test could never stop.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.start_fault_listener();
}

// First the flag, so that delayed replies wake and their workers can finish; then both accepting
// threads are joined. Only after that is the list of fault connections final and can be walked
// without the lock, and the socket is closed when no one polls it any more.
FakeAiPlatform::~FakeAiPlatform() {
  auto& s = *state_;
  {
    // Held only for the flag. The threads joined below need this mutex to finish, so keeping it
    // would deadlock.
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    s.changed.notify_all();
  }
  s.server.stop();
  if (s.server_thread.joinable()) s.server_thread.join();
  if (s.fault_thread.joinable()) s.fault_thread.join();
  for (auto& t : s.fault_connections) t.join();
  if (s.fault_socket >= 0) ::close(s.fault_socket);
}

int FakeAiPlatform::port() const { return state_->port; }

// The prefix is appended as it is, so it should be empty or begin with a slash.
std::string FakeAiPlatform::url(const std::string& prefix) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + prefix;
}

std::string FakeAiPlatform::fault_url(Fault fault) const {
  return "http://127.0.0.1:" + std::to_string(state_->fault_port) + (fault == Fault::Reset ? "/reset" : "/close");
}

// The path must match exactly, without the query. A second handler for the same path replaces the
// first.
void FakeAiPlatform::on(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[path] = std::move(handler);
}

void FakeAiPlatform::enqueue(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queued[path].push_back(std::move(reply));
}

void FakeAiPlatform::set_models(std::vector<std::string> ids) {
  std::lock_guard lock(state_->mutex);
  state_->models = std::move(ids);
}

void FakeAiPlatform::set_ark_list(std::vector<std::string> ids) {
  std::lock_guard lock(state_->mutex);
  state_->ark_list = std::move(ids);
}

// Returns a copy, so the test can go through it while further requests come in.
std::vector<RecordedRequest> FakeAiPlatform::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::vector<RecordedRequest> FakeAiPlatform::requests_to(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->recorded) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Counts all requests recorded since the start or the last reset, to either server, not just new
// ones. Returns false if the time runs out first, and true at once if there are enough already.
bool FakeAiPlatform::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->recorded.size() >= count; });
}

// Clears the record, so counts begin at zero again, and drops queued replies and handlers. The
// servers keep running on the same ports.
void FakeAiPlatform::reset() {
  std::lock_guard lock(state_->mutex);
  state_->recorded.clear();
  state_->queued.clear();
  state_->handlers.clear();
  state_->models = kDefaultModels;
}

#ifdef VELTORA_TEST_HOOKS
PublicHostsToFake::PublicHostsToFake(const FakeAiPlatform& fake, std::chrono::milliseconds timeout_cap) {
  namespace hooks = veltora::http::test_hooks;
  for (const auto& platform : veltora::platforms::platform_catalog()) {
    // Each service gets its id as the first part of the path, so a test can tell from a recorded
    // request which one was meant.
    hooks::redirect_prefix(std::string(platform.base_url), fake.url("/" + std::string(platform.id)));
  }
  hooks::redirect_prefix(std::string(veltora::platforms::kYuanbaoHubBaseUrl), fake.url("/tokenhub"));
  std::string_view list_url = veltora::probe::kArkModelListUrl;
  std::string_view static_origin = list_url.substr(0, list_url.find('/', std::string_view("https://").size()));
  hooks::redirect_prefix(std::string(static_origin), fake.url("/static"));
  hooks::set_timeout_cap(timeout_cap);
}

// The redirects and the cap belong to the whole process, not to this object, so they are undone
// here or they would reach into later tests.
PublicHostsToFake::~PublicHostsToFake() {
  veltora::http::test_hooks::clear_redirects();
  veltora::http::test_hooks::set_timeout_cap(std::chrono::milliseconds(0));
}
#endif

}  // namespace veltora::testing
