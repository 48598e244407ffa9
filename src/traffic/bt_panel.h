#pragma once
// The BT panel's signed API, the parts that need no network: the panel address as stored, the request
// token, the judgement of one answer (refusals and their hints), the entries of one directory page and
// the one-line summary of a listing's attempts.
//
//   std::string token = traffic::bt_request_token(key, unix_now());   // only the token goes on the wire
//   auto answer = traffic::judge_panel_answer("files", status, body);
//   if (!answer && answer.error().kind == traffic::PanelErrorKind::Unsupported) try_another_form();
//
// Every message is final wording for the user; the API key never appears in one.
// Threads: any; nothing is shared.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/http_client.h"

namespace veltora::traffic {

enum class PanelErrorKind {
  Unsupported,  // this form of the call was not accepted; another form may work
  Fatal,        // no other form can help
};

// Added to a refusal of the key (authentication, token, key) that names no cause of its own: what
// the user can check.
inline constexpr std::string_view kPanelKeyHint =
    "；请检查：API 密钥是否与面板「设置→API接口」中的一致、本机公网 IP 是否已加入该处白名单、本机与服务器时间偏差是否在 60 秒内";

struct PanelCallError {
  PanelErrorKind kind = PanelErrorKind::Fatal;
  std::string message;
};

// Trimmed, without trailing "/", "http://" in front when no scheme is named; "" stays "".
std::string normalize_panel_url(std::string_view url);

inline constexpr std::string_view kPanelUrlInvalid =
    "面板地址必须是 http:// 或 https:// 开头、不含空格的网址（如 http://1.2.3.4:8888），未保存任何更改";

// Why a normalised address cannot be stored as the panel's: another scheme than http or https, no
// host, or white space or control characters inside. Nothing for a usable address or the empty one.
std::optional<std::string> panel_url_problem(std::string_view address);

// Lowercase hex MD5 of the decimal time followed by the lowercase hex MD5 of the key.
std::string bt_request_token(std::string_view key, int64_t request_time);

// Lowercase hex MD5 of the bytes.
std::string md5_hex(std::string_view bytes);

// The answer of one call to `path`, already decoded to text: the parsed JSON, or why not. `brief`:
// the error names the kind of answer only, never the words the reply carried.
Expected<nlohmann::json, PanelCallError> judge_panel_answer(std::string_view path, int status, std::string_view body,
                                                            bool brief = false);

// Why sending failed, in words for the user: certificate, time-out, no connection, else the text.
std::string explain_panel_error(const http::Error& error);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, size_t max_bytes);

// One file or sub-directory of a listed panel directory.
struct PanelDirEntry {
  std::string name;
  int64_t size = 0;
  int64_t mtime = 0;
  bool dir = false;
};

// The entries of one directory page: the file array (`FILES` or `files`), then the directory array
// (`DIR`, `DIRS` or `dirs`); "", "." and ".." are skipped. nullopt when the answer is no object or has
// no file array.
std::optional<std::vector<PanelDirEntry>> panel_page_entries(const nlohmann::json& answer);

// "GetDir@files=不支持；GetFileList@files=通过" from the attempt records of a listing.
std::string summarize_bt_panel_attempts(const nlohmann::json& attempts);

}  // namespace veltora::traffic
