#pragma once
// A fake BT panel for tests: HTTP or HTTPS on 127.0.0.1 (port chosen by the system) that answers the
// signed directory calls, the file body call and the download channel, checks every request's token
// against its API key, and records every request.
//
//   veltora::testing::FakeBtPanel panel;                      // key "fake-panel-key"
//   panel.put_dir("/www/wwwlogs/", {{"a.com.log", 120, 1700000000, false}});
//   panel.set_variant("GetDir@files", {.mode = PanelMode::Status, .status = 404});
//   ... list against panel.url() ...
//   panel.calls();   // {"GetDir@files", "GetFileList@files", ...}
//
// Each variant ("GetDir@files", "GetFileList@files", "GetFileList@data") answers by its behaviour:
// serve the directory (strings or objects, a chosen directory array name, paging by `p`/`showRow`
// or the same page whatever `p`), a status, a refusal, an HTML or plain-text 200 page, or a hang.
// A request whose token does not match the key is refused with {"status": false, "msg": "密钥校验失败"}.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_ai_platform.h"  // RecordedRequest

namespace veltora::testing {

struct PanelEntry {
  std::string name;
  long long size = 0;
  long long mtime = 0;
  bool dir = false;
};

enum class PanelMode { Serve, Status, Refuse, Html, Text, Hang };

struct PanelVariantBehaviour {
  PanelMode mode = PanelMode::Serve;
  int status = 200;            // Status
  std::string text;            // Refuse: the `msg` (empty: none); Text: the body; Status: the body
  bool objects = false;        // Serve: items as objects instead of "name;size;mtime;perm" strings
  std::string files_key = "FILES";  // Serve: "FILES" or "files"
  std::string dirs_key = "DIR";     // Serve: "DIR", "DIRS" or "dirs"; directories listed there
  bool ignore_page = false;    // Serve: every page answers page 1
  std::string content_type = "application/json";  // Serve and Text
};

// A fixed answer in place of the served file: for the download channel (`hang`: answer nothing
// until the panel stops) and for GetFileBody on one area ("files" or "data").
struct PanelFileAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool hang = false;
};

class FakeBtPanel {
 public:
  struct Options {
    bool tls = false;
    std::string cert_file;  // PEM files for HTTPS
    std::string key_file;
    std::string api_key = "fake-panel-key";
    int port = 0;  // 0: chosen by the system; else this port (a panel restarted in place)
  };

  FakeBtPanel();
  explicit FakeBtPanel(Options options);
  ~FakeBtPanel();
  FakeBtPanel(const FakeBtPanel&) = delete;
  FakeBtPanel& operator=(const FakeBtPanel&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (https for TLS).
  std::string url() const;
  const std::string& api_key() const;

  // The entries of a directory ("/www/wwwlogs/" with its trailing "/"; sub-directories likewise).
  void put_dir(const std::string& path, std::vector<PanelEntry> entries);
  // Content of a file for GetFileBody (Base64 in `data`) and /download.
  void put_file(const std::string& path, std::string content);
  void set_variant(const std::string& variant, PanelVariantBehaviour behaviour);
  // Overrides for the file calls; set_download(std::nullopt) serves files again.
  void set_download(std::optional<PanelFileAnswer> answer);
  void set_file_body(const std::string& area, std::optional<PanelFileAnswer> answer);

  // Variant ids of the signed directory calls so far, in arrival order.
  std::vector<std::string> calls() const;
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veltora::testing
