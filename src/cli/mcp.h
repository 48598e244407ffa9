#pragma once
// The server side of the Model Context Protocol over JSON-RPC 2.0: one parsed message in, at most
// one answer out. Six methods are answered; tool failures become tool results marked `isError`,
// never JSON-RPC errors. Only `tools/call` touches the database, which it opens on first use.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/bootstrap.h"

namespace veltora::cli {

// What outlives one message: the database, opened by the first `tools/call` whose bootstrap
// succeeds and kept until the process ends (a failed bootstrap keeps nothing and is retried).
struct ServerState {
  std::optional<DatabaseContext> db;
};

// The answer to one message, or nullopt when nothing is written: a notification (a message without
// an `id` member), a "notifications/…" method, a scalar, a message without a text `method`.
// Never throws for anything a message can hold.
std::optional<nlohmann::json> handle_mcp_request(ServerState& state, const nlohmann::json& request);

// {capabilities: {tools: {}}, protocolVersion, serverInfo} for an `initialize` request.
nlohmann::json build_initialize_result(const nlohmann::json& request);

// {error: {code, message}, id, jsonrpc: "2.0"}.
nlohmann::json rpc_error_response(const nlohmann::json& id, std::int64_t code, std::string_view message);

}  // namespace veltora::cli
