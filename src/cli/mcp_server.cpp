#include "cli/mcp_server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console_io.h"
#include "cli/mcp.h"
#include "core/json_util.h"
#include "core/memory_return.h"
#include "core/unicode.h"

namespace veltora::cli {
namespace {

using nlohmann::json;

// Splits the input into lines at LF only; the last line may lack one. A line longer than the cap is
// given up as soon as the cap is passed: the caller answers it, and the rest of it is read and dropped
// up to its LF, never held.
class LineReader {
 public:
  LineReader(int fd, size_t cap, int stop_fd) : fd_(fd), cap_(cap), stop_fd_(stop_fd) {}

  struct Line {
    std::string text;
    bool too_long = false;
  };

  // The next line without its LF, or nullopt at the end of input or on a read failure.
  std::optional<Line> next() {
    while (true) {
      if (!dropping_) {
        size_t lf = buffer_.find('\n', scanned_);
        if (lf != std::string::npos && lf <= cap_) {
          std::string line = buffer_.substr(0, lf);
          buffer_.erase(0, lf + 1);
          scanned_ = 0;
          return Line{std::move(line), false};
        }
        if (lf != std::string::npos || buffer_.size() > cap_) {
          drop_to_line_end();
          return Line{{}, true};
        }
        scanned_ = buffer_.size();
        if (ended_) {
          if (buffer_.empty()) return std::nullopt;
          std::string line = std::move(buffer_);
          buffer_.clear();
          scanned_ = 0;
          return Line{std::move(line), false};
        }
      } else {
        drop_to_line_end();
        if (dropping_ && ended_) return std::nullopt;
        if (!dropping_) continue;
      }
      if (!fill()) return std::nullopt;
    }
  }

 private:
  // Appends what the next read gives; false on a read failure (which ends the loop like the end of
  // input). At the end of input it only marks it.
  bool fill() {
    if (!wait_for_input()) return false;
    char chunk[65536];
    while (true) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        ended_ = true;
      } else {
        buffer_.append(chunk, static_cast<size_t>(n));
      }
      return true;
    }
  }

  // False when the stop descriptor became readable first (or polling failed).
  bool wait_for_input() {
    if (stop_fd_ < 0) return true;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (fds[1].revents != 0) return false;
      return true;  // input readable, ended or failed: read() tells which
    }
  }

  // Drops the buffer up to and including the next LF, or all of it while none has come.
  void drop_to_line_end() {
    size_t lf = buffer_.find('\n');
    if (lf == std::string::npos) {
      buffer_.clear();
      dropping_ = true;
    } else {
      buffer_.erase(0, lf + 1);
      dropping_ = false;
    }
    scanned_ = 0;
  }

  int fd_;
  size_t cap_;
  int stop_fd_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no LF
  bool ended_ = false;
  bool dropping_ = false;  // inside a line past the cap
};

json parse_error_answer(std::string_view message = "Parse error") {
  return {{"error", {{"code", -32700}, {"message", message}}}, {"id", nullptr}, {"jsonrpc", "2.0"}};
}

}  // namespace

void run_mcp_server(int in_fd, int out_fd, FILE* err, int stop_fd) {
  ServerState state;
  if (err != nullptr) {
    // A fixed line, written whatever the log filter says; start-up opens no database.
    static constexpr std::string_view kBanner = "[cv-mcp] Veltora MCP 服务已启动（stdio，只读）\n";
    std::fwrite(kBanner.data(), 1, kBanner.size(), err);
    std::fflush(err);
  }
  LineReader reader(in_fd, kMaxMessageBytes, stop_fd);
  while (auto line = reader.next()) {
    std::optional<json> answer;
    if (line->too_long) {
      answer = parse_error_answer(kMessageTooLongText);
    } else {
      std::string& bytes = line->text;
      if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
      // Not UTF-8 is not JSON: answered like any other line that does not parse, and serving goes on.
      if (!is_valid_utf8(bytes)) {
        answer = parse_error_answer();
      } else {
        std::string_view text = trim_ws(bytes);
        if (text.empty()) continue;
        if (auto request = parse_json_strict(text)) {
          answer = handle_mcp_request(state, *request);
        } else {
          answer = parse_error_answer();
        }
      }
    }
    if (!answer) continue;
    std::string out = dump_compact(*answer);
    answer.reset();
    out.push_back('\n');
    if (!write_all(out_fd, out)) return;
    if (out.size() >= kLargeAnswerBytes) {
      out = std::string();
      return_free_memory();
    }
  }
}

}  // namespace veltora::cli
