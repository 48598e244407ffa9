/*
 * Runs an httplib server on a background thread and answers panel calls from tables that the test
 * fills. The server's workers and the test's thread meet in State, whose mutex guards the tables,
 * the recordings and the stopping flag. Posts to /files and /data go through signed_call, GET
 * /download goes through download, and other GETs get a 404; each of these handlers records the
 * request before judging it. The constructor returns once the server is running, and the
 * destructor wakes hanging answers before it stops the server and joins the thread.
 */
#include "fakes/fake_bt_panel.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "core/base64.h"

namespace veltora::testing {
namespace {

using nlohmann::json;

// MD5 as 32 lowercase hex digits. The token is compared as text, so a client that sends uppercase
// digits is refused.
std::string md5_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// The entry {"a.com.log", 120, 1700000000, false} becomes "a.com.log;120;1700000000;-rw-r--r--";
// only the leading "d" of the last field marks a directory here.
std::string as_string(const PanelEntry& e) {
  return e.name + ";" + std::to_string(e.size) + ";" + std::to_string(e.mtime) + ";" + (e.dir ? "drwxr-xr-x" : "-rw-r--r--");
}

json as_object(const PanelEntry& e) {
  return {{"filename", e.name}, {"size", e.size}, {"mtime", e.mtime}, {"perm", e.dir ? "drwxr-xr-x" : "-rw-r--r--"}};
}

}  // namespace

struct FakeBtPanel::State {
  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  // Notified by the destructor alone, after it sets `stopping`; hanging answers wait on it.
  std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, std::vector<PanelEntry>> dirs;
  std::map<std::string, std::string> files;
  std::map<std::string, PanelVariantBehaviour> variants;
  // While set, this replaces the answer for whatever file name is asked for.
  std::optional<PanelFileAnswer> download_answer;
  // Keyed by area ("files" or "data"), not by file path.
  std::map<std::string, PanelFileAnswer> file_body_answers;
  std::vector<RecordedRequest> recorded;
  std::vector<std::string> calls;

  // The expected token is md5(request_time + md5(api_key)), with the inner digest as hex text. A
  // missing time fails at once. The time is not compared with a clock, so a test may sign with a
  // fixed value.
  bool token_ok(const httplib::Request& req) const {
    const std::string time = req.get_param_value("request_time");
    return !time.empty() && req.get_param_value("request_token") == md5_of(time + md5_of(options.api_key));
  }

