#pragma once
// The MCP server's message loop over the stdio transport: one JSON-RPC message per line in, one
// compact JSON answer per line out. Requests are handled strictly one at a time on the calling
// thread; background work (probe rounds) runs beside it on the shared runtime.

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace veltora::cli {

// One message (one line) may hold at most this many bytes: the largest tool call carries an article
// for the lint, which the page caps at 16 MiB too. A longer line is answered with a parse error as soon
// as the cap is passed, and the rest of it is dropped unread up to its line feed.
inline constexpr size_t kMaxMessageBytes = 16u * 1024 * 1024;
inline constexpr std::string_view kMessageTooLongText = "Parse error: message larger than 16 MiB";

// Writes the banner to `err`, then reads `in_fd` line by line until the input ends, a read fails or an
// answer cannot be written to `out_fd`; it then returns. A line that is not UTF-8 or not JSON gets a
// parse error, and serving goes on. Nothing but answers goes to `out_fd`, and no log line carries a
// message or an answer. When `stop_fd` (a signalfd, say) becomes readable while the loop waits for
// input, it returns as at the end of input; the caller reads nothing from it.
void run_mcp_server(int in_fd, int out_fd, FILE* err, int stop_fd = -1);

}  // namespace veltora::cli
