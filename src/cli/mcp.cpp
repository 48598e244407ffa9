/*
 * Maps one parsed JSON-RPC message to at most one answer. handle_mcp_request filters out what gets
 * no reply, then answers by method name; all but tools/call are answered without touching
 * ServerState. A tools/call passes through call_tool, which unpacks name and arguments, to
 * run_tool, which makes sure the database is open, checks the write switch and hands over to
 * dispatch_tool_call.
 */
#include "cli/mcp.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <exception>
#include <string>

#include "cli/dispatch.h"
#include "cli/tool_catalog.h"
#include "cli/writeapi.h"
#include "core/json_text.h"
#include "core/json_util.h"
#include "core/version.h"
#include "database/failure_policy.h"

namespace veltora::cli {
namespace {

using nlohmann::json;

constexpr const char* kLogTarget = "veltora_lib::cli::mcp";

// Protocol revisions we answer in kind; a client asking for another one is offered the newest.
constexpr std::array<std::string_view, 4> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                               "2024-11-05"};
// Repeats the first entry of the list above. A new revision has to be entered in both places,
// because the fallback uses this constant and not the list order.
constexpr std::string_view kNewestProtocolVersion = "2025-11-25";
constexpr std::string_view kProtocolVersionWhenUnasked = "2024-11-05";

json success(const json& id, json result) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

// json::array keeps `content` a list of one item; bare braces around a single json value may be
// taken as a copy of that value instead.
json tool_result(std::string text, bool is_error) {
  json item = {{"text", std::move(text)}, {"type", "text"}};
  return {{"content", json::array({std::move(item)})}, {"isError", is_error}};
}

json run_tool(ServerState& state, std::string_view name, const json& arguments) {
  try {
    if (!state.db) {
      auto opened = bootstrap_database();
      if (!opened) return tool_result(opened.error().message, true);
      state.db.emplace(std::move(*opened));
    }
    // Asked again on every such call and not remembered in `state`, so the answer is current even
    // though the database stays open. A returned text is the refusal; nullopt lets the call go on.
    if (needs_write_switch(name)) {
      if (auto refusal = check_write_enabled(state.db->read_pool)) return tool_result(*refusal, true);
    }
    auto answer = dispatch_tool_call(*state.db, name, arguments);
    if (!answer) return tool_result(answer.error(), true);
    // When the answer already carries encoded JSON text, that text is moved out and used as it is;
    // otherwise the value is serialised.
    if (std::string* text = encoded_json_text(*answer)) return tool_result(std::move(*text), false);
    return tool_result(dump_compact(*answer), false);
  } catch (...) {
    // Catches everything, so one failing tool does not end the serving loop. The text is moved out
    // only after record_failure has used it.
    Failure failure = classify_failure(std::current_exception());
    if (failure.record) {
      record_failure(failure, {kLogTarget, fmt::format("[MCP] 工具 {}", name), fmt::format("tool {}", name)});
    }
    return tool_result(std::move(failure.text), true);
  }
}

// Bad params are not refused here: a missing or non-text name stays empty, which
// dispatch_tool_call treats as an unknown tool, and absent arguments stay null.
json call_tool(ServerState& state, const json* params) {
  std::string name;
  json arguments = nullptr;
  if (params != nullptr && params->is_object()) {
    if (const json* n = json_member(*params, "name"); n != nullptr && n->is_string()) {
      name = n->get_ref<const std::string&>();
    }
    if (const json* a = json_member(*params, "arguments")) arguments = *a;
  }
  return run_tool(state, name, arguments);
}

}  // namespace

json build_initialize_result(const json& request) {
  std::string_view version = kProtocolVersionWhenUnasked;
  const json* params = json_member(request, "params");
  const json* asked = params != nullptr ? json_member(*params, "protocolVersion") : nullptr;
  if (asked != nullptr && asked->is_string()) {
    // Any text starts at the newest revision and is replaced on an exact match: "2025-03-26" is
    // echoed back, "2030-01-01" gets "2025-11-25". A missing or non-text value keeps "2024-11-05".
    version = kNewestProtocolVersion;
    for (std::string_view known : kProtocolVersions) {
      if (asked->get_ref<const std::string&>() == known) version = known;
    }
  }
  return {
      {"capabilities", {{"tools", json::object()}}},
      {"protocolVersion", version},
      {"serverInfo", {{"name", "veltora"}, {"title", "Veltora GEO 数据（只读）"}, {"version", kVersion}}},
  };
}

json rpc_error_response(const json& id, std::int64_t code, std::string_view message) {
  return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::optional<json> handle_mcp_request(ServerState& state, const json& request) {
  // A batch has no single id to echo, hence the null one.
  if (request.is_array()) return rpc_error_response(nullptr, -32600, "Batch requests are not supported");
  if (!request.is_object()) return std::nullopt;
  // Without an `id` member the message is a notification: never answered, never run.
  const json* id = json_member(request, "id");
  if (id == nullptr) return std::nullopt;
  const json* method_member = json_member(request, "method");
  if (method_member == nullptr || !method_member->is_string()) return std::nullopt;
  const std::string& method = method_member->get_ref<const std::string&>();

  // Reached only when an id is present: such a method stays unanswered even then.
  if (method.starts_with("notifications/")) return std::nullopt;
  if (method == "initialize") return success(*id, build_initialize_result(request));
  if (method == "ping") return success(*id, json::object());
  if (method == "tools/list") return success(*id, build_tool_list());
  if (method == "resources/list") return success(*id, {{"resources", json::array()}});
  if (method == "prompts/list") return success(*id, {{"prompts", json::array()}});
  if (method == "tools/call") return success(*id, call_tool(state, json_member(request, "params")));
  return rpc_error_response(*id, -32601, "Method not found: " + method);
}

}  // namespace veltora::cli