  // The caller must hold `mutex`, because `recorded` is shared with the test's thread.
  void record(const httplib::Request& req) {
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    // The path carries no query, so it is cut from the raw target: "/download?filename=a" gives
    // "filename=a", still percent-encoded.
    if (auto q = req.target.find('?'); q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
    request.body = req.body;
    request.arrived = std::chrono::steady_clock::now();
    recorded.push_back(std::move(request));
  }

  // Returns void so that handlers can write `return answer(...)` to send and leave in one
  // statement.
  static void answer(httplib::Response& res, int status, const std::string& body, const std::string& type) {
    res.status = status;
    res.set_content(body, type);
  }

  // Checks run in a fixed order: token, then GetFileBody, then the three directory variants. The
  // route pattern admits just /files and /data, so the area is one of those two words.
  void signed_call(const httplib::Request& req, httplib::Response& res) {
    const std::string area = req.path.substr(1);
    const std::string action = req.get_param_value("action");
    // A unique_lock, because the Hang mode hands it to a condition variable that must release it
    // while waiting.
    std::unique_lock lock(mutex);
    record(req);
    // A refusal travels in the JSON with HTTP status 200, so a client has to look at the body to
    // notice it.
    if (!token_ok(req)) return answer(res, 200, R"({"status": false, "msg": "密钥校验失败"})", "application/json");
    if (action == "GetFileBody") {
      // A fixed answer for the area wins over stored files, whatever path was asked for.
      if (auto fixed = file_body_answers.find(area); fixed != file_body_answers.end()) {
        return answer(res, fixed->second.status, fixed->second.body, fixed->second.content_type);
      }
      auto it = files.find(req.get_param_value("path"));
      if (it == files.end()) return answer(res, 200, R"({"status": false, "msg": "指定文件不存在"})", "application/json");
      const auto& c = it->second;
      // Base64 lets a file hold arbitrary bytes; dump() would throw on text that is not valid
      // UTF-8.
      json body = {{"status", true}, {"data", base64_encode({reinterpret_cast<const uint8_t*>(c.data()), c.size()})}};
      return answer(res, 200, body.dump(), "application/json");
    }
    const std::string variant = action + "@" + area;
    // Other pairs, such as "GetDir@data", get a 404 and stay out of `calls`, though the request
    // itself is already recorded.
    if (variant != "GetDir@files" && variant != "GetFileList@files" && variant != "GetFileList@data") {
      return answer(res, 404, "not found", "text/plain");
    }
    // Noted before the behaviour is chosen, so a variant that refuses or hangs still shows up in
    // the call order.
    calls.push_back(variant);
    // A variant the test has not set serves the directory with the default keys.
    PanelVariantBehaviour b = variants.contains(variant) ? variants[variant] : PanelVariantBehaviour{};
    switch (b.mode) {
      case PanelMode::Status:
        return answer(res, b.status, b.text, "text/plain");
      case PanelMode::Refuse: {
        json body = {{"status", false}};
        if (!b.text.empty()) body["msg"] = b.text;
        return answer(res, 200, body.dump(), "application/json");
      }
      case PanelMode::Html:
        return answer(res, 200, "<!doctype html><html><body>login</body></html>", "text/html");
      case PanelMode::Text:
        return answer(res, 200, b.text, b.content_type);
      case PanelMode::Hang:
        // Waiting releases the mutex, so other requests and the test's setters go on meanwhile.
        // The predicate also covers a stop that was flagged before the wait began.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return stopping; });
        return answer(res, 200, "{}", "application/json");
      case PanelMode::Serve:
        break;
    }
    auto it = dirs.find(req.get_param_value("path"));
    if (it == dirs.end()) return answer(res, 200, R"({"status": false, "msg": "指定目录不存在"})", "application/json");
    // atol gives 0 for a missing or non-numeric value, and max raises that to 1, so the default is
    // page 1 with one row per page.
    long page = b.ignore_page ? 1 : std::max(1L, std::atol(req.get_param_value("p").c_str()));
    long rows = std::max(1L, std::atol(req.get_param_value("showRow").c_str()));
    json files_out = json::array();
    json dirs_out = json::array();
    const auto& entries = it->second;
    // With 250 entries and showRow=100, p=2 covers indexes 100 to 199, p=3 covers 200 to 249, and
    // p=4 starts past the end and yields two empty arrays. Files and directories share the row
    // count, so a page of 100 rows is split between both arrays.
    for (size_t i = static_cast<size_t>((page - 1) * rows); i < entries.size() && i < static_cast<size_t>(page * rows); ++i) {
      const auto& e = entries[i];
      json item = b.objects ? as_object(e) : json(as_string(e));
      (e.dir ? dirs_out : files_out).push_back(std::move(item));
    }
    json body = {{"PATH", it->first}, {b.files_key, files_out}, {b.dirs_key, dirs_out}};
    answer(res, 200, body.dump(), b.content_type);
  }

  // Takes the same token as the signed calls, but reads the path from `filename` and sends the raw
  // bytes instead of Base64.
  void download(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    record(req);
    if (!token_ok(req)) return answer(res, 200, R"({"status": false, "msg": "密钥校验失败"})", "application/json");
    if (download_answer) {
      if (download_answer->hang) {
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return stopping; });
        return answer(res, 200, "", "application/octet-stream");
      }
      return answer(res, download_answer->status, download_answer->body, download_answer->content_type);
    }
    auto it = files.find(req.get_param_value("filename"));
    if (it == files.end()) return answer(res, 200, R"({"status": false, "msg": "指定文件不存在"})", "application/json");
    answer(res, 200, it->second, "application/octet-stream");
  }
};

