#pragma once
// The BT panel over the network: the panel's HTTP client (certificates checked, or with the user's
// switch on, the server's key pinned on first use), one signed call, the listing of a directory
// through the three directory interfaces, the walk of the log folder and the connection test.
//
//   auto config = traffic::load_bt_panel_config(pool);
//   auto client = traffic::bt_panel_client(&pool, config, 15);       // may pin the key first
//   auto answer = traffic::bt_api_call(*client, config, "files", "GetDir", {{"path", dir}});
//
// Only the request token goes on the wire; the key appears in no message and no log line.
// Threads: any; the only shared state is in the settings table.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/http_client.h"
#include "traffic/bt_panel.h"
#include "traffic/panel_settings.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::traffic {

inline constexpr std::string_view kBtLogRoot = "/www/wwwlogs/";
inline constexpr std::string_view kPanelNotConfigured =
    "面板地址或 API 密钥未配置——先在「信源地图→流量分析」完成对接";
inline constexpr std::string_view kPanelTestNotConfigured = "面板地址或 API 密钥未配置";

using PanelParams = std::vector<std::pair<std::string, std::string>>;

// Who makes a panel call. An AI agent (through the MCP server) reaches only the stored panel address,
// and its error texts carry a short status instead of the words of the panel's replies. With
// `AgentReadOnly` the pool takes no writes (the MCP write switch is off): the agent does not connect
// where a certificate key would first have to be pinned, and its tests leave no connection-log record.
enum class PanelCaller { Program, Agent, AgentReadOnly };

inline constexpr std::string_view kAgentOtherPanelAddress =
    "只能测试已保存的面板地址——连接其他面板请先保存它的地址与 API 密钥（Veltora「信源地图→流量分析」或写工具 "
    "save_bt_panel_config）";
inline constexpr std::string_view kAgentPinFirst =
    "面板证书公钥尚未固定——请先在Veltora「信源地图→流量分析」点一次「测试连接」（或打开 MCP 写入开关）后再试";

// The panel client: overall time-out, no user agent; with `insecure` the server is checked by the
// key pinned in `pin` instead of its certificate (no pin: certificates are checked).
http::Client bt_http_client(bool insecure, int timeout_seconds, const std::string& pin = {});

// The client for `config`. With the switch on, an https panel and no pin yet, the server's key is
// read by one unsigned request and pinned: stored in bt_panel_pin when `pool` is given and the
// address is the stored one (a failed store refuses to go on), else kept in `config` for this use.
// `pinned` (when given) receives the new pin. The error is final text for the user.
Expected<http::Client, std::string> bt_panel_client(db::DbPool* pool, BtPanelConfig& config, int timeout_seconds,
                                                    std::string* pinned = nullptr);

// The signed POST of one call, for callers that read the answer themselves (a streamed body).
http::Request bt_signed_request(const BtPanelConfig& config, std::string_view path, std::string_view action,
                                const PanelParams& params);

// "连接宝塔面板失败：" and why, for a call that got no answer.
std::string bt_connect_failure(const http::Error& error);

// application/x-www-form-urlencoded form of one text ("a b/c" -> "a+b%2Fc").
std::string panel_form_escape(std::string_view text);

// One signed POST to <url>/<path>?action=<action>; the answer judged (see judge_panel_answer).
Expected<nlohmann::json, PanelCallError> bt_api_call(const http::Client& client, const BtPanelConfig& config,
                                                     std::string_view path, std::string_view action,
                                                     const PanelParams& params);

struct DirListing {
  std::string variant;
  std::vector<PanelDirEntry> entries;
};

// One directory through the three interfaces, the remembered one first when `pool` is given (and
// remembered anew after page 1 of the log folder). Every attempt is appended to `attempts`.
Expected<DirListing, std::string> bt_list_dir_with_variants(const http::Client& client, const BtPanelConfig& config,
                                                            std::string_view dir, db::DbPool* pool,
                                                            nlohmann::json& attempts);

// The log files under the log folder and two levels below, newest first, at most 3000:
// [{"name", "size", "mtime", "dir", "relPath"}].
Expected<nlohmann::json, std::string> list_bt_log_dir(db::DbPool& pool, PanelCaller caller = PanelCaller::Program);

// The connection test with typed values falling back to the stored ones; writes one connection-log
// record once it got as far as listing. An agent's typed address must be the stored one (else
// kAgentOtherPanelAddress, before any request).
Expected<nlohmann::json, std::string> run_bt_panel_test(db::DbPool& pool, const std::optional<std::string>& url,
                                                        const std::optional<std::string>& key,
                                                        std::optional<bool> insecure, PanelCaller caller);

}  // namespace veltora::traffic
