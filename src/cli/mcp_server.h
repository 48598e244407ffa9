#pragma once
// The MCP server's message loop over the stdio transport: one JSON-RPC message per line in, one
// compact JSON answer per line out. Requests are handled strictly one at a time on the calling
// thread; background work (probe rounds) runs beside it on the shared runtime.

#include <cstdio>

namespace veltora::cli {

// Writes the banner to `err`, then reads `in_fd` line by line until the input ends, a read fails,
// a line is not UTF-8 or an answer cannot be written to `out_fd`; it then returns. Nothing but
// answers goes to `out_fd`, and no log line carries a message or an answer.
void run_mcp_server(int in_fd, int out_fd, FILE* err);

}  // namespace veltora::cli