FakeBtPanel::FakeBtPanel() : FakeBtPanel(Options{}) {}

FakeBtPanel::FakeBtPanel(Options options) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.options = std::move(options);
  if (s.options.tls) {
    s.server = std::make_unique<httplib::SSLServer>(s.options.cert_file.c_str(), s.options.key_file.c_str());
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  if (!s.server->is_valid()) throw std::runtime_error("fake panel: server set-up failed");
  // A hanging answer occupies one worker, so several are needed for other requests to be served
  // beside it.
  s.server->new_task_queue = [] { return new httplib::ThreadPool(8); };
  s.server->set_keep_alive_max_count(1);  // a kept connection would hold up stopping
  // The handlers keep a reference to State. It stays valid because State sits on the heap and the
  // destructor joins the server thread before State is freed.
  s.server->Post("/(files|data)", [&s](const httplib::Request& req, httplib::Response& res) { s.signed_call(req, res); });
  s.server->Get("/download", [&s](const httplib::Request& req, httplib::Response& res) { s.download(req, res); });
  // Routes are tried in the order they were added, so this catch-all has to come after /download.
  s.server->Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mutex);
    s.record(req);
    State::answer(res, 404, "not found", "text/plain");
  });
  // Binding happens before the thread starts, so the port is known and a failure can be thrown
  // from the constructor.
  if (s.options.port == 0) {
    s.port = s.server->bind_to_any_port("127.0.0.1");
  } else {
    s.port = s.server->bind_to_port("127.0.0.1", s.options.port) ? s.options.port : -1;
  }
  if (s.port <= 0) throw std::runtime_error("fake panel: cannot bind");
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBtPanel::~FakeBtPanel() {
  auto& s = *state_;
  {
    // Setting the flag under the mutex keeps a waiter from missing the notification between
    // testing the predicate and going to sleep.
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  s.server->stop();
  if (s.thread.joinable()) s.thread.join();
}

int FakeBtPanel::port() const { return state_->port; }
std::string FakeBtPanel::url() const {
  return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}
// Returned without the lock, since the options do not change after construction.
const std::string& FakeBtPanel::api_key() const { return state_->options.api_key; }

// Replaces the whole listing. Lookup compares the path text exactly, so "/www/wwwlogs" does not
// find "/www/wwwlogs/".
void FakeBtPanel::put_dir(const std::string& path, std::vector<PanelEntry> entries) {
  std::lock_guard lock(state_->mutex);
  state_->dirs[path] = std::move(entries);
}
void FakeBtPanel::put_file(const std::string& path, std::string content) {
  std::lock_guard lock(state_->mutex);
  state_->files[path] = std::move(content);
}
void FakeBtPanel::set_variant(const std::string& variant, PanelVariantBehaviour behaviour) {
  std::lock_guard lock(state_->mutex);
  state_->variants[variant] = std::move(behaviour);
}
void FakeBtPanel::set_download(std::optional<PanelFileAnswer> answer) {
  std::lock_guard lock(state_->mutex);
  state_->download_answer = std::move(answer);
}
void FakeBtPanel::set_file_body(const std::string& area, std::optional<PanelFileAnswer> answer) {
  std::lock_guard lock(state_->mutex);
  if (answer) {
    state_->file_body_answers[area] = std::move(*answer);
  } else {
    state_->file_body_answers.erase(area);
  }
}

// Returns a copy made under the lock, so the test can read it while the server keeps recording.
std::vector<std::string> FakeBtPanel::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}
std::vector<RecordedRequest> FakeBtPanel::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}
// Directories, files and behaviours stay in place; only the two recordings are emptied.
void FakeBtPanel::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->recorded.clear();
  state_->calls.clear();
}

}  // namespace veltora::testing
