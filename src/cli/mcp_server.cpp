#include "cli/mcp_server.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console_io.h"
#include "cli/mcp.h"
#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::cli {
namespace {

using nlohmann::json;

// Splits the input into lines at LF only; the last line may lack one. No length limit.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its LF, or nullopt at the end of input or on a read failure.
  std::optional<std::string> next() {
    while (true) {
      size_t lf = buffer_.find('\n', scanned_);
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;  // a failed read ends the loop like the end of input
      if (n == 0) {
        ended_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no LF
  bool ended_ = false;
};

json parse_error_answer() {
  return {{"error", {{"code", -32700}, {"message", "Parse error"}}}, {"id", nullptr}, {"jsonrpc", "2.0"}};
}

}  // namespace

void run_mcp_server(int in_fd, int out_fd, FILE* err) {
  ServerState state;
  if (err != nullptr) {
    static constexpr std::string_view kBanner = "[cv-mcp] Veltora MCP 服务已启动（stdio，只读）\n";
    std::fwrite(kBanner.data(), 1, kBanner.size(), err);
    std::fflush(err);
  }
  LineReader reader(in_fd);
  while (auto line = reader.next()) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (!is_valid_utf8(*line)) return;
    std::string_view text = trim_ws(*line);
    if (text.empty()) continue;

    std::optional<json> answer;
    if (auto request = parse_json_strict(text)) {
      answer = handle_mcp_request(state, *request);
    } else {
      answer = parse_error_answer();
    }
    if (!answer) continue;
    std::string out = dump_compact(*answer);
    out.push_back('\n');
    if (!write_all(out_fd, out)) return;
  }
}

}  // namespace veltora::cli
