/*
 * Lists the log files a hosting panel exposes through its signed form API, and tests whether that
 * panel can be reached. Both entry points load the stored config, obtain a client from
 * bt_panel_client, then read directories with bt_list_dir_with_variants, which sends each page
 * request through bt_api_call and bt_signed_request. The client comes first because that step may
 * have to learn the panel's key before a signed request goes out. Two settings carry over between
 * runs: the pinned key and the directory interface that last answered for the log root. Failures
 * return as text for the caller to show.
 */
#include "traffic/bt_client.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/charset.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/settings.h"

namespace veltora::traffic {
namespace {

using nlohmann::json;
namespace keys = db::setting_keys;

constexpr const char* kLog = "veltora_lib::traffic";
constexpr int kPanelTimeoutSeconds = 15;
constexpr int kShowRow = 500;
constexpr int kMaxPages = 20;
// Sub-directories taken from one listing, in the order the panel returned them; kDirsPerLevel then
// cuts the sorted result of a whole level.
constexpr size_t kDirsPerListing = 8;
constexpr size_t kDirsPerLevel = 4;
// Checked between listings, so the last listing read can push the count past it.
constexpr size_t kLevelFileLimit = 2000;
constexpr size_t kLevelQueueLimit = 24;
constexpr size_t kMaxLogFiles = 3000;

// The id is what gets stored and reported; path and action form the request URL.
struct Variant {
  std::string_view id, path, action;
};
// Tried in this order until one answers. The ids are saved in settings, so after renaming one a
// remembered value no longer matches and the table order applies again.
constexpr Variant kVariants[] = {
    {"GetDir@files", "files", "GetDir"},
    {"GetFileList@files", "files", "GetFileList"},
    {"GetFileList@data", "data", "GetFileList"},
};

}  // namespace

// Works byte by byte, so UTF-8 text becomes one escape per byte: "a b/é" gives "a+b%2F%C3%A9". The
// unsigned loop variable keeps bytes from 0x80 up as valid indexes into kHex.
std::string panel_form_escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

namespace {

std::string form_escape(std::string_view text) { return panel_form_escape(text); }

std::string form_body(const PanelParams& params) {
  std::string body;
  for (const auto& [name, value] : params) {
    // After the first pair the body holds at least "=", so the separator is right even when a name
    // and value are both empty.
    if (!body.empty()) body += '&';
    body += form_escape(name) + "=" + form_escape(value);
  }
  return body;
}

// substr clamps, so a URL shorter than the 8-character scheme simply compares unequal.
bool is_https(std::string_view url) { return lower_full(url.substr(0, 8)) == "https://"; }

// With the switch on, an https panel is reached only through a pinned key: the first connection pins it.
bool pin_needed(const BtPanelConfig& config) { return config.insecure && is_https(config.url) && config.pin.empty(); }

std::string connect_failure(const http::Error& error) { return bt_connect_failure(error); }

// list_bt_log_dir sorts by reading "mtime" back as int64_t, so that key must stay present and
// numeric.
json entry_json(const PanelDirEntry& e) {
  return {{"name", e.name}, {"size", e.size}, {"mtime", e.mtime}, {"dir", e.dir}};
}

}  // namespace

std::string bt_connect_failure(const http::Error& error) {
  return "连接宝塔面板失败：" + explain_panel_error(error) + "（可在下方展开「连接日志」看每次尝试详情）";
}

// The pin is applied only with the insecure switch on; otherwise just the timeout departs from the
// client's defaults.
http::Client bt_http_client(bool insecure, int timeout_seconds, const std::string& pin) {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(timeout_seconds);
  if (insecure && !pin.empty()) options.pinned_public_key = pin;
  return http::Client(std::move(options));
}

// May write config.pin, so the caller's config matches the returned client. `pinned` is set only
// when this call learned a new key and stays untouched when none was needed.
Expected<http::Client, std::string> bt_panel_client(db::DbPool* pool, BtPanelConfig& config, int timeout_seconds,
                                                    std::string* pinned) {
  if (!pin_needed(config)) return bt_http_client(config.insecure, timeout_seconds, config.pin);
  // Trust on first use: learn the key through a request that carries nothing secret.
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(timeout_seconds);
  options.read_peer_key = true;
  // The response status is not looked at: an error page serves as well, since only the key is
  // wanted.
  auto seen = http::Client(std::move(options)).send(http::Request::get(config.url + "/"));
  if (!seen) return unexpected(connect_failure(seen.error()));
  // Without this stop, bt_http_client would receive an empty pin and build a client that pins
  // nothing.
  if (seen.value().peer_key_pin.empty()) return unexpected(std::string("无法读取面板 HTTPS 证书的公钥，已停止连接"));
  config.pin = seen.value().peer_key_pin;
  // A null pool keeps the new pin in config alone, for the caller's current use.
  if (pool != nullptr) {
    try {
      db::set_setting(*pool, keys::kBtPanelPin, config.pin);
    } catch (const std::exception& e) {
      // The database's own text stays in the log.
      VLOG_WARN(kLog, "[BtPanel] 证书公钥无法保存：{}", e.what());
      return unexpected(std::string("无法保存面板证书公钥，未固定证书时不连接面板"));
    }
    VLOG_INFO(kLog, "[BtPanel] 已固定面板证书公钥 {}", config.pin);
  }
  if (pinned != nullptr) *pinned = config.pin;
  // Passing true is exact here: pin_needed held, so config.insecure is set.
  return bt_http_client(true, timeout_seconds, config.pin);
}

http::Request bt_signed_request(const BtPanelConfig& config, std::string_view path, std::string_view action,
                                const PanelParams& params) {
  // One clock reading serves both fields, because the token is computed from the same time that is
  // sent beside it.
  const int64_t now = unix_now();
  PanelParams form = params;
  form.emplace_back("request_time", std::to_string(now));
  form.emplace_back("request_token", bt_request_token(config.key, now));
  std::string url = config.url + "/" + std::string(path);
  // A path may already carry a query; then the action joins it with "&". Plain "files" with GetDir
  // gives "/files?action=GetDir".
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "action=" + form_escape(action);
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = form_body(form);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return request;
}

// A transport failure is always Fatal, which stops the caller from trying other variants. Any HTTP
// answer is decoded to text first and then classified by judge_panel_answer.
Expected<json, PanelCallError> bt_api_call(const http::Client& client, const BtPanelConfig& config,
                                           std::string_view path, std::string_view action, const PanelParams& params) {
  auto sent = client.send(bt_signed_request(config, path, action, params));
  if (!sent) return unexpected(PanelCallError{PanelErrorKind::Fatal, connect_failure(sent.error())});
  const auto& response = sent.value();
  return judge_panel_answer(path, response.status,
                            decode_body_text(response.body, response.header("Content-Type").value_or("")),
                            config.brief_replies);
}

// Returns the first variant that answers page 1, recording outcomes in `attempts`. With a null
// pool the remembered variant is neither read nor saved.
Expected<DirListing, std::string> bt_list_dir_with_variants(const http::Client& client, const BtPanelConfig& config,
                                                            std::string_view dir, db::DbPool* pool, json& attempts) {
  std::vector<Variant> order(std::begin(kVariants), std::end(kVariants));
  if (pool != nullptr) {
    std::string remembered;
    try {
      remembered = db::get_setting(*pool, keys::kBtPanelVariant).value_or("");
    } catch (const std::exception& e) {
      return unexpected(std::string(e.what()));
    }
    for (size_t i = 1; i < order.size(); ++i) {
      // Moves the remembered variant to the front: with the third one saved, the order becomes
      // third, second, first. An empty or unknown id changes nothing.
      if (order[i].id == remembered) std::swap(order[0], order[i]);
    }
  }
  std::string last_error;
  for (const Variant& variant : order) {
    std::vector<PanelDirEntry> entries;
    std::set<std::string> seen;
    bool answered = false;
    size_t first_page_size = 0;
    for (int page = 1; page <= kMaxPages; ++page) {
      auto answer = bt_api_call(client, config, variant.path, variant.action,
                                {{"path", std::string(dir)}, {"p", std::to_string(page)}, {"showRow", std::to_string(kShowRow)}});
      std::optional<std::vector<PanelDirEntry>> page_entries;
      if (!answer) {
        attempts.push_back({{"variant", variant.id}, {"ok", false}, {"message", answer.error().message}});
        // A fatal error ends the whole search, not just this variant.
        if (answer.error().kind == PanelErrorKind::Fatal) return unexpected(answer.error().message);
        last_error = std::string(variant.id) + "：" + answer.error().message;
        break;
      }
      page_entries = panel_page_entries(answer.value());
      if (!page_entries) {
        last_error = std::string(variant.id) + "：响应缺少 FILES 字段";
        attempts.push_back({{"variant", variant.id}, {"ok", false}, {"message", last_error}});
        break;
      }
      if (page == 1) {
        // Stays true if a later page fails without being fatal, so the pages gathered so far are
        // still returned.
        answered = true;
        first_page_size = page_entries->size();
        // Only the log root decides what is remembered.
        if (pool != nullptr && dir == kBtLogRoot) {
          try {
            db::set_setting(*pool, keys::kBtPanelVariant, variant.id);
          } catch (const std::exception& e) {
            // The listing itself succeeded, so a failed save costs only the shortcut next time.
            VLOG_WARN(kLog, "[BtPanel] 目录接口无法记住：{}", e.what());
          }
        }
      }
      bool added = false;
      for (auto& entry : *page_entries) {
        // Names already seen are dropped, which also reveals a panel that ignores "p" and repeats
        // its first page.
        if (!seen.insert(entry.name).second) continue;
        entries.push_back(std::move(entry));
        added = true;
      }
      // Compares with the first page, not kShowRow, so a panel with a smaller page size still gets
      // read through: pages of 100, 100 and 40 end after the third. An empty first page ends at
      // once.
      if (page_entries->size() < first_page_size || !added) break;
    }
    if (answered) {
      attempts.push_back({{"variant", variant.id}, {"ok", true}, {"entries", entries.size()}});
      return DirListing{std::string(variant.id), std::move(entries)};
    }
  }
  return unexpected("三种目录接口（GetDir / GetFileList×2）面板均不接受——面板版本差异，请把本条反馈给客服：" + last_error);
}

// Returns files newest first, each with "relPath" relative to the log root. A failure on the root
// is an error.
Expected<json, std::string> list_bt_log_dir(db::DbPool& pool, PanelCaller caller) {
  BtPanelConfig config;
  try {
    config = load_bt_panel_config(pool);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
  if (config.url.empty() || config.key.empty()) return unexpected(std::string(kPanelNotConfigured));
  config.brief_replies = caller != PanelCaller::Program;
  // Pinning would store a setting, so a read-only agent is turned away before any connection.
  if (caller == PanelCaller::AgentReadOnly && pin_needed(config)) return unexpected(std::string(kAgentPinFirst));
  auto client = bt_panel_client(&pool, config, kPanelTimeoutSeconds);
  if (!client) return unexpected(client.error());
  json attempts = json::array();
  auto root = bt_list_dir_with_variants(*client, config, kBtLogRoot, &pool, attempts);
  if (!root) return unexpected(root.error());

  json files = json::array();
  std::vector<std::string> queue;  // relative paths
  // Sorts one listing into files and directories to visit. ".log" may stand anywhere in the name,
  // so "site.log.gz" is kept.
  auto sort_in = [&](const std::vector<PanelDirEntry>& entries, const std::string& rel, std::vector<std::string>& next) {
    size_t taken = 0;
    for (const auto& e : entries) {
      if (e.name.empty()) continue;
      if (e.dir) {
        if (taken < kDirsPerListing) {
          next.push_back(rel + e.name + "/");
          ++taken;
        }
      } else if (lower_full(e.name).find(".log") != std::string::npos) {
        json file = entry_json(e);
        file["relPath"] = rel;
        files.push_back(std::move(file));
      }
    }
  };
  sort_in(root->entries, "", queue);
  // Goes two levels below the root; directories found on the second are not opened.
  for (int level = 0; level < 2; ++level) {
    // Sorting before the cut makes the chosen directories independent of the order in which the
    // panel listed them.
    std::sort(queue.begin(), queue.end());
    if (queue.size() > kDirsPerLevel) queue.resize(kDirsPerLevel);
    std::vector<std::string> next;
    for (const auto& rel : queue) {
      if (files.size() > kLevelFileLimit || next.size() > kLevelQueueLimit) break;
      json ignored = json::array();
      auto listing = bt_list_dir_with_variants(*client, config, std::string(kBtLogRoot) + rel, nullptr, ignored);
      if (!listing) continue;  // a sub-directory that cannot be listed is left out
      sort_in(listing->entries, rel, next);
    }
    queue = std::move(next);
  }
  // Files with equal times keep the order in which they were found.
  std::stable_sort(files.begin(), files.end(),
                   [](const json& a, const json& b) { return a["mtime"].get<int64_t>() > b["mtime"].get<int64_t>(); });
  // Runs after the sort, so the oldest files are the ones dropped.
  if (files.size() > kMaxLogFiles) files.erase(files.begin() + kMaxLogFiles, files.end());
  return files;
}

// Typed values override the stored ones for this run; absent or blank ones fall back to them. The
// typed address and key are not saved.
Expected<json, std::string> run_bt_panel_test(db::DbPool& pool, const std::optional<std::string>& url,
                                              const std::optional<std::string>& key, std::optional<bool> insecure,
                                              PanelCaller caller) {
  BtPanelConfig stored;
  try {
    stored = load_bt_panel_config(pool);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
  const bool agent = caller != PanelCaller::Program;
  const bool typed_url = url && !trim_ws(*url).empty();
  const bool typed_key = key && !trim_ws(*key).empty();
  BtPanelConfig config;
  config.url = typed_url ? normalize_panel_url(*url) : stored.url;
  config.key = typed_key ? *key : stored.key;
  config.insecure = insecure.value_or(stored.insecure);
  config.brief_replies = agent;
  const bool stored_address = config.url == stored.url;
  // An agent reaches the user's own panel only, never an address of its choosing.
  if (agent && !stored_address) return unexpected(std::string(kAgentOtherPanelAddress));
  config.has_key = !config.key.empty();
  if (config.url.empty() || config.key.empty()) return unexpected(std::string(kPanelTestNotConfigured));
  // A pin belongs to the stored address; another address is pinned for this test only.
  if (stored_address) config.pin = stored.pin;
  if (caller == PanelCaller::AgentReadOnly && pin_needed(config)) return unexpected(std::string(kAgentPinFirst));
  const bool logs = caller != PanelCaller::AgentReadOnly;

  std::string pinned;
  // A null pool for another address keeps its pin out of the settings, where it would replace the
  // stored panel's pin.
  auto client = bt_panel_client(stored_address ? &pool : nullptr, config, kPanelTimeoutSeconds, &pinned);
  if (!client) return unexpected(client.error());
  json attempts = json::array();
  auto listing = bt_list_dir_with_variants(*client, config, kBtLogRoot, &pool, attempts);
  if (!listing) {
    if (logs) {
      append_bt_panel_test_log(pool, config.url, false,
                               "失败：" + listing.error() + "（探测：" + summarize_bt_panel_attempts(attempts) + "）");
    }
    return unexpected(listing.error());
  }
  json names = json::array();
  for (const auto& e : listing->entries) names.push_back(e.name);
  std::string message =
      "成功：接口 " + listing->variant + " 列到 " + std::to_string(names.size()) + " 个文件";
  std::string record = message;
  // The record alone mentions the new pin, and only when it was actually saved.
  if (!pinned.empty() && stored_address) record += "；已固定证书公钥 " + pinned;
  if (logs) append_bt_panel_test_log(pool, config.url, true, record);
  json sample = json::array();
  for (size_t i = 0; i < names.size() && i < 5; ++i) sample.push_back(names[i]);
  return json{{"ok", true}, {"variant", listing->variant}, {"files", names.size()}, {"sample", sample}};
}

}  // namespace veltora::traffic
