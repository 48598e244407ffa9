/*
 * Prepares panel addresses and request tokens, and turns the panel's replies into JSON or an error
 * text for the user. A reply passes through judge_panel_answer first; panel_page_entries can then
 * read the accepted JSON as directory entries. Failures are sorted into Fatal and Unsupported by
 * HTTP status and by words in the reply, and with `brief` set the reply's own words stay out of
 * the message. Addresses should go through normalize_panel_url before panel_url_problem, which
 * refuses the blanks that the former trims. No function here sends a request or keeps state
 * between calls.
 */
#include "traffic/bt_panel.h"

#include <openssl/evp.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/json_util.h"
#include "core/unicode.h"
#include "core/url_host.h"

namespace veltora::traffic {
namespace {

using nlohmann::json;

constexpr std::string_view kNonJson =
    "面板返回了非 JSON 内容——API 地址不要带安全入口路径（安全入口只管网页登录），请确认面板地址与端口";
constexpr std::string_view kWhitelistHint = "；解决：面板「设置→API接口」把你的公网 IP 加入白名单";
constexpr std::string_view kClockHint = "；服务器与本机时间偏差超过 60 秒，请校准系统时间";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

PanelCallError refusal(const json& answer, bool brief) {
  std::string text = "未知错误";
  if (const json* msg = json_member(answer, "msg"); msg && msg->is_string()) text = msg->get<std::string>();
  const std::string lower = lower_full(text);
  bool fatal = false;
  // The words are searched as substrings of the lower-cased message, so "IP" and "Token" match as
  // well. One hit makes the refusal Fatal; without a hit it is Unsupported and carries no hint.
  for (std::string_view word : {"认证", "ip", "白名单", "token", "time", "密钥"}) fatal = fatal || contains(lower, word);
  std::string_view hint;
  // The order decides which hint wins: a message naming both the IP and the time gets the
  // whitelist hint. The key hint is left for the other fatal words.
  if (contains(lower, "ip") || contains(text, "白名单")) {
    hint = kWhitelistHint;
  } else if (contains(lower, "time")) {
    hint = kClockHint;
  } else if (fatal) {
    hint = kPanelKeyHint;
  }
  // An agent is told the kind of refusal and what to check, never the panel's own words.
  std::string message = brief ? "面板拒绝了请求" : "面板返回错误：" + text;
  message.append(hint);
  return {fatal ? PanelErrorKind::Fatal : PanelErrorKind::Unsupported, std::move(message)};
}

// An optional sign and digits only; anything else or an overflow gives 0.
int64_t signed_decimal(std::string_view text) {
  text = trim_ws(text);
  // std::from_chars accepts a minus but no plus, so the plus is removed by hand. The digit check
  // after it keeps "+-5" from being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12a" stops early and gives 0, not 12.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

int64_t json_int_or_zero(const json& object, std::string_view key) {
  const json* member = json_member(object, key);
  if (!member) return 0;
  return json_i64(*member).value_or(0);
}

void add_entry(std::vector<PanelDirEntry>& out, PanelDirEntry entry) {
  // "." and ".." name the directory itself and its parent; a walk that followed them would loop or
  // climb out of its folder. Items whose name could not be read arrive with an empty name and are
  // dropped here too.
  if (entry.name.empty() || entry.name == "." || entry.name == "..") return;
  out.push_back(std::move(entry));
}

// Accepts an item as semicolon-separated text or as an object. "a.log;2048;1700000000;-rw" gives
// the name, size 2048, that time and no directory flag.
std::optional<PanelDirEntry> file_item(const json& item) {
  PanelDirEntry entry;
  if (item.is_string()) {
    const std::string text = item.get<std::string>();
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      size_t end = text.find(';', start);
      // Empty fields are kept, so the later ones do not shift: "a.log;;5" still has its time in
      // the third place, with size 0.
      parts.push_back(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Name, size and time are required; the fourth field is optional, and without it the entry
    // counts as a file.
    if (parts.size() < 3) return std::nullopt;
    entry.name = std::string(trim_ws(parts[0]));
    entry.size = signed_decimal(parts[1]);
    entry.mtime = signed_decimal(parts[2]);
    entry.dir = parts.size() > 3 && trim_ws(parts[3]).starts_with("d");
    return entry;
  }
  if (!item.is_object()) return std::nullopt;
  const json* name = json_member(item, "filename");
  if (!name) name = json_member(item, "name");
  if (name && name->is_string()) entry.name = name->get<std::string>();
  entry.size = json_int_or_zero(item, "size");
  entry.mtime = json_int_or_zero(item, "mtime");
  if (const json* perm = json_member(item, "perm"); perm && perm->is_string()) {
    entry.dir = perm->get<std::string>().starts_with("d");
  } else {
    // Without permissions the name decides: "backup" is taken for a directory, "a.log" for a file.
    entry.dir = entry.name.find('.') == std::string::npos;
  }
  return entry;
}

std::optional<std::string> dir_item_name(const json& item) {
  if (item.is_string()) {
    std::string_view text = item.get_ref<const std::string&>();
    // Only the part before the first semicolon is the name; without a semicolon find returns npos
    // and substr keeps the whole text.
    return std::string(trim_ws(text.substr(0, text.find(';'))));
  }
  if (!item.is_object()) return std::nullopt;
  const json* name = json_member(item, "filename");
  if (!name) name = json_member(item, "name");
  if (name && name->is_string()) return name->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string explain_panel_error(const http::Error& error) {
  const std::string lower = lower_full(error.message);
  // Tested before the other kinds and by wording too, so a certificate problem reported under the
  // Connect kind still gets the certificate advice.
  if (error.kind == http::ErrorKind::Certificate || contains(lower, "certificate") || contains(lower, "证书") ||
      contains(lower, "altnames")) {
    return "HTTPS 证书与所填地址不匹配——面板绑定了域名并开启 SSL 时请改填绑定域名（如 https://bt.example.com:端口），"
           "或开启「忽略 HTTPS 证书校验」（仅建议内网/自签场景）";
  }
  if (error.kind == http::ErrorKind::Timeout) return "连接超时——检查本机到面板的网络、防火墙/安全组是否放行面板端口";
  if (error.kind == http::ErrorKind::Connect) {
    return "无法建立连接——检查面板地址与端口是否正确、服务器防火墙/安全组是否放行";
  }
  return error.message;
}

std::string normalize_panel_url(std::string_view url) {
  std::string_view text = trim_ws(url);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return {};
  if (!contains(text, "://")) return "http://" + std::string(text);
  return std::string(text);
}

std::optional<std::string> panel_url_problem(std::string_view address) {
  // An empty address is not reported as malformed; a caller that needs one must test for that
  // itself.
  if (address.empty()) return std::nullopt;
  for (size_t i = 0; i < address.size(); ++i) {
    const auto b = static_cast<unsigned char>(address[i]);
    if (b < 0x20 || b == 0x7f || ws_len_at(address, i) > 0) return std::string(kPanelUrlInvalid);
  }
  const auto parsed = parse_url(address);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty()) {
    return std::string(kPanelUrlInvalid);
  }
  return std::nullopt;
}

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest returns 1 on success. MD5 can be disabled in the crypto library, and throwing keeps
  // an empty or partial digest from being used.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 unavailable");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte comes first: 0x3A is written as "3a". The 16 digest bytes give 32
    // characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

std::string bt_request_token(std::string_view key, int64_t request_time) {
  // The outer hash covers the decimal time followed by the lower-case hex MD5 of the key, so a
  // token fits only the exact `request_time` it was made with.
  return md5_hex(std::to_string(request_time) + md5_hex(key));
}

// Cuts without splitting a character: bytes of the form 10xxxxxx continue one, so the end moves
// back to its first byte. "a中" has 4 bytes, and a limit of 3 leaves "a". The result is a view into
// `text`.
std::string_view cut_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

Expected<json, PanelCallError> judge_panel_answer(std::string_view path, int status, std::string_view body,
                                                  bool brief) {
  // These two statuses mean that this one interface is absent, hence Unsupported; other statuses
  // than 200 are Fatal.
  if (status == 404 || status == 405) {
    return unexpected(
        PanelCallError{PanelErrorKind::Unsupported, "HTTP " + std::to_string(status) + "：" + std::string(path) + " 不存在"});
  }
  if (status != 200) {
    std::string message = "面板 HTTP " + std::to_string(status);
    if (!brief) message += "：" + std::string(cut_utf8(body, 200));
    return unexpected(PanelCallError{PanelErrorKind::Fatal, std::move(message)});
  }
  auto parsed = parse_json(body);
  if (!parsed) {
    std::string_view trimmed = trim_ws(body);
    // A plain-text complaint about parameters concerns this call alone, so it is Unsupported,
    // while other non-JSON content is Fatal and points to the address.
    if (contains(trimmed, "参数") || contains(trimmed, "无效")) {
      return unexpected(PanelCallError{PanelErrorKind::Unsupported,
                                       brief ? "面板拒绝了请求参数" : "面板返回：" + std::string(cut_utf8(trimmed, 120))});
    }
    return unexpected(PanelCallError{PanelErrorKind::Fatal, std::string(kNonJson)});
  }
  // Only a boolean false is a refusal. Answers without "status", or with one of another type, pass
  // as successful.
  if (const json* flag = json_member(*parsed, "status"); flag && flag->is_boolean() && !flag->get<bool>()) {
    return unexpected(refusal(*parsed, brief));
  }
  return std::move(*parsed);
}

std::optional<std::vector<PanelDirEntry>> panel_page_entries(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const json* files = json_member(answer, "FILES");
  if (!files) files = json_member(answer, "files");
  // No value means that the answer holds no file list at all; an empty directory gives an empty
  // vector instead.
  if (!files || !files->is_array()) return std::nullopt;
  std::vector<PanelDirEntry> out;
  for (const auto& item : *files) {
    if (auto entry = file_item(item)) add_entry(out, std::move(*entry));
  }
  const json* dirs = nullptr;
  for (std::string_view key : {"DIR", "DIRS", "dirs"}) {
    // The first key present is used even if its value is not an array, in which case no
    // directories are added.
    if ((dirs = json_member(answer, key))) break;
  }
  if (dirs && dirs->is_array()) {
    for (const auto& item : *dirs) {
      // Items of this list are directories whatever their name looks like, so "a.com" is flagged
      // as one here; size and time stay 0.
      if (auto name = dir_item_name(item)) add_entry(out, PanelDirEntry{std::move(*name), 0, 0, true});
    }
  }
  return out;
}

std::string summarize_bt_panel_attempts(const json& attempts) {
  std::string out;
  if (!attempts.is_array()) return out;
  for (const auto& record : attempts) {
    if (!out.empty()) out += "；";
    const json* variant = json_member(record, "variant");
    out += variant && variant->is_string() ? variant->get<std::string>() : "?";
    const json* ok = json_member(record, "ok");
    // A missing or non-boolean "ok" counts as not supported. An attempt "A" that passed, followed
    // by one without a name or "ok", gives "A=通过；?=不支持".
    out += ok && ok->is_boolean() && ok->get<bool>() ? "=通过" : "=不支持";
  }
  return out;
}

}  // namespace veltora::traffic
